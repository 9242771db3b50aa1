// dorv-mqtt's test helpers: JSON reader, schema check, broker, MQTT client.
#include "dorv_mqtt/mqtt_test_support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

// ---- JSON ------------------------------------------------------------------

class json_reader {
 public:
  // Keeps a reference to text, not a copy, so the string must outlive the reader; parse_json holds
  // both within one call.
  explicit json_reader(const std::string &text) : text_(text) {}

  bool read_document(json_value &value) {
    if (!read_value(value, 0)) return false;
    skip_blanks();
    return at_ == text_.size() || fail("text after the value");
  }
  const std::string &error() const { return error_; }

 private:
  // Keeps the first error and ignores later ones, so the innermost cause survives when callers up
  // the chain fail too. It returns false in every case, which lets callers write "return
  // fail(...)" or "test || fail(...)".
  bool fail(const std::string &what) {
    if (error_.empty()) error_ = what + " at byte " + std::to_string(at_);
    return false;
  }
  // strchr also finds the terminating NUL of its list, so without the last test a NUL byte in the
  // text would pass as a blank.
  void skip_blanks() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr && text_[at_] != '\0') ++at_;
  }
  // Blanks before c are consumed even when c is not there, so at_ may move on a false result.
  bool take(char c) {
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Skips no blanks and does not look at what follows the word: "truex" yields true here, and the
  // caller then stumbles over the x. compare clips at the end of the text, so a shorter rest
  // simply differs.
  bool take_word(const char *word) {
    size_t length = std::strlen(word);
    if (text_.compare(at_, length, word) != 0) return false;
    at_ += length;
    return true;
  }

  // depth is 0 for the outermost value and grows by one per enclosing object or array. Depth 64 is
  // still read and 65 is refused, which bounds the recursion on hostile or broken input.
  bool read_value(json_value &value, int depth) {
    if (depth > 64) return fail("nesting too deep");
    skip_blanks();
    if (at_ >= text_.size()) return fail("end of text where a value belongs");
    char c = text_[at_];
    if (c == '{') return read_object(value, depth);
    if (c == '[') return read_array(value, depth);
    if (c == '"') {
      value.kind = json_value::string;
      return read_string(value.text);
    }
    if (take_word("true") || take_word("false")) {
      value.kind = json_value::boolean;
      value.truth = c == 't';
      return true;
    }
    if (take_word("null")) {
      value.kind = json_value::null_value;
      return true;
    }
    // Whatever starts no other kind lands here, so a stray character is reported as "no value" by
    // read_number.
    return read_number(value);
  }

  bool read_object(json_value &value, int depth) {
    value.kind = json_value::object;
    ++at_;
    if (take('}')) return true;
    do {
      skip_blanks();
      std::string name;
      if (at_ >= text_.size() || text_[at_] != '"') return fail("no member name");
      if (!read_string(name)) return false;
      if (value.member(name) != nullptr) return fail("member \"" + name + "\" given twice");
      if (!take(':')) return fail("no ':' after a member name");
      json_value member;
      if (!read_value(member, depth + 1)) return false;
      value.members.emplace_back(name, member);
    } while (take(','));
    // A comma sends the loop back to demand another name, so {"a":1,} fails there with "no member
    // name" and does not reach this line.
    return take('}') || fail("no '}' or ',' in an object");
  }

  bool read_array(json_value &value, int depth) {
    value.kind = json_value::array;
    ++at_;
    if (take(']')) return true;
    do {
      json_value item;
      if (!read_value(item, depth + 1)) return false;
      value.items.push_back(item);
    } while (take(','));
    return take(']') || fail("no ']' or ',' in an array");
  }

  // Writes the shortest UTF-8 form, six bits per continuation byte. Example: 0x20AC gives 0xE0|2,
  // 0x80|2, 0x80|0x2C, which is E2 82 AC. Surrogates must be combined or refused beforehand, as
  // read_string does.
  static void append_utf8(std::string &out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool read_hex4(unsigned &code) {
    // This one check covers all four reads below, which index the text without testing again.
    if (at_ + 4 > text_.size()) return fail("short \\u escape");
    code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      // 16 marks a character that is no hex digit. Example: "00e9" runs through 0, 0, 14 and
      // 14*16+9 = 233.
      unsigned digit = c >= '0' && c <= '9'   ? c - '0'
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : 16;
      if (digit == 16) return fail("bad \\u escape");
      code = code * 16 + digit;
    }
    return true;
  }

  // Expects at_ on the opening quote and leaves it just past the closing one. Bytes from 0x80 up
  // are copied as they are, without checking that they form valid UTF-8.
  bool read_string(std::string &out) {
    ++at_; // the opening quote
    out.clear();
    while (at_ < text_.size()) {
      // Where char is signed, bytes from 0x80 up would be negative and fail the control byte test
      // below; the cast prevents that.
      unsigned char c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return fail("control byte in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) break;
      char escape = text_[at_++];
      // The two lists run in parallel: the position found in from picks the decoded character in
      // to. The NUL test keeps strchr from matching the terminator of from.
      const char *from = "\"\\/bfnrt", *to = "\"\\/\b\f\n\r\t";
      const char *found = escape != '\0' ? std::strchr(from, escape) : nullptr;
      if (found != nullptr) {
        out += to[found - from];
        continue;
      }
      if (escape != 'u') return fail("bad escape in a string");
      unsigned code = 0;
      if (!read_hex4(code)) return false;
      // A high surrogate must be followed at once by an escaped low one. Example: D83D DE00 gives
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If read_hex4 fails here, its own message stands,
      // because fail keeps the first.
      if (code >= 0xD800 && code < 0xDC00) {
        unsigned low = 0;
        if (!take_word("\\u") || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate");
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      } else if (code >= 0xDC00 && code < 0xE000) {
        return fail("lone surrogate");
      }
      append_utf8(out, code);
    }
    return fail("unterminated string");
  }

  bool digits() {
    size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool read_number(json_value &value) {
    size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    // A leading zero stands alone: for "01" the number ends after 0, and the 1 left over makes the
    // caller fail.
    if (at_ < text_.size() && text_[at_] == '0') ++at_;
    else if (!digits()) return fail("no value");
    if (at_ < text_.size() && text_[at_] == '.' && (++at_, !digits())) return fail("bad fraction");
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return fail("bad exponent");
    }
    value.kind = json_value::number;
    // The number stays as written and is not converted, so no precision is lost and something like
    // 1e400 cannot overflow.
    value.text = text_.substr(start, at_ - start);
    return true;
  }

  const std::string &text_;
  size_t at_ = 0;
  std::string error_;
};

// Walks one member per dotted name: "a.b" takes member a of root, then member b of that. A step
// into anything but an object gives null, so list items cannot be addressed, nor can names that
// contain a dot. An empty path gives root itself. The result points into root and lives no longer
// than it.
const json_value *find_path(const json_value &root, const std::string &path) {
  const json_value *at = &root;
  std::istringstream names(path);
  std::string name;
  while (at != nullptr && std::getline(names, name, '.'))
    at = at->kind == json_value::object ? at->member(name) : nullptr;
  return at;
}

bool is_kind(const json_value &value, const std::string &kind) {
  if (kind == "string") return value.kind == json_value::string;
  if (kind == "list") return value.kind == json_value::array;
  if (kind == "map") return value.kind == json_value::object;
  return false;
}

} // namespace

const json_value *json_value::member(const std::string &name) const {
  for (const auto &entry : members)
    if (entry.first == name) return &entry.second;
  return nullptr;
}

bool parse_json(const std::string &text, json_value &value, std::string &error) {
  json_reader reader(text);
  // Parsing into a local leaves the caller's value untouched when the text is refused.
  json_value parsed;
  if (!reader.read_document(parsed)) {
    error = reader.error();
    return false;
  }
  value = parsed;
  return true;
}

// Rules are appended to what the vector already holds, and those read before a faulty line stay in
// it when the result is false.
bool load_schema(const std::string &path, std::vector<schema_rule> &rules, std::string &error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    // Cuts at the first '#' wherever it stands, so a VALUE can contain neither '#' nor blanks.
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    schema_rule rule;
    std::string kind, extra;
    if (!(words >> rule.component)) continue;
    if (!(words >> rule.path >> kind) || (words >> extra)) {
      error = path + ":" + std::to_string(number) + ": not COMPONENT PATH KIND[=VALUE]";
      return false;
    }
    // Splits at the first '=', so "string=a=b" asks for the value "a=b".
    size_t equals = kind.find('=');
    rule.kind = kind.substr(0, equals);
    rule.has_value = equals != std::string::npos;
    if (rule.has_value) rule.value = kind.substr(equals + 1);
    if (rule.kind != "string" && rule.kind != "list" && rule.kind != "map") {
      error = path + ":" + std::to_string(number) + ": unknown kind '" + rule.kind + "'";
      return false;
    }
    rules.push_back(rule);
  }
  return true;
}

