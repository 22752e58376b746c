// A one-connection SMTP server on a loopback port, in a thread: enough of the
// server side to see what the gateway sends, and to misbehave on purpose.
#pragma once
#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kb::testing {

// A key and a self-signed certificate naming `names` ("IP:127.0.0.1,DNS:x").
struct TestCert {
  std::string cert_pem, key_pem;
  static TestCert make(const std::string& names);
  // The certificate written to a file, as a CA file to trust it.
  void write_cert(const std::filesystem::path& p) const;
};

class FakeSmtp {
 public:
  enum class Tls { None, StartTls, Implicit };
  enum class Act { Serve, CloseAfterEhlo, Silent };
  struct Options {
    Tls tls = Tls::None;
    Act act = Act::Serve;
    std::string auth = "PLAIN LOGIN";  // the mechanisms offered; empty: no AUTH
    const TestCert* cert = nullptr;
  };
  explicit FakeSmtp(Options o);
  ~FakeSmtp();
  int port() const { return port_; }

  // What was seen, once the dialogue is over (waits for it).
  std::vector<std::string> commands();
  std::string data();        // the message as sent on the wire, dot-stuffing kept
  std::string credentials(); // user '\n' password, from AUTH PLAIN or LOGIN
  bool tls_done();           // the TLS handshake succeeded

 private:
  void serve();
  Options o_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> commands_;
  std::string data_, credentials_;
  bool tls_done_ = false;
};

}  // namespace kb::testing
