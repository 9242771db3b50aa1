// dorv-mqtt: the player's remote as a device of Home Assistant, or of any
// home-automation hub that speaks MQTT, bridged to dorvd's command port.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "dorv_mqtt/bridge.h"
#include "dorv_remote/client_input.h"
#include "platform/cloexec.h"

#ifndef DORV_VERSION
#define DORV_VERSION "unknown"
#endif

namespace {

// The write end of the pipe that tells the loop to stop.
int stop_pipe_write = -1;

void request_stop(int) {
  int saved = errno;
  char byte = 0;
  // A full pipe already holds a stop request.
  if (write(stop_pipe_write, &byte, 1) < 0) {
  }
  errno = saved;
}

int fail(const std::string &program, const std::string &message) {
  fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
  return 2;
}

std::string own_host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

} // namespace

int main(int argc, char **argv) {
  bridge_settings settings;
  settings.program = argc > 0 ? argv[0] : "dorv-mqtt";
  settings.version = DORV_VERSION;
  std::string message;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!parse_mqtt_arguments(args, settings.options, message))
    return fail(settings.program, joined({message, " (", settings.program, " --help lists the options)"}));
  if (settings.options.help) {
    fputs(mqtt_usage(settings.program).c_str(), stdout);
    return 0;
  }
  if (!settings.options.password_file.empty() &&
      !load_password_file(settings.options.password_file, settings.password, message))
    return fail(settings.program, message);
  if (settings.options.node.empty()) settings.options.node = node_from_host_name(own_host_name());

  // Signals only write to a pipe that the loop waits on.
  int stop_pipe[2];
  if (pipe_cloexec(stop_pipe) != 0 || add_descriptor_flag(stop_pipe[1], F_GETFL, F_SETFL, O_NONBLOCK) < 0)
    return fail(settings.program, joined({"cannot make the stop pipe: ", strerror(errno)}));
  stop_pipe_write = stop_pipe[1];
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  return run_bridge(settings, stop_pipe[0]);
}
