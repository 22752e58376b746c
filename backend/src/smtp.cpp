/*
 * Hands one message to an SMTP server over a socket, in clear or under TLS, and reports the first
 * problem as French text. smtp_send turns the text from exchange into a status. exchange checks
 * its arguments before it opens a connection, gets a connected socket from dial, gives it to a
 * Session and then goes through the dialogue one command and one reply at a time. The Session
 * holds the socket, the optional TLS state and the bytes received but not yet consumed, so the
 * same send and reply work before and after start_tls. Between these functions an empty string
 * means success.
 */
#include "smtp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <sstream>
#include <vector>

namespace kb {

namespace detail {

// Sole owner of a descriptor, with -1 for none. A move leaves -1 in the source, so that the
// descriptor is closed once, by its last owner.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    // Zero is a valid descriptor, hence the comparison with zero included.
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct AddrFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// Connects within the timeout, then bounds every read and write by it too.
Fd dial(const std::string& host, int port, int timeout_ms, std::string& err) {
  // The address family stays unspecified, so the list may hold both IPv4 and IPv6 addresses, tried
  // in the order given.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw) != 0 || !raw) {
    err = "serveur SMTP introuvable : " + host;
    return {};
  }
  std::unique_ptr<addrinfo, AddrFree> list(raw);
  // Set in advance as the answer for a loop that runs out of addresses; a timeout replaces it with
  // a more precise text and only success clears it.
  err = "connexion impossible au serveur SMTP " + host + ":" + std::to_string(port);
  for (auto* a = list.get(); a; a = a->ai_next) {
    Fd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (s.fd < 0) continue;
    // Non-blocking just for the connect, so that poll can bound the wait. The saved flags come
    // back afterwards, because Session relies on blocking reads and writes.
    int flags = fcntl(s.fd, F_GETFL);
    fcntl(s.fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(s.fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) continue;
    if (rc != 0) {
      pollfd p{s.fd, POLLOUT, 0};
      if (::poll(&p, 1, timeout_ms) != 1) {
        err = "délai de connexion dépassé pour le serveur SMTP " + host;
        continue;
      }
      // The socket also becomes writable when the connection failed; SO_ERROR tells the two
      // outcomes apart.
      int so = 0;
      socklen_t len = sizeof so;
      if (getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &so, &len) != 0 || so != 0) continue;
    }
    fcntl(s.fd, F_SETFL, flags);
    // Split into seconds and microseconds: 1500 ms gives 1 s and 500000 µs.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    err.clear();
    return s;
  }
  return {};
}

// The dialogue over one connection. It starts in clear, and once start_tls has succeeded, send and
// reply go through TLS. After a failed start_tls the session is to be abandoned, since ssl_ is
// empty again and send would write in clear.
class Session {
 public:
  Session(Fd fd, std::string host) : fd_(std::move(fd)), host_(std::move(host)) {}

