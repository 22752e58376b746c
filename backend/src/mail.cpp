#include "mail.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>


namespace kb {

namespace {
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

std::string mail_text(const std::string& from, const Mail& m) {
  std::string body;
  for (std::size_t i = 0; i < m.text.size(); ++i) {
    if (m.text[i] == '\n' && (i == 0 || m.text[i - 1] != '\r')) body += '\r';
    body += m.text[i];
  }
  return "From: " + one_line(from) + "\r\nTo: " + one_line(m.to) + "\r\nSubject: =?UTF-8?Q?" +
         [&] {
           std::string q;
           for (unsigned char c : one_line(m.subject)) {
             if (std::isalnum(c)) q += char(c);
             else {
               char b[4];
               std::snprintf(b, sizeof b, "=%02X", c);
               q += b;
             }
           }
           return q;
         }() +
         "?=\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         body + "\r\n";
}

void send_mail(const Config& cfg, const Mail& m) {
  static std::atomic<unsigned> seq{0};
  static std::mutex console;
  std::string text = mail_text(cfg.smtp_from, m);
  std::error_code ec;
  std::filesystem::create_directories(cfg.outbox, ec);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch()).count();
  char name[64];
  std::snprintf(name, sizeof name, "%013lld-%06u-", (long long)ms, seq++ % 1000000);
  auto path = std::filesystem::path(cfg.outbox) / (name + safe_name(m.to) + ".eml");
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("Error sending email: outbox not writable");
  }
  std::lock_guard lock(console);
  std::printf("\n--- e-mail pour %s : %s\n%s\n---\n", one_line(m.to).c_str(), one_line(m.subject).c_str(),
              m.text.c_str());
  std::fflush(stdout);
}

}  // namespace kb
