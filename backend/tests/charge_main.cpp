// kavelo-charge: devices driven as the page drives them, against a gateway on
// this machine (--mode http --port P --anon KEY) or against its database
// through libpq with the gateway's own transactions (--mode pg), for a bounded
// time; prints one JSON line with the figures and the check of every
// acknowledged write against the journal.
//
//   kavelo-charge --mode http --port 54321 --anon KEY --db CONNINFO --tokens FILE
//                 --devices 50 [--seconds 8] [--warmup 1] [--tag t]
// FILE holds the access tokens of signed-in accounts, one a line; with
// --secret-file F --accounts N instead, N accounts are made and signed for.
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "charge.hpp"

int main(int argc, char** argv) {
  std::map<std::string, std::string> o = {{"mode", "http"}, {"devices", "10"}, {"seconds", "8"}, {"warmup", "1"},
                                          {"tag", "banc"}};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k.rfind("--", 0) != 0) {
      std::cerr << "kavelo-charge : option attendue : " << k << "\n";
      return 2;
    }
    o[k.substr(2)] = argv[i + 1];
  }
  try {
    int devices = std::stoi(o["devices"]);
    kb::charge::Run run;
    run.devices = devices;
    run.tag = o["tag"];
    if (o.count("tokens")) {
      kb::charge::install_journal(o["db"]);
      std::ifstream in(o["tokens"]);
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) run.accounts.push_back(kb::charge::account_of(line));
    } else {
      std::ifstream in(o["secret-file"]);
      std::string secret;
      std::getline(in, secret);
      if (secret.empty()) throw std::runtime_error("secret illisible : " + o["secret-file"]);
      run.accounts = kb::charge::make_accounts(o["db"], secret, std::stoi(o["accounts"]), o["tag"]);
    }
    if (run.accounts.empty()) throw std::runtime_error("aucun compte");
    int accounts = int(std::min<std::size_t>(run.accounts.size(), std::size_t(devices)));
    run.warmup = std::chrono::milliseconds(long(std::stod(o["warmup"]) * 1000));
    run.measured = std::chrono::milliseconds(long(std::stod(o["seconds"]) * 1000));
    if (o["mode"] == "pg") {
      run.target.kind = kb::charge::Target::Kind::Pg;
      run.target.db = o["db"];
    } else {
      run.target.anon_key = o["anon"];
      std::string ports = o["port"];
      for (std::size_t at = 0; at < ports.size();) {
        auto comma = ports.find(',', at);
        run.target.ports.push_back(std::stoi(ports.substr(at, comma - at)));
        at = comma == std::string::npos ? ports.size() : comma + 1;
      }
    }
    kb::charge::Ledger ledger;
    auto f = kb::charge::drive(run, ledger);
    auto k = kb::charge::verify(o["db"], run.accounts, ledger);
    nlohmann::json out = {{"mode", o["mode"]},          {"devices", devices},
                          {"accounts", accounts},       {"seconds", f.seconds},
                          {"exchanges", f.exchanges},   {"per_second", f.exchanges / f.seconds},
                          {"requests", f.requests},     {"conflicts", f.conflicts},
                          {"deadlocks", f.deadlocks},   {"failures", f.failures},
                          {"p50_ms", f.p50_ms},         {"p99_ms", f.p99_ms},
                          {"max_ms", f.max_ms},         {"least", f.least},
                          {"refusals", f.refusals},
                          {"acknowledged", k.acknowledged}, {"found", k.found},
                          {"missing", k.missing},       {"half_applied", k.half_applied},
                          {"rows_off", k.rows_off},     {"problem", k.first_problem}};
    std::cout << out.dump() << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "kavelo-charge : " << e.what() << "\n";
    return 1;
  }
}
