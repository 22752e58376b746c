// Sign-in e-mails through SMTP, against a fake server on a loopback port:
// what arrives, how it is authenticated and protected, and how failures end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "fake_smtp.hpp"
#include "mail.hpp"

using kb::testing::FakeSmtp;
using kb::testing::TestCert;

namespace {

// Runs kb::send_mail against a FakeSmtp server on loopback and compares what the server recorded
// (commands, credentials, data) with the returned error text, the console and the outbox. Each
// test makes a Dir first, then a server where it needs one, then a configuration built from both:
// the directory holds the password file and outbox, and the server supplies the port. Failure
// cases check more than the error: neither the code nor the password may turn up anywhere they
// should not. The last tests cover the fallback without a server and the reading of settings.
struct Dir {
  std::filesystem::path p;
  Dir() {
    // The process id separates test runs in parallel, and the object's address separates two Dirs
    // alive in one process. An address may be reused later, but by then the destructor has removed
    // the old directory.
    p = std::filesystem::temp_directory_path() / ("kavelo-smtp-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(p);
  }
  ~Dir() {
    // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
  }
};

// The configuration holds only paths into `d`, so the Dir must outlive every use of it. The outbox
// is named but not created here, which lets a test see whether sending created it.
kb::Config smtp_config(const Dir& d, int port, const std::string& tls = "none") {
  kb::Config c;
  c.outbox = (d.p / "outbox").string();
  c.smtp_host = "127.0.0.1";
  c.smtp_port = port;
  c.smtp_tls = tls;
  c.smtp_from = "KAVELO <kavelo@exemple.fr>";
  c.smtp_user = "compte@exemple.fr";
  c.smtp_password_file = (d.p / "smtp-password").string();
  // The temporary stream closes at the end of this statement, so the file is complete before
  // anything reads it. The final newline is deliberate: the tests expect the server to receive
  // "s3cret pass" without it.
  std::ofstream(c.smtp_password_file) << "s3cret pass\n";
  c.smtp_timeout_ms = 4000;  // generous: a loaded machine must not turn a slow reply into a failure
  return c;
}

// The dash in the subject is not ASCII and forces header encoding. The body has lines starting
// with one and two dots, bare \n line ends and no last newline, and each of these has to change on
// the wire.
const kb::Mail code_mail{"lea@exemple.fr", "Ton code KAVELO — connexion",
                         "Ton code KAVELO : 482913\n.ligne qui commence par un point\n..et deux\nfin"};

// A directory that was never created counts as empty. One that exists but cannot be read counts as
// not empty, since is_empty answers false on error, so the check fails rather than passing unseen.
bool outbox_empty(const kb::Config& c) {
  std::error_code ec;
  return !std::filesystem::exists(c.outbox) || std::filesystem::is_empty(c.outbox, ec);
}

// Sends and answers the error text, "" when sent; the console output too.
std::string send(const kb::Config& c, const kb::Mail& m, std::string* console = nullptr) {
  ::testing::internal::CaptureStdout();
  auto sent = kb::send_mail(c, m);
  // An error without text becomes "?", so that "" can only mean the mail was sent.
  std::string err = sent ? "" : sent.error().empty() ? "?" : sent.error();
  auto out = ::testing::internal::GetCapturedStdout();
  if (console) *console = out;
  return err;
}

// The wire form back to the text the server keeps.
std::string unstuffed(const std::string& data) {
  // Removes exactly one dot at the start of each line and puts the line break back through $1:
  // "...et deux" on the wire becomes "..et deux".
  return std::regex_replace(data, std::regex("(^|\r\n)\\."), "$1");
}

}  // namespace

TEST(Smtp, TheServerReceivesAProperMessageWithTheCodeAndNothingStaysBehind) {
  Dir d;
  FakeSmtp srv({});
  auto cfg = smtp_config(d, srv.port());
  std::string console;
  EXPECT_EQ(send(cfg, code_mail, &console), "");
  auto cmds = srv.commands();
  // Fatal on purpose: cmds[0] and cmds.back() below need a list that is not empty.
  ASSERT_GE(cmds.size(), 5u);
  EXPECT_EQ(cmds[0].substr(0, 5), "EHLO ");
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "MAIL FROM:<kavelo@exemple.fr>"), cmds.end());
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "RCPT TO:<lea@exemple.fr>"), cmds.end());
  EXPECT_EQ(cmds.back(), "QUIT");
  auto wire = srv.data();
  // a body line starting with "." travels with one more, so it is not the end
  EXPECT_NE(wire.find("\r\n..ligne qui commence par un point\r\n...et deux\r\n"), std::string::npos) << wire;
  auto text = unstuffed(wire);
  // The +2 keeps the line end of the last field, so fields searched with their "\r\n" are found
  // even in last place.
  auto head = text.substr(0, text.find("\r\n\r\n") + 2);
  auto body = text.substr(text.find("\r\n\r\n") + 4);
  for (auto field : {"Date: ", "Message-ID: <", "From: KAVELO <kavelo@exemple.fr>\r\n", "To: lea@exemple.fr\r\n",
                     "MIME-Version: 1.0\r\n", "Content-Type: text/plain; charset=utf-8\r\n",
                     "Content-Transfer-Encoding: 8bit\r\n"})
    EXPECT_NE(head.find(field), std::string::npos) << field << "\n" << head;
  // Date may come after another field or be the very first one; the two patterns cover these two
  // places.
  EXPECT_TRUE(std::regex_search(head, std::regex("\r\nDate: \\w{3}, \\d\\d \\w{3} \\d{4} \\d\\d:\\d\\d:\\d\\d \\+0000\r\n")) ||
              std::regex_search(head, std::regex("^Date: \\w{3}, \\d\\d \\w{3} \\d{4} \\d\\d:\\d\\d:\\d\\d \\+0000\r\n")))
      << head;
  // the subject in RFC 2047 words, the dash as its three UTF-8 bytes
  EXPECT_NE(head.find("Subject: =?UTF-8?Q?Ton_code_KAVELO_=E2=80=94_connexion?=\r\n"), std::string::npos) << head;
  // Each bare \n of code_mail arrives as \r\n, and the last line, which had no ending, gets one.
  EXPECT_EQ(body, "Ton code KAVELO : 482913\r\n.ligne qui commence par un point\r\n..et deux\r\nfin\r\n");
  // with SMTP the code goes to the person only
  EXPECT_TRUE(outbox_empty(cfg));
  EXPECT_EQ(console.find("482913"), std::string::npos);
  EXPECT_EQ(console.find("s3cret"), std::string::npos);
}

