// irsim remote: the terminal as the simulated player's remote control, with
// the keys the player receives shown as they arrive.
#include "tools/irsim/remote.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "tools/irsim/sim_root.h"

namespace {

// A terminal input and the remote key it presses; a null key quits. Rows
// with a label are listed in the help text, the others are alternatives that
// terminals send for the same key.
struct binding {
  const char *input;
  const char *key;
  const char *label;
};

const binding BINDINGS[] = {
    {"\x1b[A", "UP", "Up"},     {"\x1b[B", "DOWN", "Down"},          {"\x1b[D", "LEFT", "Left"},
    {"\x1b[C", "RIGHT", "Right"}, {"\x1bOA", "UP", nullptr},         {"\x1bOB", "DOWN", nullptr},
    {"\x1bOD", "LEFT", nullptr}, {"\x1bOC", "RIGHT", nullptr},       {"\n", "ENTER", "Enter"},
    {"\r", "ENTER", nullptr},    {"\x7f", "BACK", "Backspace"},      {"\b", "BACK", nullptr},
    {" ", "PLAY", "Space"},      {"h", "HOME", "h"},                 {"p", "POWER", "p"},
    {"o", "OPTION", "o"},        {"s", "STOP", "s"},                 {"f", "FORWARD", "f"},
    {"r", "REWIND", "r"},        {",", "PREVIOUS", ","},             {".", "NEXT", "."},
    {"/", "SEARCH", "/"},        {"e", "EJECT", "e"},                {"q", nullptr, "q"},
    {"\x04", nullptr, nullptr}, // Ctrl-D
};

const binding *find_binding(const std::string &input) {
  for (const binding &b : BINDINGS) {
    if (input == b.input) return &b;
  }
  return nullptr;
}

// Length of the key press that starts at text[at]: one byte, or a whole
// escape sequence; 0 while an escape sequence is still incomplete.
size_t input_length(const std::string &text, size_t at) {
  if (text[at] != '\x1b') return 1;
  if (at + 1 >= text.size()) return 0;
  if (text[at + 1] == 'O') return at + 2 < text.size() ? 3 : 0;
  if (text[at + 1] != '[') return 1; // Escape on its own: dropped
  // A control sequence: parameter bytes, then one final byte.
  for (size_t i = at + 2; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x40 && c <= 0x7e) return i - at + 1;
    if (c < 0x20 || c > 0x3f) return i - at; // broken: drop what came so far
  }
  return 0;
}

volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) { stop_signal = sig; }

const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void catch_stop_signals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal; // no SA_RESTART: poll returns at once
  sigemptyset(&action.sa_mask);
  for (int sig : STOP_SIGNALS) sigaction(sig, &action, nullptr);
}

// Puts the terminal back as it was found when it goes.
class terminal_mode_guard {
 public:
  explicit terminal_mode_guard(const termios &saved) : saved_(saved) {}
  ~terminal_mode_guard() { tcsetattr(STDIN_FILENO, TCSANOW, &saved_); }
  terminal_mode_guard(const terminal_mode_guard &) = delete;
  terminal_mode_guard &operator=(const terminal_mode_guard &) = delete;

 private:
  termios saved_;
};

// The received-keys log, followed from where it ended when the remote started.
struct received_log {
  std::string path;
  unique_fd fd;
  off_t offset = 0;
  std::string partial; // bytes of a word that has not arrived whole
};

void show_key(const char *what, wdtvcode code) {
  std::printf("%-9s %-9s %10lu\n", what, wdtvcode_to_str(code), static_cast<unsigned long>(code));
}