  // Wraps the connection in TLS; the certificate must chain to a trusted CA
  // and name the host, or nothing is sent.
  std::string start_tls(const std::string& ca_file) {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_) return "TLS indisponible";
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    bool loaded = ca_file.empty() ? SSL_CTX_set_default_verify_paths(ctx_.get()) == 1
                                  : SSL_CTX_load_verify_locations(ctx_.get(), ca_file.c_str(), nullptr) == 1;
    if (!loaded) return "certificats d'autorité illisibles" + (ca_file.empty() ? std::string() : " : " + ca_file);
    ssl_.reset(SSL_new(ctx_.get()));
    if (!ssl_) return "TLS indisponible";
    unsigned char ip[16];
    // A literal address is matched against the addresses in the certificate and sends no server
    // name, as that TLS extension carries host names only.
    bool literal = inet_pton(AF_INET, host_.c_str(), ip) == 1 || inet_pton(AF_INET6, host_.c_str(), ip) == 1;
    auto* param = SSL_get0_param(ssl_.get());
    if (literal) {
      X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_.get(), host_.c_str());
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(ssl_.get(), host_.c_str());
    }
    // OpenSSL borrows the descriptor here without owning it; fd_ still closes it.
    SSL_set_fd(ssl_.get(), fd_.fd);
    if (SSL_connect(ssl_.get()) != 1) {
      // Read before ssl_ is released, since the result lives in that object. Releasing it also
      // keeps the destructor from shutting down a session that was never established.
      long v = SSL_get_verify_result(ssl_.get());
      ERR_clear_error();
      ssl_.reset();
      if (v != X509_V_OK)
        return std::string("certificat du serveur SMTP refusé : ") + X509_verify_cert_error_string(v);
      return "échec de la négociation TLS avec le serveur SMTP";
    }
    // Whatever arrived in clear before the handshake is dropped; otherwise reply would return it
    // as if it had come through TLS.
    in_.clear();
    return "";
  }

  // Loops because one write may take only part of the data. False means the connection failed or
  // the write timed out, and part of the data may already have gone out.
  bool send(const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      long n;
      if (ssl_) {
        n = SSL_write(ssl_.get(), data.data() + off, static_cast<int>(data.size() - off));
        if (n <= 0) ERR_clear_error();
      } else {
        // Without MSG_NOSIGNAL, writing to a connection closed by the server would raise SIGPIPE
        // and by default end the process.
        n = ::send(fd_.fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  // One reply (all its lines); its code, or 0 when the server closed or fell silent.
  int reply(std::string& text) {
    // Lines with a dash after the code continue the reply, a space or nothing ends it. "250-mail"
    // then "250 STARTTLS" gives 250 and the text "mail\nSTARTTLS\n", which is the form that offers
    // reads.
    text.clear();
    for (;;) {
      auto eol = in_.find("\r\n");
      while (eol == std::string::npos) {
        // Bounds the memory a server can take by sending data without a line end.
        if (in_.size() > 64 * 1024) return 0;
        char buf[4096];
        long n;
        if (ssl_) {
          n = SSL_read(ssl_.get(), buf, sizeof buf);
          if (n <= 0) ERR_clear_error();
        } else {
          n = ::recv(fd_.fd, buf, sizeof buf, 0);
        }
        if (n <= 0) return 0;
        in_.append(buf, static_cast<std::size_t>(n));
        eol = in_.find("\r\n");
      }
      std::string line = in_.substr(0, eol);
      // Only this line is consumed: one read may bring several, and the rest waits for the next
      // turn or the next call.
      in_.erase(0, eol + 2);
      if (line.size() < 3 || !std::isdigit((unsigned char)line[0]) || !std::isdigit((unsigned char)line[1]) ||
          !std::isdigit((unsigned char)line[2]))
        return 0;
      // A bare "250" has no fifth character; the minimum keeps substr within the line, where a
      // larger start would throw.
      text += line.substr(std::min<std::size_t>(4, line.size())) + "\n";
      if (line.size() == 3 || line[3] == ' ') return std::stoi(line.substr(0, 3));
      if (line[3] != '-') return 0;
    }
  }

  bool secure() const { return ssl_ != nullptr; }

  ~Session() {
    if (ssl_) SSL_shutdown(ssl_.get());
  }

 private:
  // Members are destroyed in reverse order, so the TLS objects go before the socket they use is
  // closed.
  Fd fd_;
  std::string host_;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::string in_;
};

std::string base64(const std::string& s) {
  // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
  // writes: 4 bytes need 9, and the resize then keeps 8.
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A line starting with "." gets a second one; the lone "." ends the data.
std::string dot_stuffed(const std::string& message) {
  std::string out;
  out.reserve(message.size() + 16);
  bool line_start = true;
  for (char c : message) {
    // "a\r\n.b" becomes "a\r\n..b\r\n.\r\n": the dot is doubled, the missing line end is added and
    // the terminator follows.
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = c == '\n';
  }
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  return out + ".\r\n";
}

// Whether the EHLO answer offers `keyword`, and `option` after it when given
// ("AUTH", "PLAIN").
bool offers(const std::string& ehlo, const std::string& keyword, const std::string& option = {}) {
  std::istringstream lines(ehlo);
  std::string line;
  while (std::getline(lines, line)) {
    // The line is put in upper case, so `keyword` and `option` must be given in upper case. Whole
    // words are compared, not prefixes.
    for (auto& c : line) c = static_cast<char>(std::toupper((unsigned char)c));
    std::istringstream words(line);
    std::string w;
    if (!(words >> w) || w != keyword) continue;
    if (option.empty()) return true;
    while (words >> w)
      if (w == option) return true;
  }
  return false;
}

// For addresses placed between angle brackets in a command: a line break would start another
// command, and a bracket would end the address early.
bool clean(const std::string& s) {
  return !s.empty() && s.find_first_of("\r\n<>") == std::string::npos && s.size() <= 254;
}

}  // namespace detail

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

namespace {
// The exchange with the server: "" when it took the message, else what went wrong.
std::string exchange(const SmtpSettings& s, const std::string& from, const std::string& to,
                     const std::string& message) {
  using namespace detail;
  if (!clean(from) || !clean(to)) return "adresse refusée (vide ou avec un retour à la ligne)";
  if (s.security != "starttls" && s.security != "tls" && s.security != "none") return "smtp_tls inconnu";
  // in clear only where no one else can listen
  if (s.security == "none" && !is_loopback_host(s.host))
    return "smtp_tls = none n'est permis que vers cette machine (localhost)";
  std::string err;
  Fd fd = dial(s.host, s.port, s.timeout_ms, err);
  if (fd.fd < 0) return err;
  Session c(std::move(fd), s.host);
  if (s.security == "tls") {
    err = c.start_tls(s.ca_file);
    if (!err.empty()) return err;
  }
  std::string text;
  // Sends a line and checks its reply; an empty line only waits for one. Only the first digit of
  // the code counts, so 251 is accepted where 250 is wanted. Errors name the step through `what`
  // and leave out the line sent, which may carry the password. Each call overwrites `text`.
  auto step = [&](const std::string& line, int want, const char* what) -> std::string {
    if (!line.empty() && !c.send(line + "\r\n")) return std::string("connexion SMTP perdue à ") + what;
    int code = c.reply(text);
    if (code == 0) return std::string("pas de réponse du serveur SMTP à ") + what;
    if (code / 100 != want / 100) return std::string("le serveur SMTP refuse ") + what + " (" + std::to_string(code) + ")";
    return "";
  };
  if (auto e = step("", 220, "l'accueil"); !e.empty()) return e;
  if (auto e = step("EHLO localhost", 250, "EHLO"); !e.empty()) return e;
  if (s.security == "starttls") {
    // No fallback to clear text: a server without STARTTLS ends the exchange before any
    // credentials or message are sent.
    if (!offers(text, "STARTTLS")) return "le serveur SMTP ne propose pas STARTTLS";
    if (auto e = step("STARTTLS", 220, "STARTTLS"); !e.empty()) return e;
    err = c.start_tls(s.ca_file);
    if (!err.empty()) return err;
    // Asked again under TLS, because the server may offer other capabilities there; the choice of
    // AUTH below reads this second answer.
    if (auto e = step("EHLO localhost", 250, "EHLO"); !e.empty()) return e;
  }
  if (!s.user.empty()) {
    if (offers(text, "AUTH", "PLAIN")) {
      // The NULs are added as characters, since a "\0" literal would append nothing. User "a" with
      // password "b" makes the four bytes 00 61 00 62, sent as "AGEAYg==".
      std::string token = base64(std::string() + '\0' + s.user + '\0' + s.password);
      if (auto e = step("AUTH PLAIN " + token, 235, "l'identification"); !e.empty()) return e;
    } else if (offers(text, "AUTH", "LOGIN")) {
      if (auto e = step("AUTH LOGIN", 334, "l'identification"); !e.empty()) return e;
      if (auto e = step(base64(s.user), 334, "l'identification"); !e.empty()) return e;
      if (auto e = step(base64(s.password), 235, "l'identification"); !e.empty()) return e;
    } else {
      return "le serveur SMTP ne propose ni AUTH PLAIN ni AUTH LOGIN";
    }
  }
  if (auto e = step("MAIL FROM:<" + from + ">", 250, "l'expéditeur"); !e.empty()) return e;
  if (auto e = step("RCPT TO:<" + to + ">", 250, "le destinataire"); !e.empty()) return e;
  if (auto e = step("DATA", 354, "DATA"); !e.empty()) return e;
  if (!c.send(dot_stuffed(message))) return "connexion SMTP perdue pendant l'envoi du message";
  // The server answers for the message only after the final dot; until this reply the message
  // doesn't count as delivered.
  if (auto e = step("", 250, "le message"); !e.empty()) return e;
  c.send("QUIT\r\n");  // the message is accepted; the farewell is a courtesy
  c.reply(text);
  return "";
}
}  // namespace

kavelo::Status smtp_send(const SmtpSettings& s, const std::string& from, const std::string& to,
                         const std::string& message) {
  if (auto why = exchange(s, from, to, message); !why.empty()) return kavelo::Failure{why};
  return kavelo::ok();
}

}  // namespace kb
