#pragma once
// A deliberately naive HTTP/1.1 client over a loopback socket: it sends the
// request target exactly as written, which is what traversal tests need (a
// real client would normalise "/../" or re-encode "%2e").

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelo::testing {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lower_case_name) const {
    const auto found = headers.find(lower_case_name);
    return found == headers.end() ? std::string() : found->second;
  }
};

struct RawRequest {
  std::string method = "GET";
  std::string target = "/";
  std::string host = "127.0.0.1";
  std::string body;
  std::string headers;  // more header lines, each ending in "\r\n"
};

// One request on a fresh connection, read to the end. Nothing when the
// connection or the response fails.
std::optional<RawResponse> raw_exchange(int port, const RawRequest& request);

inline std::optional<RawResponse> raw_get(int port, std::string target) {
  return raw_exchange(port, RawRequest{.target = std::move(target)});
}

// Requests one after the other on one kept-alive connection, each answer
// read by its Content-Length. Nothing when the connection fails, closes or
// an answer has no length.
class RawConnection {
 public:
  explicit RawConnection(int port);
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();

  std::optional<RawResponse> exchange(const RawRequest& request);

 private:
  int fd_ = -1;
  std::string pending_;
};

// What fetching every request in turn costs over fresh connections and over
// one kept-alive connection, each the best of `rounds`; `failure` says which
// request failed, or did not answer 200, when one did.
struct ConnectionCosts {
  std::chrono::nanoseconds fresh{};
  std::chrono::nanoseconds kept{};
  std::string failure;
};
ConnectionCosts connection_costs(int port, const std::vector<RawRequest>& requests, int rounds);

// A long-lived response read piece by piece, for event streams.
class RawStream {
 public:
  RawStream(int port, const RawRequest& request);
  RawStream(const RawStream&) = delete;
  RawStream& operator=(const RawStream&) = delete;
  ~RawStream();

  // Reads until `needle` has arrived after everything consumed so far, and
  // consumes up to its end, giving back what came before it. Nothing when
  // the stream ends or `bound` passes first.
  std::optional<std::string> read_until(std::string_view needle,
                                        std::chrono::milliseconds bound);

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace kavelo::testing