TEST(Smtp, LongSubjectsFoldIntoShortEncodedWordsWithoutCuttingACharacter) {
  // Encoded, this subject takes 30 + 6 + 60 + 9 = 105 characters. A word of 75 loses 12 to
  // "=?UTF-8?Q?" and "?=", which leaves 63, so at least two words are needed.
  kb::Mail m{"a@b.fr", std::string(30, 'e') + "é" + std::string(60, 'x') + "€", "x"};
  auto text = kb::mail_text("k@b.fr", m);
  auto subj = text.substr(text.find("Subject: "));
  // Cuts at the MIME field and not at the first line break, because a folded subject contains line
  // breaks of its own.
  subj = subj.substr(0, subj.find("\r\nMIME"));
  std::smatch w;
  std::string decoded, rest = subj;
  int words = 0;
  // The matches in `w` point into `rest`, so they are read before `rest` is replaced by what
  // follows the word.
  while (std::regex_search(rest, w, std::regex("=\\?UTF-8\\?Q\\?([^?]*)\\?="))) {
    EXPECT_LE(w[0].length(), 75);
    decoded += w[1];
    rest = w.suffix();
    ++words;
  }
  EXPECT_GE(words, 2);
  EXPECT_NE(decoded.find("=C3=A9"), std::string::npos);  // é whole in one word
  EXPECT_NE(decoded.find("=E2=82=AC"), std::string::npos);
}

TEST(Smtp, AuthenticatesWithTheConfiguredAccountByPlainOrLogin) {
  // The same account must arrive whichever list is offered, even when CRAM-MD5 stands before
  // PLAIN.
  for (std::string offered : {"PLAIN LOGIN", "LOGIN", "CRAM-MD5 PLAIN"}) {
    Dir d;
    FakeSmtp srv({.auth = offered});
    auto cfg = smtp_config(d, srv.port());
    EXPECT_EQ(send(cfg, code_mail), "") << offered;
    EXPECT_EQ(srv.credentials(), "compte@exemple.fr\ns3cret pass") << offered;
  }
  {
    // an account set and no way to use it: nothing is sent unauthenticated
    Dir d;
    FakeSmtp srv({.auth = ""});
    auto cfg = smtp_config(d, srv.port());
    EXPECT_NE(send(cfg, code_mail), "");
    EXPECT_EQ(srv.data(), "");
  }
  {
    // no account: no AUTH at all
    Dir d;
    FakeSmtp srv({});
    auto cfg = smtp_config(d, srv.port());
    // The password file stays configured: an empty user name alone must be enough to skip the
    // sign-in.
    cfg.smtp_user.clear();
    EXPECT_EQ(send(cfg, code_mail), "");
    for (const auto& c : srv.commands()) EXPECT_NE(c.substr(0, 4), "AUTH");
    EXPECT_NE(srv.data().find("482913"), std::string::npos);
  }
}

