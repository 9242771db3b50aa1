// Stand-ins for dorvd in the client tests.
#include "dorv_remote/stand_in_daemon.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dorv_remote/clock.h"
#include "platform/cloexec.h"

namespace {

// Plays the server side of a TCP connection on loopback, with each daemon object running its serve
// loop on its own thread. A listener is set up first, and the thread starts only if that gave a
// port. From then on the thread and the caller share state under a mutex. Destructors set
// finishing_ and join the thread before the members it uses go away.
sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

} // namespace

loopback_port::loopback_port(int backlog) : fd(socket_cloexec(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back into
  // address.
  if (!fd.valid() || bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    return;
  }
  if (backlog >= 0 && listen(fd.get(), backlog) != 0) return;
  // Assigned last, so a port above 0 means that every step before it succeeded.
  port = ntohs(address.sin_port);
}

int loopback_port::accept_client() {
  pollfd p{fd.get(), POLLIN, 0};
  // A poll that fails or is interrupted by a signal gives -1 as well, not only the timeout.
  if (poll(&p, 1, 20000) != 1) return -1;
  return accept_cloexec(fd.get(), nullptr, nullptr);
}

void reset_connection(int fd) {
  linger option{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  close(fd);
}

one_shot_daemon::one_shot_daemon(ending how, int pause_ms) {
  if (listener_.port > 0) thread_ = std::thread([this, how, pause_ms] { serve(how, pause_ms); });
}

one_shot_daemon::~one_shot_daemon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that serve cannot check the flag, miss the notification and then
    // sleep out its full wait.
    finishing_ = true;
  }
  finish_.notify_all();
  if (!thread_.joinable()) return;
  {
    // Wakes the accept if no client came; the close ends the read that
    // follows.
    unique_fd wake(socket_cloexec(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = loopback_address(listener_.port);
    connect(wake.get(), reinterpret_cast<sockaddr *>(&address), sizeof address);
  }
  thread_.join();
}

void one_shot_daemon::serve(ending how, int pause_ms) {
  unique_fd client(accept_cloexec(listener_.fd.get(), nullptr, nullptr));
  if (!client.valid() || how == CLOSE_UNREAD) return;
  char byte = 0;
  // Reads byte by byte to stop right at the first newline; an end of input or an error ends the
  // loop too.
  while (recv(client.get(), &byte, 1, 0) == 1 && byte != '\n') {
  }
  std::unique_lock<std::mutex> lock(mutex_);
  switch (how) {
  case RESET_AFTER_LINE:
    // release gives up ownership first, so that client does not close the descriptor a second
    // time.
    reset_connection(client.release());
    break;
  case EXECUTE_LINE:
    // What a daemon sends meanwhile must not turn the client's close into a reset.
    send(client.get(), "4111104388:PLAY:0\n", 18, MSG_NOSIGNAL);
    finish_.wait_for(lock, std::chrono::milliseconds(pause_ms), [this] { return finishing_; });
    break;
  case HOLD_AFTER_LINE:
    finish_.wait_for(lock, std::chrono::seconds(60), [this] { return finishing_; });
    break;
  case CLOSE_UNREAD:
  case CLOSE_AFTER_LINE:
    break;
  }
}

recording_daemon::recording_daemon() {
  if (listener_.port > 0) thread_ = std::thread([this] { serve(); });
}

recording_daemon::~recording_daemon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
  }
  // Needs no wake-up: serve polls for at most 20 ms before it looks at finishing_ again.
  if (thread_.joinable()) thread_.join();
  for (int fd : clients_) close(fd);
}

std::vector<recording_daemon::line> recording_daemon::lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool recording_daemon::wait_for_lines(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Holds at once if enough lines are there already; lines_ only grows, so a true result stays
  // true.
  return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
}

void recording_daemon::send_to_all(const std::string &text) {
  // The lock keeps serve from closing a descriptor while it is being sent to.
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd : clients_) send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

void recording_daemon::serve() {
  std::vector<std::string> pending; // one per client, in the order of clients_
  for (;;) {
    std::vector<pollfd> fds{{listener_.fd.get(), POLLIN, 0}};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (finishing_) return;
      // fds[i] belongs to clients_[i - 1] and pending[i - 1], as fds[0] is the listener. This
      // still holds after the unlocked poll, since only this thread changes clients_ while it
      // runs.
      for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Goes backwards so that erasing a client shifts only entries already handled.
    for (size_t i = fds.size(); i-- > 1;) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0) continue;
      if (got == 0) { // the client is done: its lines are executed
        close(fds[i].fd);
        clients_.erase(clients_.begin() + static_cast<long>(i - 1));
        pending.erase(pending.begin() + static_cast<long>(i - 1));
        continue;
      }
      std::string &text = pending[i - 1];
      text.append(buffer, static_cast<size_t>(got));
      // Received "a\nb" records "a\n" and keeps "b" until its newline comes; a client that closes
      // first loses it.
      for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
        lines_.push_back(line{text.substr(0, end + 1), now_ms()});
    }
    // Accepting comes last, as a new client has no entry in this round's fds.
    if (fds[0].revents != 0) {
      int client = accept_cloexec(listener_.fd.get(), nullptr, nullptr);
      if (client >= 0) {
        clients_.push_back(client);
        pending.emplace_back();
      }
    }
    changed_.notify_all();
  }
}
