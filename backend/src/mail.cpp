/*
 * Turns a message into RFC 5322 text and delivers it by one of two ways. send_mail first has the
 * header fields checked, then builds the text, then either hands it to the SMTP server or, with no
 * server configured, writes it to a file in the outbox and prints it. Failures come back as a
 * status with a French reason. Several threads may send at once: a shared counter keeps file names
 * apart and a mutex keeps console output whole.
 */
#include "mail.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <openssl/rand.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "jwt.hpp"
#include "smtp.hpp"

namespace kb {

namespace {
// Makes an address fit for a file name: a slash becomes '_', so the name cannot lead to another
// folder. The cut at 100 characters bounds the length.
std::string safe_name(const std::string& s) {
  std::string out;
  for (char c : s) out += (std::isalnum((unsigned char)c) || c == '@' || c == '.' || c == '-' || c == '_') ? c : '_';
  return out.substr(0, 100);
}

// Header fields must stay on one line whatever the address holds.
std::string one_line(const std::string& s) {
  std::string out;
  for (char c : s) out += (c == '\r' || c == '\n') ? ' ' : c;
  return out;
}
}  // namespace

// The last '<' and '>' are used, so "KAVELO <kavelo@localhost>" gives kavelo@localhost. Without a
// pair in that order the text is returned whole.
std::string bare_address(const std::string& from) {
  auto lt = from.rfind('<');
  auto gt = from.rfind('>');
  if (lt != std::string::npos && gt != std::string::npos && gt > lt) return from.substr(lt + 1, gt - lt - 1);
  return from;
}

// The sender may carry a display name, so only its bare address is tested. The recipient must
// already be bare, as it is used unchanged as the SMTP recipient: separators, brackets, quotes and
// blanks are refused.
std::string mail_refusal(const std::string& from, const Mail& m) {
  auto broken = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
  if (broken(from) || broken(m.to) || broken(m.subject)) return "retour à la ligne dans un en-tête refusé";
  auto addr = bare_address(from);
  if (addr.find('@') == std::string::npos || m.to.find('@') == std::string::npos) return "adresse invalide";
  if (m.to.find_first_of("<>,; \t\"") != std::string::npos) return "adresse invalide";
  return "";
}

namespace {
// RFC 2047 encoded words of at most 75 characters, never cutting a UTF-8
// sequence, folded onto continuation lines.
std::string encoded_subject(const std::string& subject) {
  // word is the encoded content waiting for its wrapper; flush closes it and begins a continuation
  // line if one came before.
  std::string out, word;
  auto flush = [&] {
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?Q?" + word + "?=";
    word.clear();
  };
  for (std::size_t i = 0; i < subject.size();) {
    // The lead byte tells the length of the UTF-8 sequence. ASCII and stray continuation bytes
    // count as one.
    std::size_t len = 1;
    unsigned char lead = static_cast<unsigned char>(subject[i]);
    if (lead >= 0xF0) len = 4;
    else if (lead >= 0xE0) len = 3;
    else if (lead >= 0xC0) len = 2;
    // A whole character is encoded before it is placed, so that it moves to the next word as a
    // unit: "é" gives =C3=A9.
    std::string piece;
    for (std::size_t k = i; k < std::min(subject.size(), i + len); ++k) {
      unsigned char c = static_cast<unsigned char>(subject[k]);
      if (std::isalnum(c)) piece += char(c);
      else if (c == ' ') piece += '_';
      else {
        piece += '=';
        piece += "0123456789ABCDEF"[c >> 4];
        piece += "0123456789ABCDEF"[c & 0xf];
      }
    }
    // The wrapper takes 12 characters, 10 before the content and 2 after, which leaves 63. A piece
    // has at most 12, so an empty word is never flushed here.
    if (12 + word.size() + piece.size() > 75) flush();
    word += piece;
    i += len;
  }
  // An empty subject still gives one encoded word, with nothing in it.
  if (!word.empty() || out.empty()) flush();
  return out;
}

std::string rfc5322_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // Day and month names come from tables because the header wants English whatever the locale.
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char b[64];
  int n = std::snprintf(b, sizeof b, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                        months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // at most 31 characters for any year of four digits: the buffer always holds it
  return std::string(b, n > 0 ? std::min(std::size_t(n), sizeof b - 1) : 0);
}

std::string message_id(const std::string& from) {
  unsigned char r[16];
  std::string id;
  if (RAND_bytes(r, sizeof r) == 1) id = hex(std::string_view(reinterpret_cast<const char*>(r), sizeof r));
  auto addr = bare_address(from);
  // The domain is what follows the sender's last '@', or localhost when there is none.
  auto at = addr.rfind('@');
  std::string domain = at == std::string::npos ? "localhost" : addr.substr(at + 1);
  return "<" + id + "@" + domain + ">";
}
}  // namespace

std::string mail_text(const std::string& from, const Mail& m) {
  std::string body;
  for (std::size_t i = 0; i < m.text.size(); ++i) {
    // A bare line feed gets its carriage return, while an existing CRLF is left alone: "a\nb"
    // becomes "a\r\nb".
    if (m.text[i] == '\n' && (i == 0 || m.text[i - 1] != '\r')) body += '\r';
    body += m.text[i];
  }
  // one_line is applied even though send_mail has already refused line breaks, because this
  // function can be called without that check. The empty line after the last header starts the
  // body.
  return "Date: " + rfc5322_date() + "\r\nMessage-ID: " + message_id(from) + "\r\nFrom: " + one_line(from) +
         "\r\nTo: " + one_line(m.to) + "\r\nSubject: " + encoded_subject(one_line(m.subject)) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         body + "\r\n";
}

namespace {
// The password file is read for each message, so a changed password applies without a restart.
// Without a user no password is read.
kavelo::Status send_smtp(const Config& cfg, const Mail& m, const std::string& text) {
  SmtpSettings s;
  s.host = cfg.smtp_host;
  // A configured port wins. With 0, "tls" gives 465, "none" gives 25 and anything else 587.
  s.port = cfg.smtp_port ? cfg.smtp_port : cfg.smtp_tls == "tls" ? 465 : cfg.smtp_tls == "none" ? 25 : 587;
  s.security = cfg.smtp_tls;
  s.user = cfg.smtp_user;
  s.ca_file = cfg.smtp_ca_file;
  s.timeout_ms = cfg.smtp_timeout_ms;
  if (!s.user.empty()) {
    std::ifstream in(cfg.smtp_password_file, std::ios::binary);
    if (cfg.smtp_password_file.empty() || !in) return kavelo::Failure{"fichier du mot de passe SMTP illisible"};
    std::getline(in, s.password);
    // Only a carriage return from a CRLF file is dropped; blanks are kept, as they may belong to
    // the password.
    if (!s.password.empty() && s.password.back() == '\r') s.password.pop_back();
  }
  // The envelope takes the bare sender address, while the From header in the text keeps the
  // display name.
  return smtp_send(s, bare_address(cfg.smtp_from), m.to, text);
}
}  // namespace

kavelo::Status send_mail(const Config& cfg, const Mail& m) {
  static std::atomic<unsigned> seq{0};
  static std::mutex console;
  if (auto why = mail_refusal(cfg.smtp_from, m); !why.empty()) return kavelo::Failure{why};
  std::string text = mail_text(cfg.smtp_from, m);
  if (!cfg.smtp_host.empty()) return send_smtp(cfg, m, text);
  // A folder that could not be made is not reported here but by the failed write below.
  std::error_code ec;
  std::filesystem::create_directories(cfg.outbox, ec);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch()).count();
  char name[64];
  // Milliseconds and counter are zero-padded, so sorting by name follows the time of sending, and
  // two messages of the same millisecond get different names: 1700000000000-000000- then
  // 1700000000000-000001-.
  int n = std::snprintf(name, sizeof name, "%013lld-%06u-", (long long)ms, seq++ % 1000000);
  if (n < 0 || std::size_t(n) >= sizeof name) return kavelo::Failure{"nom de fichier de la boîte d'envoi impossible"};
  auto path = std::filesystem::path(cfg.outbox) / (std::string(name, std::size_t(n)) + safe_name(m.to) + ".eml");
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) return kavelo::Failure{"boîte d'envoi impossible à écrire : " + cfg.outbox};
  }
  // Held until the function returns, so that messages from two threads do not mix on the console.
  std::lock_guard lock(console);
  std::printf("\n--- e-mail pour %s : %s\n%s\n---\n", one_line(m.to).c_str(), one_line(m.subject).c_str(),
              m.text.c_str());
  std::fflush(stdout);
  return kavelo::ok();
}

}  // namespace kb
