// dorv-web: the player's remote for web browsers, and a small HTTP API,
// bridged to dorvd's command port.
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "dorv_web/daemon_link.h"
#include "dorv_web/mode_follower.h"
#include "dorv_web/web_core.h"
#include "dorv_web/web_server.h"

namespace {

std::string own_host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

int fail(const std::string &program, const std::string &message) {
  fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  std::string program = argc > 0 ? argv[0] : "dorv-web";
  web_server_state state;
  std::string message;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!parse_web_arguments(args, state.options, message))
    return fail(program, message + " (" + program + " --help lists the options)");
  if (state.options.help) {
    fputs(web_usage(program).c_str(), stdout);
    return 0;
  }
  if (!state.options.password_file.empty() &&
      !load_password_file(state.options.password_file, state.password, message))
    return fail(program, message);
  state.own_host_name = own_host_name();

  // Every thread started from here on inherits the blocked signals; the main
  // thread alone takes them, with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP); // a closed terminal
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  event_hub hub;
  daemon_link link(state.options.daemon, hub, state.options.repeat_ms);
  if (!link.started()) return fail(program, "cannot start the thread of the daemon connection");
  mode_follower mode(state.options.mode_file, hub);
  if (!mode.started()) return fail(program, "cannot start the thread that follows the mode file");
  state.hub = &hub;
  state.link = &link;
  state.mode = &mode;
  int port = 0;
  mg_context *server = start_web_server(state, port, message);
  if (server == nullptr) return fail(program, message);
  printf("%s: serving http://%s:%d/ for dorvd at %s\n", program.c_str(), state.options.listen.host.c_str(), port,
         address_label(state.options.daemon).c_str());
  fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  stop_web_server(server, state);
  return 0;
}