std::string discovery_component(const std::string &topic, const std::string &prefix) {
  std::string start = prefix + "/", end = "/config";
  // The length test keeps prefix and suffix from sharing a slash. With prefix "ha", the topic
  // "ha/config" has 9 characters but needs at least 3 + 7; without the test, the length computed
  // for middle would wrap around.
  if (topic.rfind(start, 0) != 0 || topic.size() < start.size() + end.size() ||
      topic.compare(topic.size() - end.size(), end.size(), end) != 0)
    return "";
  std::string middle = topic.substr(start.size(), topic.size() - start.size() - end.size());
  // COMPONENT/NODE/OBJECT
  size_t first = middle.find('/'), second = first == std::string::npos ? first : middle.find('/', first + 1);
  // Exactly two slashes must remain: "ha/sensor/n/o/config" leaves "sensor/n/o" and yields
  // "sensor".
  if (second == std::string::npos || middle.find('/', second + 1) != std::string::npos) return "";
  return middle.substr(0, first);
}

std::vector<std::string> schema_problems(const std::vector<schema_rule> &rules, const std::string &component,
                                         const std::string &payload) {
  std::vector<std::string> problems;
  json_value root;
  std::string error;
  // Without a JSON object no rule can be looked up, so these two cases return a single problem and
  // skip the rules.
  if (!parse_json(payload, root, error)) return {"not JSON: " + error};
  if (root.kind != json_value::object) return {"not a JSON object"};
  for (const schema_rule &rule : rules) {
    if (rule.component != "*" && rule.component != component) continue;
    const json_value *value = find_path(root, rule.path);
    // The order of this chain matters: the null test must precede every use of value, and each
    // rule reports at most its first problem. An empty list or string is a problem, while an empty
    // map passes.
    if (value == nullptr) {
      problems.push_back(rule.path + " is missing");
    } else if (!is_kind(*value, rule.kind)) {
      problems.push_back(rule.path + " is no " + rule.kind);
    } else if (rule.kind == "list" && value->items.empty()) {
      problems.push_back(rule.path + " is an empty list");
    } else if (rule.kind == "string" && value->text.empty()) {
      problems.push_back(rule.path + " is empty");
    } else if (rule.has_value && value->text != rule.value) {
      problems.push_back(rule.path + " is '" + value->text + "', not '" + rule.value + "'");
    }
  }
  return problems;
}