TEST(Smtp, TlsSendsOnlyToACertificateThatVerifiesForTheHost) {
  auto good = TestCert::make("IP:127.0.0.1,DNS:localhost");
  auto other_name = TestCert::make("DNS:ailleurs.exemple");
  // `trusted` decides whether the server's own certificate is given to the client as its CA file;
  // `sent` is the expected outcome. `cert` points to the locals above, which outlive the loop.
  struct Case {
    const char* what;
    FakeSmtp::Tls tls;
    const TestCert* cert;
    bool trusted;
    bool sent;
  };
  for (auto c : {Case{"starttls, trusted", FakeSmtp::Tls::StartTls, &good, true, true},
                 Case{"implicit, trusted", FakeSmtp::Tls::Implicit, &good, true, true},
                 Case{"starttls, self-signed and not trusted", FakeSmtp::Tls::StartTls, &good, false, false},
                 Case{"implicit, self-signed and not trusted", FakeSmtp::Tls::Implicit, &good, false, false},
                 Case{"starttls, trusted but for another name", FakeSmtp::Tls::StartTls, &other_name, true, false}}) {
    Dir d;
    FakeSmtp srv({.tls = c.tls, .cert = c.cert});
    // Client and server must use the same mode, otherwise the handshake would fail before any
    // certificate was judged.
    auto cfg = smtp_config(d, srv.port(), c.tls == FakeSmtp::Tls::Implicit ? "tls" : "starttls");
    if (c.trusted) {
      c.cert->write_cert(d.p / "ca.pem");
      cfg.smtp_ca_file = (d.p / "ca.pem").string();
    }
    std::string console;
    auto err = send(cfg, code_mail, &console);
    if (c.sent) {
      EXPECT_EQ(err, "") << c.what;
      EXPECT_TRUE(srv.tls_done()) << c.what;
      EXPECT_NE(srv.data().find("482913"), std::string::npos) << c.what;
      EXPECT_EQ(srv.credentials(), "compte@exemple.fr\ns3cret pass") << c.what;
    } else {
      // The error has to speak of the certificate, so a timeout or a refused connection cannot
      // pass for a verification failure.
      EXPECT_NE(err.find("certificat"), std::string::npos) << c.what << " : " << err;
      EXPECT_EQ(srv.data(), "") << c.what;
      EXPECT_EQ(srv.credentials(), "") << c.what;  // the password never crosses an unverified link
      EXPECT_TRUE(outbox_empty(cfg)) << c.what;
      EXPECT_EQ(console.find("482913"), std::string::npos) << c.what;
    }
  }
  {
    // a server that does not offer STARTTLS gets nothing in clear
    Dir d;
    FakeSmtp srv({});
    auto cfg = smtp_config(d, srv.port(), "starttls");
    EXPECT_NE(send(cfg, code_mail).find("STARTTLS"), std::string::npos);
    EXPECT_EQ(srv.credentials(), "");
    EXPECT_EQ(srv.data(), "");
  }
}

TEST(Smtp, AServerThatHangsUpOrFallsSilentEndsInAnErrorAndTheCodeStaysSecret) {
  // A silent server never ends the exchange itself, so the client's own timeout, 4000 ms from
  // smtp_config, has to turn the wait into an error.
  for (auto act : {FakeSmtp::Act::CloseAfterEhlo, FakeSmtp::Act::Silent}) {
    Dir d;
    FakeSmtp srv({.act = act});
    auto cfg = smtp_config(d, srv.port());
    std::string console;
    EXPECT_NE(send(cfg, code_mail, &console), "");
    EXPECT_EQ(console.find("482913"), std::string::npos);
    EXPECT_TRUE(outbox_empty(cfg));
  }
  {
    // nobody listening at all
    Dir d;
    // Binding with port 0 lets the kernel pick a free port, and getsockname then reads which one,
    // in network byte order. listen is not called.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(fd);  // the port is free again, with no one listening
    auto cfg = smtp_config(d, ntohs(a.sin_port));
    EXPECT_NE(send(cfg, code_mail).find("connexion"), std::string::npos);
  }
}

