/* CivetWeb's access log without a file system (NO_FILESYSTEMS): dorv-web
   keeps none (it sets no access log file and no log_access callback).
   Included by civetweb.c. */
static void log_access(const struct mg_connection *conn) { (void)conn; }
