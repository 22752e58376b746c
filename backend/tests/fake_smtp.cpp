/*
 * Plays an SMTP server for a single client on a loopback port, and makes the throwaway certificate
 * it can present. The constructor binds the port and starts a thread in which serve accepts one
 * connection, answers its commands and records what it received. The accessors and the destructor
 * join that thread first, so they wait for the conversation to end; a test lets its client finish
 * before asking for the results.
 */
#include "fake_smtp.hpp"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace kb::testing {

namespace {

// Turns an OpenSSL free function into a deleter type, so the aliases below release their object on
// every way out, exceptions included.
template <class T, void (*F)(T*)>
struct Del {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Del<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Del<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Del<BIO, BIO_free_all>>;
using Ctx = std::unique_ptr<SSL_CTX, Del<SSL_CTX, SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Del<SSL, SSL_free>>;

// The pointer leads into the BIO's own memory, so the bytes are copied out before the BIO is
// freed.
std::string bio_text(BIO* b) {
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  return std::string(p, static_cast<std::size_t>(n));
}

// Returns an empty string for malformed input. The decoder counts padding as output: YWI= comes
// back as 3 bytes, and its one = sign removes the last, leaving ab.
std::string unbase64(const std::string& s) {
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return "";
  out.resize(static_cast<std::size_t>(n));
  // the padding decodes to zero bytes that were never sent
  for (auto it = s.rbegin(); it != s.rend() && *it == '=' && !out.empty(); ++it) out.pop_back();
  return out;
}

// The connection as the server sees it, plain until ssl is set and encrypted from then on. It owns
// neither the descriptor nor the SSL object; serve releases both.
struct Conn {
  int fd;
  SSL* ssl = nullptr;
  std::string in;
  bool write(const std::string& s) {
    if (ssl) return SSL_write(ssl, s.data(), static_cast<int>(s.size())) > 0;
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<long>(s.size());
  }
  // Gives the next line without its CRLF and keeps any bytes after it for the next call, since one
  // read can bring several lines. Returns false on a close, an error or 20 seconds of silence.
  bool line(std::string& out) {
    for (;;) {
      auto eol = in.find("\r\n");
      if (eol != std::string::npos) {
        out = in.substr(0, eol);
        in.erase(0, eol + 2);
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      // OpenSSL may already hold decrypted bytes that poll cannot see on the socket; waiting for
      // more would then stall until the timeout.
      if (!(ssl && SSL_pending(ssl) > 0) && ::poll(&p, 1, 20000) != 1) return false;
      char buf[4096];
      long n = ssl ? SSL_read(ssl, buf, sizeof buf) : ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
    }
  }
};

}  // namespace

TestCert TestCert::make(const std::string& names) {
  Key key(EVP_EC_gen("P-256"));
  Cert x(X509_new());
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
  // Starting an hour in the past tolerates a small difference between clocks; the end is 24 hours
  // from now.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600L * 24);
  X509_set_pubkey(x.get(), key.get());
  auto* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("smtp de test"), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x.get(), x.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, names}, std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    if (!ext) throw std::runtime_error("extension");
    // The certificate takes a copy of the extension, so this one still has to be freed.
    X509_add_ext(x.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers all the fields set above.
  X509_sign(x.get(), key.get(), EVP_sha256());
  TestCert t;
  Bio cb(BIO_new(BIO_s_mem())), kb(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(cb.get(), x.get());
  PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  t.cert_pem = bio_text(cb.get());
  t.key_pem = bio_text(kb.get());
  return t;
}

void TestCert::write_cert(const std::filesystem::path& p) const { std::ofstream(p, std::ios::binary) << cert_pem; }

// The port is left at 0 so that the system picks a free one, which getsockname then reads back.
// The socket already listens when the thread starts, so a client may connect as soon as the
// constructor returns.
FakeSmtp::FakeSmtp(Options o) : o_(o) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 4) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("fake smtp: bind");
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The thread still uses the listening socket, so it is joined before the close. If no client ever
// came, this waits for the 20 second poll to run out.
FakeSmtp::~FakeSmtp() {
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::vector<std::string> FakeSmtp::commands() {
  if (thread_.joinable()) thread_.join();
  return commands_;
}
std::string FakeSmtp::data() {
  if (thread_.joinable()) thread_.join();
  return data_;
}
std::string FakeSmtp::credentials() {
  if (thread_.joinable()) thread_.join();
  return credentials_;
}
bool FakeSmtp::tls_done() {
  if (thread_.joinable()) thread_.join();
  return tls_done_;
}

void FakeSmtp::serve() {
  // a client that gives up mid-handshake must not end the tests with SIGPIPE
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // Blocks the signal for this thread only. Plain sends pass MSG_NOSIGNAL, but writes made by
  // OpenSSL have no such flag.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  pollfd p{listen_fd_, POLLIN, 0};
  if (::poll(&p, 1, 20000) != 1) return;  // nobody came: the test decides whether that is right
  int fd = ::accept(listen_fd_, nullptr, nullptr);
  if (fd < 0) return;
  Ctx ctx;
  Ssl ssl;
  Conn c{fd};
  // Used both right after accept and after STARTTLS. The context and the session live outside the
  // lambda because c.ssl keeps pointing to the session afterwards.
  auto handshake = [&]() -> bool {
    ctx.reset(SSL_CTX_new(TLS_server_method()));
    Bio cb(BIO_new_mem_buf(o_.cert->cert_pem.data(), -1)), kb(BIO_new_mem_buf(o_.cert->key_pem.data(), -1));
    Cert x(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
    Key k(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    SSL_CTX_use_certificate(ctx.get(), x.get());
    SSL_CTX_use_PrivateKey(ctx.get(), k.get());
    ssl.reset(SSL_new(ctx.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) return false;
    c.ssl = ssl.get();
    // Drops whatever was received in clear before the handshake, so that commands sent early are
    // not taken for encrypted ones.
    c.in.clear();
    tls_done_ = true;
    return true;
  };
  // Every way out after accept goes through here; the TLS session is shut down and freed while its
  // descriptor is still open.
  auto finish = [&] {
    if (ssl) SSL_shutdown(ssl.get());
    ssl.reset();
    ::close(fd);
  };
  if (o_.act == Act::Silent) {
    // holds the connection open without a word until the client gives up
    std::string ignored;
    while (c.line(ignored)) {
    }
    return finish();
  }
  if (o_.tls == Tls::Implicit && !handshake()) return finish();
  c.write("220 test ESMTP\r\n");
  std::string line;
  bool secure = o_.tls == Tls::Implicit;
  while (c.line(line)) {
    {
      std::lock_guard lock(m_);
      commands_.push_back(line);
    }
    // Commands are matched without regard to case, but recorded above exactly as they came.
    std::string verb = line.substr(0, line.find(' '));
    for (auto& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (verb == "EHLO") {
      if (o_.act == Act::CloseAfterEhlo) return finish();
      // A hyphen after the code announces another line, and the space in the final 8BITMIME line
      // ends the reply. STARTTLS is no longer offered once the connection is encrypted.
      std::string r = "250-test\r\n";
      if (o_.tls == Tls::StartTls && !secure) r += "250-STARTTLS\r\n";
      if (!o_.auth.empty()) r += "250-AUTH " + o_.auth + "\r\n";
      c.write(r + "250 8BITMIME\r\n");
    } else if (verb == "STARTTLS") {
      // This reply has to leave in clear, before the handshake begins.
      c.write("220 go ahead\r\n");
      if (!handshake()) return finish();
      secure = true;
    } else if (verb == "AUTH") {
      // each mechanism with its first answer on the AUTH line or after a 334 (RFC 4954)
      auto rest = line.substr(5);
      auto mechanism = rest.substr(0, rest.find(' '));
      // For PLAIN abc, 9 characters exceed 5 + 1, so the answer is abc; a bare PLAIN leaves it
      // empty and the client is prompted.
      std::string first = rest.size() > mechanism.size() + 1 ? rest.substr(mechanism.size() + 1) : "";
      if (mechanism == "PLAIN") {
        if (first.empty()) {
          c.write("334 \r\n");
          if (!c.line(first)) return finish();
        }
        auto raw = unbase64(first);
        // The decoded form is an optional identity, a zero byte, the user, a zero byte and the
        // password. With no identity, user and pw put the second zero byte at 5, and user, a
        // newline and pw are stored.
        auto a = raw.find('\0', 1);
        credentials_ = a == std::string::npos ? raw : raw.substr(1, a - 1) + "\n" + raw.substr(a + 1);
      } else if (mechanism == "LOGIN") {
        // The name may come on the AUTH line or after a prompt; the password is always prompted
        // for.
        std::string pw;
        if (first.empty()) {
          c.write("334 VXNlcm5hbWU6\r\n");
          if (!c.line(first)) return finish();
        }
        c.write("334 UGFzc3dvcmQ6\r\n");
        if (!c.line(pw)) return finish();
        credentials_ = unbase64(first) + "\n" + unbase64(pw);
      }
      // Credentials are recorded, not judged, so any pair is accepted.
      c.write("235 ok\r\n");
    } else if (verb == "DATA") {
      c.write("354 go\r\n");
      // Collects lines up to the lone dot and gives each its CRLF back. Leading dots doubled by
      // the client stay doubled, and body lines do not appear among the commands.
      std::string body, l;
      while (c.line(l) && l != ".") body += l + "\r\n";
      {
        std::lock_guard lock(m_);
        data_ = body;
      }
      c.write("250 queued\r\n");
    } else if (verb == "QUIT") {
      c.write("221 bye\r\n");
      return finish();
    } else {
      c.write("250 ok\r\n");
    }
  }
  // Reached when the client closes without QUIT or stays silent too long.
  finish();
}

}  // namespace kb::testing
