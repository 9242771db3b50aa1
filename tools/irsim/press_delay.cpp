// irsim press: the IR delay that the daemon gave the simulated driver, read
// from the driver's request log (irsim only: the player has no such log).
#include "tools/irsim/press.h"

#include <cstdlib>
#include <fcntl.h>

#include "platform/cloexec.h"
#include "platform/read_all.h"
#include "platform/unique_fd.h"

long delay_from_requests(const std::string &requests) {
  const std::string prefix = "IR_IOC_DELAY ";
  long delay = -1;
  size_t start = 0;
  while (start < requests.size()) {
    size_t end = requests.find('\n', start);
    if (end == std::string::npos) end = requests.size();
    std::string line = requests.substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0) delay = std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    start = end + 1;
  }
  return delay;
}

std::string requests_path(const std::string &root) { return root + "/dev/ir.native.requests"; }

long daemon_delay(const std::string &root) {
  unique_fd fd(open_cloexec(requests_path(root).c_str(), O_RDONLY));
  std::string text;
  if (fd.valid()) read_all(fd.get(), text);
  return delay_from_requests(text);
}
