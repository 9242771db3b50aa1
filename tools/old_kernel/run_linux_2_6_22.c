/* Runs a player program on this machine as if on the player's Linux 2.6.22:
 * under qemu-mipsel-static, which reports the kernel release 2.6.22.19, inside
 * a seccomp filter that removes what the kernel has gained since.
 *
 *   run-linux-2.6.22 PROGRAM [ARG...]
 *
 * The filter sees the system calls that qemu makes on this x86_64 host for the
 * guest, and it is inherited by every process the program starts:
 *  - calls added after 2.6.22 (x86_64 numbers 283 and 285 onwards; 283 was
 *    another call in 2.6.22) fail with ENOSYS;
 *  - socket() and socketpair() with SOCK_CLOEXEC or SOCK_NONBLOCK in the type
 *    fail with EINVAL, as there;
 *  - pipe2, dup3, accept4, epoll_create1, eventfd2, signalfd4 and
 *    inotify_init1 pass with zero flags only: qemu and the host's C library
 *    make the old calls (pipe, dup2, accept, ...) through them that way;
 *    likewise prlimit64 passes for the calling process only, the form in
 *    which the host's C library makes getrlimit and setrlimit.
 * What it cannot model: O_CLOEXEC is honoured here while 2.6.22 ignores it,
 * and so is fcntl(F_DUPFD_CLOEXEC) (2.6.24), which the host's shell, running
 * the commands of shell events under the same filter, relies on;
 * qemu serves some new guest calls with old host calls (the 64-bit time calls,
 * for one), so those succeed; and the guest gets an AT_RANDOM entry, which
 * 2.6.22 did not give. The first two are why the programs set close-on-exec by
 * fcntl themselves and why musl's fallbacks are trusted for the time calls.
 *
 * Environment: DORV_QEMU names the emulator (default qemu-mipsel-static).
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#define ARG_LOW(n) (offsetof(struct seccomp_data, args) + 8 * (n))
#define LOAD(offset) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, (offset))
#define RETURN(value) BPF_STMT(BPF_RET | BPF_K, (value))
#define ERROR(number) RETURN(SECCOMP_RET_ERRNO | (number))
#define ALLOW RETURN(SECCOMP_RET_ALLOW)

/* The argument that carries the flags of each zero-flag form. */
struct flagged_call {
  int number;
  int flags_argument;
};

static const struct flagged_call zero_flag_forms[] = {
    {__NR_pipe2, 1},         {__NR_dup3, 2},      {__NR_accept4, 3},       {__NR_epoll_create1, 0},
    {__NR_eventfd2, 1},      {__NR_signalfd4, 3}, {__NR_inotify_init1, 0},
};

enum { FIRST_NEW_CALL = 285, REPLACED_CALL = 283, MAX_FILTER = 128 };

static void add(struct sock_filter *filter, int *count, struct sock_filter instruction) {
  if (*count >= MAX_FILTER) {
    fputs("run-linux-2.6.22: filter too long\n", stderr);
    exit(127);
  }
  filter[(*count)++] = instruction;
}

/* Jumps are relative, so each test is followed directly by its outcome. */
static int build_filter(struct sock_filter *filter) {
  int n = 0;
  add(filter, &n, (struct sock_filter)LOAD(offsetof(struct seccomp_data, arch)));
  add(filter, &n, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
  add(filter, &n, (struct sock_filter)RETURN(SECCOMP_RET_KILL_PROCESS));
  add(filter, &n, (struct sock_filter)LOAD(offsetof(struct seccomp_data, nr)));

  /* socket(domain, type, protocol) and socketpair(domain, type, ...) */
  const int socket_calls[] = {__NR_socket, __NR_socketpair};
  for (size_t i = 0; i < sizeof socket_calls / sizeof socket_calls[0]; ++i) {
    add(filter, &n, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, socket_calls[i], 0, 4));
    add(filter, &n, (struct sock_filter)LOAD(ARG_LOW(1)));
    add(filter, &n, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, SOCK_CLOEXEC | SOCK_NONBLOCK, 0, 1));
    add(filter, &n, (struct sock_filter)ERROR(EINVAL));
    add(filter, &n, (struct sock_filter)ALLOW);
  }

  for (size_t i = 0; i < sizeof zero_flag_forms / sizeof zero_flag_forms[0]; ++i) {
    add(filter, &n, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, zero_flag_forms[i].number, 0, 4));
    add(filter, &n, (struct sock_filter)LOAD(ARG_LOW(zero_flag_forms[i].flags_argument)));
    add(filter, &n, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1));
    add(filter, &n, (struct sock_filter)ALLOW);
    add(filter, &n, (struct sock_filter)ERROR(ENOSYS));
  }

  /* prlimit64(pid, ...) with pid 0 */
  add(filter, &n, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prlimit64, 0, 4));
  add(filter, &n, (struct sock_filter)LOAD(ARG_LOW(0)));
  add(filter, &n, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1));
  add(filter, &n, (struct sock_filter)ALLOW);
  add(filter, &n, (struct sock_filter)ERROR(ENOSYS));

  add(filter, &n, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, REPLACED_CALL, 0, 1));
  add(filter, &n, (struct sock_filter)ERROR(ENOSYS));
  add(filter, &n, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, FIRST_NEW_CALL, 0, 1));
  add(filter, &n, (struct sock_filter)ERROR(ENOSYS));
  add(filter, &n, (struct sock_filter)ALLOW);
  return n;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: run-linux-2.6.22 PROGRAM [ARG...]\n", stderr);
    return 127;
  }
  struct sock_filter filter[MAX_FILTER];
  struct sock_fprog program = {(unsigned short)build_filter(filter), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
    fprintf(stderr, "run-linux-2.6.22: cannot install the system-call filter: %s\n", strerror(errno));
    return 127;
  }
  const char *qemu = getenv("DORV_QEMU");
  if (qemu == NULL || *qemu == '\0') qemu = "qemu-mipsel-static";
  char **qemu_argv = calloc((size_t)argc + 4, sizeof *qemu_argv);
  if (qemu_argv == NULL) return 127;
  int k = 0;
  qemu_argv[k++] = (char *)qemu;
  qemu_argv[k++] = "-r";
  qemu_argv[k++] = "2.6.22.19";
  for (int i = 1; i < argc; ++i) qemu_argv[k++] = argv[i];
  qemu_argv[k] = NULL;
  execvp(qemu, qemu_argv);
  fprintf(stderr, "run-linux-2.6.22: cannot run %s: %s\n", qemu, strerror(errno));
  return 127;
}