// Shows the words appended to the log since the last look.
void show_new_words(received_log &log) {
  struct stat st;
  if (fstat(log.fd.get(), &st) != 0) return;
  if (st.st_size < log.offset) { // emptied meanwhile: follow from its new end
    log.offset = st.st_size;
    log.partial.clear();
  }
  char chunk[4096];
  while (log.offset < st.st_size) {
    ssize_t got = pread(log.fd.get(), chunk, sizeof chunk, log.offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    log.partial.append(chunk, static_cast<size_t>(got));
    log.offset += got;
  }
  size_t at = 0;
  for (; at + 4 <= log.partial.size(); at += 4) {
    const auto *b = reinterpret_cast<const unsigned char *>(log.partial.data() + at);
    show_key("received", uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
  }
  log.partial.erase(0, at);
  std::fflush(stdout);
}

// Presses the keys asked for. Returns -1 to go on, else the exit status.
int press_actions(const std::vector<remote_action> &actions, int native_fd, const std::string &native_path) {
  for (const remote_action &action : actions) {
    if (action.quit) return 0;
    if (!sim_write_word(native_fd, action.code)) {
      std::fprintf(stderr, "irsim: cannot write to %s: %s\n", native_path.c_str(),
                   errno == EPIPE ? "dorvd stopped reading" : std::strerror(errno));
      return 1;
    }
    show_key("pressed", action.code);
  }
  std::fflush(stdout);
  return -1;
}

// The loop of a remote whose terminal is set up. Returns the exit status, or
// -1 when a stop signal came.
int remote_loop(int native_fd, const std::string &native_path, received_log &log) {
  std::string pending;
  std::vector<remote_action> actions;
  for (;;) {
    if (stop_signal != 0) return -1;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, 50);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "irsim: cannot wait for the terminal: %s\n", std::strerror(errno));
      return 1;
    }
    if (ready == 0) pending.clear(); // an Escape key on its own
    if (ready > 0) {
      char bytes[64];
      ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return 0; // end of input, or the terminal hung up
      pending.append(bytes, static_cast<size_t>(got));
      actions.clear();
      decode_terminal_input(pending, actions);
      int status = press_actions(actions, native_fd, native_path);
      if (status >= 0) return status;
    }
    show_new_words(log);
  }
}

} // namespace

void decode_terminal_input(std::string &pending, std::vector<remote_action> &actions) {
  size_t at = 0;
  while (at < pending.size()) {
    size_t length = input_length(pending, at);
    if (length == 0) break;
    const binding *b = find_binding(pending.substr(at, length));
    at += length;
    if (b == nullptr) continue;
    remote_action action;
    action.quit = b->key == nullptr;
    if (!action.quit) {
      action.code = str_to_wdtvcode(b->key);
      action.key_name = b->key;
    }
    actions.push_back(action);
  }
  pending.erase(0, at);
}

std::string remote_help_text() {
  std::string text, line;
  for (const binding &b : BINDINGS) {
    if (b.label == nullptr) continue;
    std::string item = std::string(b.label) + "=" + (b.key != nullptr ? b.key : "quit");
    if (!line.empty() && line.size() + 2 + item.size() > 78) {
      text += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : "  ") + item;
  }
  return text + line + "\n";
}

int run_remote(const std::string &root) {
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    std::fprintf(stderr, "irsim: remote needs a terminal on standard input: %s\n", std::strerror(errno));
    return 2;
  }
  std::string message;
  unique_fd native(sim_open_remote(root, message));
  if (!native.valid()) {
    std::fprintf(stderr, "irsim: %s\n", message.c_str());
    return 1;
  }
  received_log log;
  log.path = root + "/dev/ir";
  log.fd.reset(open(log.path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!log.fd.valid() || fstat(log.fd.get(), &st) != 0) {
    std::fprintf(stderr, "irsim: cannot read %s: %s\n", log.path.c_str(), std::strerror(errno));
    return 1;
  }
  log.offset = st.st_size;

  catch_stop_signals();
  int status;
  {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE; // stopped, it would leave the terminal without echo
    terminal_mode_guard guard(saved);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
      std::fprintf(stderr, "irsim: cannot set up the terminal: %s\n", std::strerror(errno));
      return 2;
    }
    std::printf("Remote of %s: the keys the player receives show as they arrive.\n%s", root.c_str(),
                remote_help_text().c_str());
    std::fflush(stdout);
    status = remote_loop(native.get(), root + "/dev/ir.native", log);
  }
  if (status < 0) {
    int sig = stop_signal;
    signal(sig, SIG_DFL);
    raise(sig);
    return 128 + sig;
  }
  return status;
}
