#include "prompt_server.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace kavelo::serve {
namespace {

int to_ms(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

// Whether `events` come on the socket within `ms`.
bool wait_for(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

std::string numeric_host(const sockaddr_storage& addr, socklen_t len, int& port) {
  char host[NI_MAXHOST] = "";
  char serv[NI_MAXSERV] = "";
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    port = 0;
    return {};
  }
  port = std::atoi(serv);
  return host;
}

// One accepted connection as the library's request parser and writers see
// it: reads come from a buffer that outlives one request (a request sent
// before the previous answer arrived is kept), and a response's first write,
// its header block, waits for the next one, so both leave in one send.
class Connection final : public httplib::Stream {
 public:
  Connection(int fd, int read_ms, int write_ms) : fd_(fd), read_ms_(read_ms), write_ms_(write_ms) {}

  void begin_response() { hold_next_ = true; }

  // Sends what is held back; false when the peer is gone.
  bool flush() const {
    hold_next_ = false;
    if (held_.empty()) return true;
    const bool sent = send_held(nullptr, 0) >= 0;
    held_.clear();
    return sent;
  }

  bool has_buffered_input() const { return in_begin_ < in_end_; }

  bool is_readable() const override {
    // Whatever is held back must go first: the peer may be waiting for it
    // before it says more (an interim "100 Continue").
    return has_buffered_input() || (flush() && wait_for(fd_, POLLIN, read_ms_));
  }

  bool is_writable() const override {
    if (!wait_for(fd_, POLLOUT, write_ms_)) return false;
    // Readable with nothing to read is a peer that closed: a long response
    // (the reload stream) stops instead of writing into the void.
    if (!wait_for(fd_, POLLIN, 0)) return true;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (!has_buffered_input()) {
      if (!is_readable()) return -1;
      const auto n = ::recv(fd_, in_.data(), in_.size(), 0);
      if (n <= 0) return n;
      in_begin_ = 0;
      in_end_ = static_cast<std::size_t>(n);
    }
    const auto n = std::min(size, in_end_ - in_begin_);
    std::memcpy(ptr, in_.data() + in_begin_, n);
    in_begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (hold_next_) {
      hold_next_ = false;
      held_.assign(ptr, size);
      return static_cast<ssize_t>(size);
    }
    if (!held_.empty()) return send_held(ptr, size);
    return send_some(ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = numeric_host(addr, len, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = numeric_host(addr, len, port);
  }

  socket_t socket() const override { return fd_; }

 private:
  ssize_t send_some(const char* ptr, size_t size) const {
    for (;;) {
      const auto n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  // Sends the held header block, then as much of `ptr` as goes with it in
  // the same call; answers how much of `ptr` went, or -1.
  ssize_t send_held(const char* ptr, size_t size) const {
    std::size_t head_sent = 0;
    for (;;) {
      iovec parts[2] = {{held_.data() + head_sent, held_.size() - head_sent}, {const_cast<char*>(ptr), size}};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = ptr ? 2 : 1;
      const auto n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      const auto sent = static_cast<std::size_t>(n);
      if (head_sent + sent >= held_.size()) {
        const auto body = head_sent + sent - held_.size();
        held_.clear();
        return static_cast<ssize_t>(body);
      }
      head_sent += sent;
    }
  }

  int fd_;
  int read_ms_;
  int write_ms_;
  std::array<char, 4096> in_{};
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  mutable bool hold_next_ = false;
  mutable std::string held_;
};

}  // namespace

PromptServer::PromptServer() {
  // A page's modules all come over the few connections a browser keeps to a
  // host: the library's default of five requests each would have it open new
  // ones all along.
  set_keep_alive_max_count(100000);
}

bool PromptServer::process_and_close_socket(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  Connection connection(sock, to_ms(read_timeout_sec_, read_timeout_usec_),
                        to_ms(write_timeout_sec_, write_timeout_usec_));
  // The next request is waited for in slices, so that stop() is noticed.
  const auto next_request = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    while (svr_sock_ != INVALID_SOCKET) {
      if (wait_for(sock, POLLIN, 50)) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
    }
    return false;
  };
  bool served = false;
  for (auto left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    if (!connection.has_buffered_input() && !next_request()) break;
    bool closed = false;
    connection.begin_response();
    served = process_request(connection, left == 1, closed, nullptr);
    served = connection.flush() && served;
    if (!served || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace kavelo::serve
