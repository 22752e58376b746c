#include "smtp.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace kb {

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A server that hangs up while TLS still writes would raise SIGPIPE, which
// ends a process that did not ignore it: blocked for this thread while
// libcurl runs, and one that came meanwhile taken away before it is unblocked.
class QuietPipe {
 public:
  QuietPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~QuietPipe() {
    timespec none{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  QuietPipe(const QuietPipe&) = delete;
  QuietPipe& operator=(const QuietPipe&) = delete;

 private:
  sigset_t pipe_, before_;
};

struct Upload {
  const std::string& text;
  std::size_t at = 0;
};

std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* p) {
  auto* u = static_cast<Upload*>(p);
  std::size_t n = std::min(size * count, u->text.size() - u->at);
  std::memcpy(buffer, u->text.data() + u->at, n);
  u->at += n;
  return n;
}

// What is seen of the dialogue, never printed (an AUTH line holds the password).
struct Dialogue {
  bool account = false;  // an account to sign in with
  bool signed_in = false;
};

int watch(CURL*, curl_infotype type, char* data, std::size_t size, void* p) {
  if (type == CURLINFO_HEADER_OUT && size >= 5 && ::strncasecmp(data, "AUTH ", 5) == 0)
    static_cast<Dialogue*>(p)->signed_in = true;
  return 0;
}

// Right before MAIL FROM: a server that offered no way to sign in would
// otherwise be handed the message without the account.
int before_mail(void* p, char*, char*, int, int) {
  auto* d = static_cast<Dialogue*>(p);
  return d->account && !d->signed_in ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// For addresses placed between angle brackets in a command: a line break would start another
// command, and a bracket would end the address early.
bool clean(const std::string& s) {
  return !s.empty() && s.find_first_of("\r\n<>") == std::string::npos && s.size() <= 254;
}

// What went wrong, in the words the console shows.
std::string failure(CURLcode rc, const char* detail, const SmtpSettings& s, const Dialogue& d) {
  std::string where = s.host + ":" + std::to_string(s.port);
  std::string more = detail && *detail ? std::string(" (") + detail + ")" : "";
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST: return "serveur SMTP introuvable : " + s.host;
    case CURLE_COULDNT_CONNECT: return "connexion impossible au serveur SMTP " + where;
    case CURLE_OPERATION_TIMEDOUT: return "pas de réponse à temps du serveur SMTP " + where;
    case CURLE_PEER_FAILED_VERIFICATION: return std::string("certificat du serveur SMTP refusé : ") + detail;
    case CURLE_SSL_CACERT_BADFILE:
      return "certificats d'autorité illisibles" + (s.ca_file.empty() ? std::string() : " : " + s.ca_file);
    case CURLE_SSL_CONNECT_ERROR: return "échec de la négociation TLS avec le serveur SMTP" + more;
    case CURLE_USE_SSL_FAILED: return "le serveur SMTP ne propose pas STARTTLS";
    case CURLE_LOGIN_DENIED:
      return d.signed_in ? "le serveur SMTP refuse l'identification" : "le serveur SMTP ne propose ni AUTH PLAIN ni AUTH LOGIN";
    case CURLE_ABORTED_BY_CALLBACK: return "le serveur SMTP ne propose ni AUTH PLAIN ni AUTH LOGIN";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_WEIRD_SERVER_REPLY: return "le serveur SMTP a coupé ou répondu de travers" + more;
    case CURLE_SEND_ERROR: return "le serveur SMTP refuse le message" + more;
    default: return "envoi SMTP impossible" + more;
  }
}

}  // namespace

kavelo::Status smtp_send(const SmtpSettings& s, const std::string& from, const std::string& to,
                         const std::string& message) {
  if (!clean(from) || !clean(to)) return kavelo::Failure{"adresse refusée (vide ou avec un retour à la ligne)"};
  if (s.security != "starttls" && s.security != "tls" && s.security != "none") return kavelo::Failure{"smtp_tls inconnu"};
  // in clear only where no one else can listen
  if (s.security == "none" && !is_loopback_host(s.host))
    return kavelo::Failure{"smtp_tls = none n'est permis que vers cette machine (localhost)"};
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> c(curl_easy_init());
  if (!c) return kavelo::Failure{"libcurl indisponible"};
  std::string host = s.host.find(':') != std::string::npos && s.host.front() != '[' ? "[" + s.host + "]" : s.host;
  std::string url = (s.security == "tls" ? "smtps://" : "smtp://") + host + ":" + std::to_string(s.port);
  std::string mail_from = "<" + from + ">";
  std::unique_ptr<curl_slist, ListFree> rcpt(curl_slist_append(nullptr, ("<" + to + ">").c_str()));
  Upload up{message};
  Dialogue d{!s.user.empty(), false};
  char detail[CURL_ERROR_SIZE] = "";
  long seconds = (s.timeout_ms + 999) / 1000;
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  // the connection, then each reply; the whole exchange too, a few replies' worth
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(s.timeout_ms));
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(s.timeout_ms) * 4);
  if (s.security == "starttls") curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
  // the certificate must chain to a trusted authority and name the host (libcurl's defaults, said here)
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  if (!s.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, s.ca_file.c_str());
  if (!s.user.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, s.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, s.password.c_str());
    // the two that go as they are over TLS; nothing else is attempted
    curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
  }
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, watch);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &d);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, before_mail);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &d);
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, read_message);
  curl_easy_setopt(h, CURLOPT_READDATA, &up);
  CURLcode rc;
  {
    QuietPipe quiet;
    rc = curl_easy_perform(h);
  }
  if (rc != CURLE_OK) return kavelo::Failure{failure(rc, detail, s, d)};
  return kavelo::ok();
}

}  // namespace kb