// ---- Broker ----------------------------------------------------------------

std::string mosquitto_program() {
  std::string directories = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // Debian installs the broker in /usr/sbin, which a user's PATH may lack.
  directories += ":/usr/sbin:/usr/local/sbin";
  std::istringstream list(directories);
  std::string directory;
  while (std::getline(list, directory, ':')) {
    if (directory.empty()) continue;
    std::string candidate = directory + "/mosquitto";
    struct stat info;
    // A directory may pass the X_OK test as well, hence the check for a regular file.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves sin_port at 0, which makes bind pick a free port; getsockname then
  // reads back which one. If any step fails, port stays -1. Closing the socket releases the port
  // for the broker, so nothing reserves it afterwards.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

mqtt_broker::mqtt_broker(const temp_dir &dir, int port, const std::string &extra_config)
    : config_(dir.file("broker.conf")), log_path_(dir.file("broker.log")), port_(port) {
  // A plain text search: any mention of allow_anonymous in extra_config drops the default line.
  std::string allow = extra_config.find("allow_anonymous") == std::string::npos ? "allow_anonymous true\n" : "";
  // Started as root, the broker would become the user "mosquitto", who may
  // not read the test's files; it stays the test's own user.
  passwd *user = getpwuid(geteuid());
  std::string stay = user != nullptr ? "user " + std::string(user->pw_name) + "\n" : "";
  // The file must be complete before start(), since the broker is launched with it. A later stop()
  // and start() reuse it unchanged, so the broker comes back on the same port, and with
  // persistence off it has forgotten its retained messages.
  write_file(config_, "listener " + std::to_string(port) + " 127.0.0.1\n" + allow + stay +
                          "persistence false\n"
                          "log_dest file " +
                          log_path_ + "\n" + extra_config);
  start();
}

mqtt_broker::~mqtt_broker() { stop(); }

// Call stop() first when a broker is running: the new child is created before the assignment lets
// go of the old one, and both would want the same port.
void mqtt_broker::start() {
  process_ = std::make_unique<child_process>(mosquitto_program(), std::vector<std::string>{"-c", config_});
}

void mqtt_broker::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  if (process_ == nullptr) return;
  process_->stop(SIGTERM);
  process_.reset();
}

bool mqtt_broker::wait_until_listening(milliseconds timeout) {
  steady::time_point deadline = steady::now() + timeout;
  while (steady::now() < deadline) {
    int fd = connect_loopback(port_);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    // A broker that has ended, for instance over a bad configuration, ends the wait at once
    // instead of using up the timeout.
    if (process_ == nullptr || !process_->running()) return false;
    usleep(20000);
  }
  return false;
}

std::string mqtt_broker::log() const { return read_file(log_path_); }

// ---- Client ----------------------------------------------------------------

mqtt_observer::mqtt_observer(int port) {
  mosquitto_lib_init();
  // The null id lets the library choose one, and true asks for a clean session. this becomes the
  // self pointer of the callbacks, so the object must stay at its address; copying is deleted.
  client_ = mosquitto_new(nullptr, true, this);
  if (client_ == nullptr) return;
  mosquitto_connect_callback_set(client_, on_connect);
  mosquitto_subscribe_callback_set(client_, on_subscribe);
  mosquitto_message_callback_set(client_, on_message);
  mosquitto_publish_callback_set(client_, on_publish);
  // Only starts the connection: the broker's answer is handled later, inside wait_until. A failure
  // here therefore shows up as connected() timing out.
  mosquitto_connect(client_, "127.0.0.1", port, 30);
}

mqtt_observer::~mqtt_observer() {
  if (client_ != nullptr) {
    mosquitto_disconnect(client_);
    mosquitto_destroy(client_);
  }
  mosquitto_lib_cleanup();
}

// The callbacks run inside mosquitto_loop, called from wait_until on the caller's own thread, so
// the members they change need no lock. Status 0 means the broker accepted the connection.
void mqtt_observer::on_connect(mosquitto *, void *self, int status) {
  static_cast<mqtt_observer *>(self)->connected_ = status == 0;
}

void mqtt_observer::on_subscribe(mosquitto *, void *self, int, int, const int *) {
  ++static_cast<mqtt_observer *>(self)->subscriptions_acknowledged_;
}

void mqtt_observer::on_publish(mosquitto *, void *self, int message_id) {
  static_cast<mqtt_observer *>(self)->acknowledged_.push_back(message_id);
}

// The library frees the message after the callback returns, so topic and payload are copied.
void mqtt_observer::on_message(mosquitto *, void *self, const mosquitto_message *message) {
  received_message received;
  received.at = steady::now();
  received.topic = message->topic;
  // An empty payload may come with a null pointer, which must not reach assign.
  if (message->payloadlen > 0)
    received.payload.assign(static_cast<const char *>(message->payload), static_cast<size_t>(message->payloadlen));
  received.retained = message->retain;
  static_cast<mqtt_observer *>(self)->messages_.push_back(received);
}

// Network traffic is handled only while this loop runs; between calls nothing arrives. The
// condition is tested before the deadline, so one that already holds succeeds even with a zero
// timeout or no client. Each round waits up to 20 ms for traffic, so the timeout can be overrun by
// about that much.
bool mqtt_observer::wait_until(const std::function<bool()> &condition, milliseconds timeout) {
  steady::time_point deadline = steady::now() + timeout;
  while (!condition()) {
    if (client_ == nullptr || steady::now() >= deadline) return false;
    mosquitto_loop(client_, 20, 1);
  }
  return true;
}

void mqtt_observer::serve_for(milliseconds time) {
  wait_until([] { return false; }, time);
}

bool mqtt_observer::connected(milliseconds timeout) {
  return wait_until([this] { return connected_; }, timeout);
}

bool mqtt_observer::subscribe(const std::string &pattern) {
  if (!connected()) return false;
  // Taken before the request goes out, so that only a later acknowledgement raises the count above
  // it.
  int before = subscriptions_acknowledged_;
  if (mosquitto_subscribe(client_, nullptr, pattern.c_str(), 1) != MOSQ_ERR_SUCCESS) return false;
  return wait_until([&] { return subscriptions_acknowledged_ > before; });
}

bool mqtt_observer::publish(const std::string &topic, const std::string &payload, bool retain) {
  if (!connected()) return false;
  // Receives the message id the library assigns; on_publish later records the same id, which ties
  // the acknowledgement to this very message.
  int sent = -1;
  if (mosquitto_publish(client_, &sent, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain) !=
      MOSQ_ERR_SUCCESS)
    return false;
  // QoS 1: the broker has it once it acknowledges it.
  return wait_until([&] { return std::find(acknowledged_.begin(), acknowledged_.end(), sent) != acknowledged_.end(); });
}

// Compares topics literally, without wildcards, and returns copies that stay valid while more
// messages arrive.
std::vector<received_message> mqtt_observer::on(const std::string &topic) const {
  std::vector<received_message> found;
  for (const received_message &message : messages_)
    if (message.topic == topic) found.push_back(message);
  return found;
}
