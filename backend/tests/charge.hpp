// Devices driven the way the page drives the backend, for the load bench and
// the fault tests: each device reads what the others sent since its cursor,
// deposits a few pieces over the versions it merged (again after a conflict),
// reads what came meanwhile and notes itself in the account's devices.
//
// The same devices speak either to a gateway over HTTP or straight to
// PostgreSQL through libpq, sending there the very transactions the gateway
// would (same settings, same statements, prepared, one round trip), so that
// the two can be set side by side at the same concurrency.
//
// Every write is noted by a trigger in a journal of the test database, in the
// write's own transaction; afterwards each acknowledged deposit must be found
// there exactly once at its cursor, and no deposit found in part.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kb::charge {

struct Account {
  std::string id, token, claims;
};

// The journal of every committed write of pieces, in the database.
void install_journal(const std::string& db);
// An account as a signed-in page knows it: its access token.
Account account_of(const std::string& token);
// Fresh accounts (made through invitations, as the schema wants them) and
// their access tokens, signed with the gateway's secret; the journal too.
std::vector<Account> make_accounts(const std::string& db, const std::string& secret, int n, const std::string& tag);

// Where a device's requests go.
struct Target {
  enum class Kind { Http, Pg } kind = Kind::Http;
  std::vector<int> ports;  // Http: gateways on 127.0.0.1, each account's devices spread over them
  std::string anon_key;    // Http
  std::string db;          // Pg
};

struct Figures {
  long long exchanges = 0;   // completed, in the measured window
  long long requests = 0;
  long long conflicts = 0;   // deposits refused with 40001, then read, merged and sent again
  long long deadlocks = 0;   // 40P01
  long long failures = 0;    // requests without an answer or with another refusal
  double seconds = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;  // per request answered
  // A device kept waiting the whole window answers no request, so it shows
  // in none of the figures above: the fewest exchanges any device made says it.
  long long least = 0;
  std::vector<std::string> refusals;          // a few of the unexpected answers, to say why
};

// What was acknowledged and attempted, for the check against the journal.
struct Ledger {
  struct Ack {
    std::string user, cle, w;
    long long curseur;
  };
  std::mutex m;
  std::vector<Ack> acks;
  std::vector<std::pair<std::string, int>> attempts;  // write id, number of pieces
};

struct Check {
  long long acknowledged = 0, found = 0, missing = 0, half_applied = 0, rows_off = 0;
  std::string first_problem;
  bool ok() const { return missing == 0 && half_applied == 0 && rows_off == 0 && found == acknowledged; }
};

struct Run {
  Target target;
  std::vector<Account> accounts;
  int devices = 10;
  std::string tag = "t";  // in every write's id, so that runs over the same accounts stay apart
  std::chrono::milliseconds warmup{1000}, measured{5000};
  // Called once, from a thread of its own, while the devices run (a fault
  // to inject); the run ends when both it and the measured window are over.
  std::function<void()> meanwhile;
};

Figures drive(const Run& run, Ledger& ledger);
Check verify(const std::string& db, const std::vector<Account>& accounts, Ledger& ledger);

}  // namespace kb::charge