TEST(Smtp, LineBreaksInAddressesOrSubjectAndClearTextToAnotherMachineAreRefused) {
  Dir d;
  auto cfg = smtp_config(d, 9);  // nothing must even be attempted
  // Covers a full \r\n and a lone \n in the address, a break in the subject, and an address that
  // closes its own bracket to add an SMTP command.
  for (auto m : {kb::Mail{"lea@exemple.fr\r\nBcc: tous@exemple.fr", "Code", "x"},
                 kb::Mail{"lea@exemple.fr\n", "Code", "x"}, kb::Mail{"lea@exemple.fr", "Code\r\nBcc: x@y.fr", "x"},
                 kb::Mail{"lea@exemple.fr>\r\nRCPT TO:<x@y.fr", "Code", "x"}})
    EXPECT_NE(send(cfg, m).find("refusé"), std::string::npos) << m.to << m.subject;
  auto bad_from = cfg;
  bad_from.smtp_from = "KAVELO <k@exemple.fr>\r\nBcc: x@y.fr";
  EXPECT_NE(send(bad_from, code_mail), "");
  // the outbox too keeps headers on one line each
  auto local = cfg;
  // An empty host selects the outbox instead of SMTP, and the same address must be refused there
  // before a file is written.
  local.smtp_host.clear();
  EXPECT_NE(send(local, kb::Mail{"lea@exemple.fr\r\nBcc: x@y.fr", "Code", "x"}), "");
  EXPECT_TRUE(outbox_empty(local));
  auto far = cfg;
  // This address is reserved for documentation, and `cfg` has TLS set to "none". The error must
  // name localhost, which shows the rule on clear text refused it, not a failed connection.
  far.smtp_host = "192.0.2.1";
  EXPECT_NE(send(far, code_mail).find("localhost"), std::string::npos);
}

TEST(Smtp, WithoutAServerTheCodeGoesToTheOutboxAndTheConsoleAsBefore) {
  Dir d;
  kb::Config cfg;
  cfg.outbox = (d.p / "outbox").string();
  std::string console;
  EXPECT_EQ(send(cfg, code_mail, &console), "");
  EXPECT_NE(console.find("482913"), std::string::npos);
  int files = 0;
  // The loop reads every file and the count must end at one, so neither a missing mail nor a
  // duplicate passes.
  for (const auto& e : std::filesystem::directory_iterator(cfg.outbox)) {
    std::ifstream in(e.path());
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("Ton code KAVELO : 482913"), std::string::npos);
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(Smtp, SettingsComeFromTheFileAndOptionsButThePasswordOnlyFromItsFile) {
  Dir d;
  // The two file names are relative on purpose: they must resolve against the directory of k.conf,
  // so "mdp" becomes d.p / "mdp". Neither file exists, and loading must succeed all the same.
  std::ofstream(d.p / "k.conf") << "smtp_host = smtp.exemple.fr\nsmtp_user = moi\nsmtp_password_file = mdp\n"
                                   "smtp_ca_file = ca.pem\nsmtp_timeout_ms = 2500\n";
  auto r = kb::load_config({"--config", (d.p / "k.conf").string(), "--smtp-from", "K <k@exemple.fr>"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().smtp_host, "smtp.exemple.fr");
  EXPECT_EQ(r.value().smtp_password_file, (d.p / "mdp").string());
  EXPECT_EQ(r.value().smtp_ca_file, (d.p / "ca.pem").string());
  EXPECT_EQ(r.value().smtp_timeout_ms, 2500);
  EXPECT_EQ(r.value().smtp_from, "K <k@exemple.fr>");
  // A password typed as an option is refused with an error that names the setting to use instead,
  // without repeating the password.
  auto typed = kb::load_config({"--smtp-password", "s3cret"});
  ASSERT_FALSE(typed);
  EXPECT_NE(typed.error().find("smtp_password_file"), std::string::npos);
  EXPECT_EQ(typed.error().find("s3cret"), std::string::npos);
}

TEST(Smtp, AnAccountAndAServerOfferingNoWayToSignInSendsNotEvenTheAddresses) {
  // the message, its sender and its recipient all wait for the sign-in
  Dir d;
  FakeSmtp srv({.auth = ""});
  auto cfg = smtp_config(d, srv.port());
  auto err = send(cfg, code_mail);
  EXPECT_NE(err.find("AUTH"), std::string::npos) << err;
  for (const auto& c : srv.commands()) {
    // rfind with position 0 can match only at the start, so 0 means the command begins with this
    // word.
    EXPECT_NE(c.rfind("MAIL", 0), 0u) << c;
    EXPECT_NE(c.rfind("RCPT", 0), 0u) << c;
  }
}
