// kavelo-backend: the hosted project's authentication and REST interfaces,
// answered locally over PostgreSQL. Settings: --config FILE and/or options.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "gateway.hpp"
#include "smtp.hpp"

namespace {
// Prints the code alone on stdout and the explanation on stderr, so that a script can capture the
// code. The result is the exit status of the process.
int make_invitation(const kb::Config& cfg) {
  kb::PgConn c(cfg.db);
  if (!c.ok()) {
    std::fprintf(stderr, "kavelo-backend: la base de données ne répond pas\n");
    return 1;
  }
  try {
    // The row is made entirely of the table's defaults; returning hands back the generated code
    // and its expiry without a second query.
    auto r = c.exec("insert into public.invites default values returning code, expires_at");
    std::printf("%s\n", r.text(0, 0).c_str());
    std::fprintf(stderr, "Code d'invitation valable jusqu'au %s (une seule fois).\n", r.text(0, 1).c_str());
  } catch (const kb::PgError& e) {
    std::fprintf(stderr, "kavelo-backend: %s\n", e.what());
    return 1;
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  auto loaded = kb::load_config(std::vector<std::string>(argv + 1, argv + argc));
  if (!loaded) {
    std::fprintf(stderr, "kavelo-backend: %s\n", loaded.error().c_str());
    // Status 2 marks settings that are refused, 1 a failure met while starting, such as the
    // database, the secret or the port.
    return 2;
  }
  const auto& cfg = loaded.value();
  // Comes before the SMTP checks and the secret, since an invitation needs only the database.
  if (cfg.invite) return make_invitation(cfg);
  if (!cfg.smtp_host.empty()) {
    // settings that could never send are refused now, not at the first sign-in
    if (cfg.smtp_tls == "none" && !kb::is_loopback_host(cfg.smtp_host)) {
      std::fprintf(stderr, "kavelo-backend: smtp_tls = none n'est permis que vers cette machine (localhost)\n");
      return 2;
    }
    // Opening the file only proves that it can be read; its content is not looked at here.
    if (!cfg.smtp_user.empty() && (cfg.smtp_password_file.empty() || !std::ifstream(cfg.smtp_password_file))) {
      std::fprintf(stderr, "kavelo-backend: smtp_user demande un fichier de mot de passe lisible (smtp_password_file)\n");
      return 2;
    }
  }
  // After the settings checks, so that a refused configuration never creates a secret file.
  auto secret = kb::load_or_create_secret(cfg.jwt_secret_file);
  if (!secret) {
    std::fprintf(stderr, "kavelo-backend: %s\n", secret.error().c_str());
    return 1;
  }
  kb::Gateway gw(cfg, secret.value());
  int port = gw.bind();
  if (port < 0) {
    std::fprintf(stderr, "kavelo-backend: impossible d'écouter sur %s:%d\n", cfg.host.c_str(), cfg.port);
    return 1;
  }
  gw.stop_on_signals();
  // Writing to a connection the peer has closed then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("KAVELO backend : http://%s:%d\n", cfg.host.c_str(), port);
  std::printf("Clé anon : %s\n", gw.anon_key().c_str());
  if (cfg.smtp_host.empty()) std::printf("E-mails : %s\n", cfg.outbox.c_str());
  else std::printf("E-mails : SMTP %s (%s)\n", cfg.smtp_host.c_str(), cfg.smtp_tls.c_str());
  if (cfg.site_url.empty() && cfg.redirect_urls.empty())
    std::printf("Liens de connexion : aucun (ni site_url ni redirect_urls), le code seul\n");
  else if (!cfg.site_url.empty())
    std::printf("Liens de connexion : retour vers %s\n", cfg.site_url.c_str());
  // Stdout is block-buffered when it is not a terminal: without the flush, the address and key
  // could stay unseen in a log while the server runs.
  std::fflush(stdout);
  gw.listen();
  return 0;
}
