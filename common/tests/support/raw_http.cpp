/*
 * Sends hand-built HTTP/1.1 requests to a loopback port and takes the answers apart as plain text.
 * request_text builds the bytes, send_all and read_some move them, and parse splits the head from
 * the body. The callers differ in how they find the end of an answer: raw_exchange waits for the
 * server to close, RawConnection counts Content-Length, and RawStream looks for a given text. The
 * last two keep surplus bytes in pending_ for their next call.
 */
#include "raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace kavelo::testing {
namespace {

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; otherwise SIGPIPE could end the whole test program.
    const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string request_text(const RawRequest& r, bool close) {
  std::string text = r.method + " " + r.target + " HTTP/1.1\r\nHost: " + r.host + "\r\n";
  if (close) text += "Connection: close\r\n";
  text += r.headers;
  // A POST with an empty body still announces a length of 0, so the server need not guess whether
  // a body follows.
  if (!r.body.empty() || r.method == "POST") {
    text += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  }
  return text + "\r\n" + r.body;
}

// Reads what is available within `ms`; 0 at the end of the stream, -1 on
// timeout or error.
long read_some(int fd, std::string& into, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return -1;
  char buffer[8192];
  const auto n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
  return n;
}

std::optional<RawResponse> parse(const std::string& raw) {
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) {
    return std::nullopt;
  }
  RawResponse response;
  response.status = std::stoi(raw.substr(9, 3));
  std::size_t line = raw.find("\r\n") + 2;
  // The last header line ends at head_end, so stepping past its "\r\n" puts line at head_end + 2
  // and ends the loop.
  while (line < head_end) {
    const auto end = raw.find("\r\n", line);
    const auto colon = raw.find(':', line);
    // The search for the colon runs past the line, so a hit beyond end belongs to a later line and
    // this one is skipped.
    if (colon != std::string::npos && colon < end) {
      std::string name = raw.substr(line, colon - line);
      std::ranges::transform(name, name.begin(),
                             [](unsigned char c) { return std::tolower(c); });
      auto value = raw.substr(colon + 1, end - colon - 1);
      value.erase(0, value.find_first_not_of(' '));
      // A header sent twice keeps its last value.
      response.headers[name] = value;
    }
    line = end + 2;
  }
  response.body = raw.substr(head_end + 4);
  return response;
}

}  // namespace

std::optional<RawResponse> raw_exchange(int port, const RawRequest& request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  std::string raw;
  // Asking the server to close lets the end of the stream mark the end of the answer. The
  // ten-second limit below applies to each read, not to the whole exchange.
  bool complete = send_all(fd, request_text(request, true));
  while (complete) {
    const auto n = read_some(fd, raw, 10000);
    if (n == 0) break;
    if (n < 0) complete = false;
  }
  ::close(fd);
  if (!complete) return std::nullopt;
  return parse(raw);
}

RawConnection::RawConnection(int port) : fd_(connect_loopback(port)) {}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<RawResponse> RawConnection::exchange(const RawRequest& request) {
  if (fd_ < 0 || !send_all(fd_, request_text(request, false))) return std::nullopt;
  std::size_t head_end;
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (read_some(fd_, pending_, 10000) <= 0) return std::nullopt;
  }
  auto response = parse(pending_.substr(0, head_end + 4));
  const auto length = response ? response->header("content-length") : std::string();
  if (length.empty()) return std::nullopt;
  // With head_end at 60 and a length of 5, the answer takes 60 + 4 + 5 = 69 bytes.
  const auto total = head_end + 4 + std::stoul(length);
  while (pending_.size() < total) {
    if (read_some(fd_, pending_, 10000) <= 0) return std::nullopt;
  }
  response->body = pending_.substr(head_end + 4, total - head_end - 4);
  // Bytes beyond total already belong to the next answer, so they stay for the next call.
  pending_.erase(0, total);
  return response;
}

ConnectionCosts connection_costs(int port, const std::vector<RawRequest>& requests, int rounds) {
  using Clock = std::chrono::steady_clock;
  // Starting from the largest duration lets the first round replace it through min.
  ConnectionCosts costs{.fresh = Clock::duration::max(), .kept = Clock::duration::max()};
  const auto failed = [&](const RawRequest& r, const std::optional<RawResponse>& response) {
    if (response && response->status == 200) return false;
    costs.failure = r.target + (response ? ": " + std::to_string(response->status) : ": no answer");
    return true;
  };
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    for (const auto& r : requests) {
      if (failed(r, raw_exchange(port, r))) return costs;
    }
    costs.fresh = std::min<std::chrono::nanoseconds>(costs.fresh, Clock::now() - start);

    start = Clock::now();
    // Connecting inside the timed stretch charges this side for one connection, against one per
    // request above.
    RawConnection connection(port);
    for (const auto& r : requests) {
      if (failed(r, connection.exchange(r))) return costs;
    }
    costs.kept = std::min<std::chrono::nanoseconds>(costs.kept, Clock::now() - start);
  }
  return costs;
}

RawStream::RawStream(int port, const RawRequest& request)
    : fd_(connect_loopback(port)) {
  if (fd_ >= 0 && !send_all(fd_, request_text(request, false))) {
    ::close(fd_);
    // Makes read_until give nothing and keeps the destructor from closing the same descriptor
    // number twice.
    fd_ = -1;
  }
}

RawStream::~RawStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> RawStream::read_until(std::string_view needle,
                                                std::chrono::milliseconds bound) {
  if (fd_ < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // With "ab\n\ncd" waiting and "\n\n" as needle, this returns "ab" and leaves "cd". The whole
    // buffer is searched after each read, so a needle split across two reads is still found.
    if (const auto at = pending_.find(needle); at != std::string::npos) {
      auto before = pending_.substr(0, at);
      pending_.erase(0, at + needle.size());
      return before;
    }
    // Recomputed before each read, so data trickling in cannot stretch the bound. Less than a
    // millisecond left rounds down to 0 and counts as over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (read_some(fd_, pending_, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
  }
}

}  // namespace kavelo::testing
