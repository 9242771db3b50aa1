// The terminal as a remote control, for irsim remote and dorv-remote.
#include "dorv_remote/terminal_remote.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "dorv_remote/clock.h"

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

// Presses the keys asked for. Returns -1 to go on, else the exit status.
int press_actions(const std::vector<remote_action> &actions, const remote_target &target) {
  for (const remote_action &action : actions) {
    if (action.quit) return 0;
    int status = target.press(action);
    if (status >= 0) return status;
  }
  return -1;
}

// How long the terminal may pause inside one escape sequence; after that a
// lone Escape key is taken to have been pressed, and dropped.
constexpr int ESCAPE_WAIT_MS = 50;

// How long the loop may wait for input: ESCAPE_WAIT_MS, or less when the
// target wants show_news called sooner.
int wait_ms(const remote_target &target) {
  long long due = target.next_news_ms ? target.next_news_ms() : -1;
  if (due < 0) return ESCAPE_WAIT_MS;
  long long left = due - now_ms();
  return left <= 0 ? 0 : left < ESCAPE_WAIT_MS ? static_cast<int>(left) : ESCAPE_WAIT_MS;
}

// The loop of a remote whose terminal is set up. Returns the exit status, or
// -1 when a stop signal came.
int remote_loop(const char *program, const remote_target &target, int failure_status) {
  std::string pending;
  std::vector<remote_action> actions;
  long long last_input = now_ms();
  for (;;) {
    if (stop_signal != 0) return -1;
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {target.wake_fd, POLLIN, 0}};
    int ready = poll(fds, target.wake_fd >= 0 ? 2 : 1, wait_ms(target));
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "%s: cannot wait for the terminal: %s\n", program, std::strerror(errno));
      return failure_status;
    }
    if (ready > 0 && fds[0].revents != 0) {
      char bytes[64];
      ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return 0; // end of input, or the terminal hung up
      last_input = now_ms();
      pending.append(bytes, static_cast<size_t>(got));
      actions.clear();
      decode_terminal_input(pending, actions);
      int status = press_actions(actions, target);
      std::fflush(stdout);
      if (status >= 0) return status;
    } else if (!pending.empty() && now_ms() - last_input >= ESCAPE_WAIT_MS) {
      pending.clear(); // an Escape key on its own
    }
    int status = target.show_news();
    std::fflush(stdout);
    if (status >= 0) return status;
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

void show_remote_key(const char *what, const char *key_name, wdtvcode code, const char *extra) {
  std::printf("%-9s %-9s %10lu%s\n", what, key_name, static_cast<unsigned long>(code), extra);
}

bool remote_terminal_available(const char *program) {
  termios settings;
  if (tcgetattr(STDIN_FILENO, &settings) == 0) return true;
  std::fprintf(stderr, "%s: remote needs a terminal on standard input: %s\n", program, std::strerror(errno));
  return false;
}

int run_terminal_remote(const char *program, const std::string &title, const remote_target &target,
                        int setup_failure_status) {
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    std::fprintf(stderr, "%s: remote needs a terminal on standard input: %s\n", program, std::strerror(errno));
    return setup_failure_status;
  }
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
      std::fprintf(stderr, "%s: cannot set up the terminal: %s\n", program, std::strerror(errno));
      return setup_failure_status;
    }
    std::printf("%s\n%s", title.c_str(), remote_help_text().c_str());
    std::fflush(stdout);
    status = remote_loop(program, target, setup_failure_status);
  }
  if (status < 0) {
    int sig = stop_signal;
    signal(sig, SIG_DFL);
    raise(sig);
    return 128 + sig;
  }
  return status;
}
