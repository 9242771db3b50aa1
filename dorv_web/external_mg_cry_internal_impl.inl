/* CivetWeb's error messages without a file system (NO_FILESYSTEMS): each one
   goes to the log_message callback, which dorv-web sets and which keeps them
   from being printed (they may quote requests); a message without a
   connection is printed, as CivetWeb does. Included by civetweb.c. */
static void mg_cry_internal_impl(const struct mg_connection *conn, const char *func, unsigned line, const char *fmt,
                                 va_list ap) {
  char buf[MG_BUF_LEN];
  (void)func;
  (void)line;
  IGNORE_UNUSED_RESULT(vsnprintf_impl(buf, sizeof(buf), fmt, ap));
  buf[sizeof(buf) - 1] = 0;
  if (!conn) {
    puts(buf);
    return;
  }
  if (conn->phys_ctx->callbacks.log_message != NULL) conn->phys_ctx->callbacks.log_message(conn, buf);
}
