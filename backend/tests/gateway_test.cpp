// The gateway on a real socket against a real PostgreSQL: tokens, names,
// sign-in paths and the REST shapes the page reads.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>

#include "backend_env.hpp"
#include "fake_smtp.hpp"
#include "jwt.hpp"

using kb::testing::Backend;
using kb::testing::Reply;
using nlohmann::json;

namespace {

long long now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string forged(const std::string& header, const json& claims, const std::string& key) {
  std::string signing = kb::base64url_encode(header) + "." + kb::base64url_encode(claims.dump());
  return signing + "." + kb::base64url_encode(kb::hmac_sha256(key, signing));
}

std::string otp_body(const std::string& email, const std::string& invite = "") {
  return json{{"email", email}, {"create_user", true}, {"data", {{"invite", invite}}}}.dump();
}

std::string verify_body(const std::string& email, const std::string& code) {
  return json{{"email", email}, {"token", code}, {"type", "email"}}.dump();
}

std::string wrong(const std::string& code) { return code == "000000" ? "000001" : "000000"; }

// Settings of another gateway on the shared database, mailing into `outbox`.
kb::Config other_config(const Backend& be, const std::filesystem::path& outbox) {
  kb::Config cfg;
  cfg.port = 0;
  cfg.db = be.db();
  cfg.outbox = outbox.string();
  cfg.pool_size = 2;
  return cfg;
}

// That gateway on a free port, stopped when it goes out of scope.
struct OtherGateway {
  kb::Gateway gw;
  int port;
  std::thread listening;
  httplib::Client client;
  OtherGateway(const kb::Config& cfg, const Backend& be)
      : gw(cfg, be.secret()), port(gw.bind()), listening([this] { gw.listen(); }), client("127.0.0.1", port) {
    client.set_read_timeout(60);
  }
  ~OtherGateway() {
    gw.stop();
    listening.join();
  }
};

TEST(GatewayTokens, RefusesEveryTokenNotSignedByItsSecretForRest) {
  auto& be = Backend::get();
  auto s = be.sign_up("jetons@t.fr");
  std::string good = s["access_token"];
  std::string sub = s["user"]["id"];
  json claims = {{"sub", sub}, {"role", "authenticated"}, {"exp", now() + 600}};
  auto payload_swapped = [&] {
    // same signature, claims turned into the service role's
    auto parts = good.substr(good.find('.') + 1);
    auto body = kb::base64url_decode(parts.substr(0, parts.find('.')));
    json c = json::parse(*body);
    c["role"] = "service_role";
    return good.substr(0, good.find('.')) + "." + kb::base64url_encode(c.dump()) + good.substr(good.rfind('.'));
  }();
  struct Case {
    const char* name;
    std::string token;
    const char* code;
  } cases[] = {
      {"claims changed after signing", payload_swapped, "PGRST301"},
      {"signed with another secret", forged(R"({"alg":"HS256","typ":"JWT"})", claims, "un autre secret, bien assez long pour signer"), "PGRST301"},
      {"expired", forged(R"({"alg":"HS256","typ":"JWT"})", {{"sub", sub}, {"role", "authenticated"}, {"exp", now() - 5}}, be.secret()), "PGRST303"},
      {"algorithm none, unsigned", kb::base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + kb::base64url_encode(claims.dump()) + ".", "PGRST301"},
      {"algorithm HS512 announced", forged(R"({"alg":"HS512","typ":"JWT"})", claims, be.secret()), "PGRST301"},
      {"a role of the database itself", forged(R"({"alg":"HS256","typ":"JWT"})", {{"role", "postgres"}, {"exp", now() + 600}}, be.secret()), "PGRST301"},
      {"not a token", "abc.def", "PGRST301"},
      {"signature of another token", good.substr(0, good.rfind('.')) + be.anon_key().substr(be.anon_key().rfind('.')), "PGRST301"},
  };
  // the genuine token accepted first: the gateway keeps it, and the variants
  // below must still be verified in full
  ASSERT_EQ(be.call("GET", "/rest/v1/snapshots?select=*", {}, good).status, 200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = be.call("GET", "/rest/v1/snapshots?select=*", {}, c.token);
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(r.json()["code"], c.code) << r.body;
    auto u = be.call("GET", "/auth/v1/user", {}, c.token);
    EXPECT_EQ(u.status, 401) << u.body;
  }
  // the genuine token still works, so the refusals above were about the tokens
  EXPECT_EQ(be.call("GET", "/rest/v1/snapshots?select=*", {}, good).status, 200);
  EXPECT_EQ(be.call("GET", "/auth/v1/user", {}, good).json()["id"], sub);
}

TEST(GatewayTokens, ATokenAcceptedBeforeIsStillRefusedOnceExpired) {
  auto& be = Backend::get();
  auto s = be.sign_up("expire@t.fr");
  std::string sub = s["user"]["id"];
  long long exp = now() + 2;
  std::string token = forged(R"({"alg":"HS256","typ":"JWT"})", {{"sub", sub}, {"role", "authenticated"}, {"exp", exp}}, be.secret());
  auto before = be.call("GET", "/rest/v1/profiles?select=id&id=eq." + sub, {}, token);
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_EQ(before.json()[0]["id"], sub);
  // waits for the expiry itself, not for any speed
  while (now() <= exp) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto after = be.call("GET", "/rest/v1/profiles?select=id&id=eq." + sub, {}, token);
  EXPECT_EQ(after.status, 401) << after.body;
  EXPECT_EQ(after.json()["code"], "PGRST303") << after.body;
}

TEST(GatewayTokens, TheApiKeyIsRequiredAndMustBeOneOfTheProjectsKeys) {
  auto& be = Backend::get();
  auto none = be.call("GET", "/rest/v1/profiles?select=id&limit=1", {}, {}, {}, false);
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.json()["message"], "No API key found in request");
  auto other = be.call("GET", "/rest/v1/profiles?select=id&limit=1", {}, {},
                       {{"apikey", forged(R"({"alg":"HS256","typ":"JWT"})", {{"role", "anon"}}, "pas le bon secret du tout, non")}},
                       false);
  EXPECT_EQ(other.status, 401);
  EXPECT_EQ(other.json()["message"], "Invalid API key");
  auto probe = be.call("GET", "/rest/v1/profiles?select=id&limit=1");
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(probe.body, "[]");
  auto auth_without = be.call("POST", "/auth/v1/otp", otp_body("sanscle@t.fr"), {}, {}, false);
  EXPECT_EQ(auth_without.status, 401);
}

TEST(GatewayNames, HostileNamesNeverReachSqlAndTheTablesSurvive) {
  auto& be = Backend::get();
  auto s = be.sign_up("noms@t.fr");
  std::string t = s["access_token"];
  struct Case {
    const char* path;
    int status;
    const char* code;
  } cases[] = {
      {"/rest/v1/profiles%22%3B%20drop%20table%20public.snapshots%3B--?select=id", 404, "PGRST205"},
      {"/rest/v1/pg_user?select=*", 404, "PGRST205"},
      {"/rest/v1/profiles?select=id,%22username", 400, "42703"},
      {"/rest/v1/profiles?select=id%3Bdrop%20table%20public.snapshots", 400, "PGRST100"},
      {"/rest/v1/profiles?select=id%3Bdrop%20table%20x", 400, "42703"},
      {"/rest/v1/profiles?select=id,(select%201)", 400, "PGRST100"},
      {"/rest/v1/profiles?select=nope", 400, "42703"},
      {"/rest/v1/profiles?order=id%3Bdrop%20table%20public.snapshots", 400, "42703"},
      {"/rest/v1/profiles?order=id.desc%3Bselect", 400, "PGRST100"},
      {"/rest/v1/profiles?username%22%20or%201%3D1--=eq.x", 400, "42703"},
      {"/rest/v1/profiles?limit=1%3Bdrop%20table%20public.snapshots", 400, "PGRST100"},
      {"/rest/v1/profiles?username=like.a%25", 400, "PGRST100"},
      {"/rest/v1/profiles?username=eq.x%27%3B%20drop%20table%20public.snapshots%3B--", 200, nullptr},
      {"/rest/v1/profiles?id=eq.x%27%20or%20%271%27%3D%271", 400, "22P02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = be.call("GET", c.path, {}, t);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.code) EXPECT_EQ(r.json()["code"], c.code) << r.body;
    else EXPECT_EQ(r.body, "[]");
  }
  auto bad_insert = be.call("POST", "/rest/v1/snapshots", R"({"user_id":null,"data":{},"nope\"; drop":1})", t);
  EXPECT_EQ(bad_insert.status, 400);
  EXPECT_EQ(bad_insert.json()["code"], "PGRST204");
  auto bad_patch = be.call("PATCH", "/rest/v1/profiles?id=eq." + std::string(s["user"]["id"]), R"({"color\" = null; --":1})", t);
  EXPECT_EQ(bad_patch.status, 400);
  auto bad_conflict = be.call("POST", "/rest/v1/snapshots?on_conflict=user_id)%20do%20nothing;--", R"({"data":{}})", t,
                              {{"Prefer", "resolution=merge-duplicates"}});
  EXPECT_EQ(bad_conflict.status, 400);
  auto bad_function = be.call("POST", "/rest/v1/rpc/mes_amis%22()%3Bdrop%20table%20public.snapshots%3B--", "{}", t);
  EXPECT_EQ(bad_function.status, 404) << bad_function.body;
  EXPECT_EQ(be.sql("select count(*) from pg_tables where schemaname = 'public'"), "8");
}

TEST(GatewaySignIn, NewAddressNeedsAValidInvitation) {
  auto& be = Backend::get();
  // The hosted service never passes the trigger's words on: the refusal is its
  // generic answer, the same whatever the trigger said, and the page reads it.
  const json hosted = {{"code", 500}, {"error_code", "unexpected_failure"}, {"msg", "Database error saving new user"}};
  struct Case {
    const char* path;
    json body;
  };
  const Case refused[] = {
      {"/auth/v1/otp", json::parse(otp_body("sansinvit@t.fr"))},
      {"/auth/v1/otp", json::parse(otp_body("inconnue@t.fr", "0000-0000-0000-0000"))},
      {"/auth/v1/signup", json{{"email", "sans@mdp.fr"}, {"password", "un mot de passe"}}},
      {"/auth/v1/signup", json{{"email", "faux@mdp.fr"}, {"password", "un mot de passe"}, {"data", {{"invite", "NON"}}}}},
  };
  for (const auto& c : refused) {
    auto r = be.call("POST", c.path, c.body.dump());
    EXPECT_EQ(r.status, 500) << c.path << " " << c.body.dump();
    EXPECT_EQ(r.json(), hosted) << r.body;
  }
  EXPECT_EQ(be.mailed_code("sansinvit@t.fr"), "");
  EXPECT_EQ(be.sql("select count(*) from auth.users where email in "
                   "('sansinvit@t.fr', 'inconnue@t.fr', 'sans@mdp.fr', 'faux@mdp.fr')"),
            "0");
  auto closed = be.call("POST", "/auth/v1/otp",
                        json{{"email", "ferme@t.fr"}, {"create_user", false}}.dump());
  EXPECT_EQ(closed.status, 422);
  EXPECT_NE(closed.json()["msg"].get<std::string>().find("Signups not allowed"), std::string::npos);
  for (auto bad : {"", "pas-une-adresse", "a@b@c", "a b@c.fr", "@t.fr"}) {
    auto r = be.call("POST", "/auth/v1/otp", otp_body(bad, be.invitation()));
    EXPECT_EQ(r.status, 400) << bad;
  }
}

TEST(GatewaySignIn, CodeIsSixDigitsServesOnceAndIsRateLimited) {
  auto& be = Backend::get();
  const std::string mail = "Code@T.fr";
  auto sent = be.call("POST", "/auth/v1/otp", otp_body(mail, be.invitation()));
  ASSERT_EQ(sent.status, 200) << sent.body;
  std::string code = be.mailed_code("code@t.fr");
  ASSERT_EQ(code.size(), 6u);
  auto again = be.call("POST", "/auth/v1/otp", otp_body(mail));
  EXPECT_EQ(again.status, 429);
  EXPECT_NE(again.json()["msg"].get<std::string>().find("rate limit"), std::string::npos);
  EXPECT_EQ(be.mailed_code("code@t.fr"), code) << "no second mail within the minute";
  auto bad = be.call("POST", "/auth/v1/verify", verify_body(mail, wrong(code)));
  EXPECT_EQ(bad.status, 403);
  EXPECT_EQ(bad.json()["error_code"], "invalid_otp");
  auto ok = be.call("POST", "/auth/v1/verify", verify_body(mail, code));
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto s = ok.json();
  EXPECT_EQ(s["user"]["email"], "code@t.fr");
  EXPECT_EQ(s["expires_in"], 3600);
  EXPECT_FALSE(s["refresh_token"].get<std::string>().empty());
  auto reused = be.call("POST", "/auth/v1/verify", verify_body(mail, code));
  EXPECT_EQ(reused.status, 403);
  EXPECT_NE(reused.json()["msg"].get<std::string>().find("Token has expired"), std::string::npos);
  // the minute passes (moved back in the base): a new code may be asked
  be.sql("update auth.otp_codes set created_at = created_at - interval '61 seconds' where email = 'code@t.fr'");
  EXPECT_EQ(be.call("POST", "/auth/v1/otp", otp_body(mail)).status, 200);
  EXPECT_NE(be.mailed_code("code@t.fr"), "");
}

TEST(GatewaySignIn, ExpiredCodeAndTooManyWrongTriesSpendTheCode) {
  auto& be = Backend::get();
  const std::string mail = "essais@t.fr";
  ASSERT_EQ(be.call("POST", "/auth/v1/otp", otp_body(mail, be.invitation())).status, 200);
  std::string code = be.mailed_code(mail);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(be.call("POST", "/auth/v1/verify", verify_body(mail, wrong(code))).status, 403);
  auto after = be.call("POST", "/auth/v1/verify", verify_body(mail, code));
  EXPECT_EQ(after.status, 403) << "five wrong tries spend the code";
  EXPECT_EQ(after.json()["error_code"], "otp_expired");

  be.sql("update auth.otp_codes set created_at = created_at - interval '2 minutes' where email = 'essais@t.fr'");
  ASSERT_EQ(be.call("POST", "/auth/v1/otp", otp_body(mail)).status, 200);
  code = be.mailed_code(mail);
  EXPECT_EQ(be.sql("select (expires_at - created_at)::text from auth.otp_codes where email = 'essais@t.fr' order by id desc limit 1"),
            "01:00:00");
  be.sql("update auth.otp_codes set expires_at = now() - interval '1 second' where email = 'essais@t.fr' and spent_at is null");
  auto expired = be.call("POST", "/auth/v1/verify", verify_body(mail, code));
  EXPECT_EQ(expired.status, 403);
  EXPECT_EQ(expired.json()["error_code"], "otp_expired");
  EXPECT_NE(expired.json()["msg"].get<std::string>().find("Token has expired"), std::string::npos);
  EXPECT_EQ(be.sql("select count(*) from auth.otp_codes where email = 'essais@t.fr' and spent_at is null"), "0");
}

TEST(GatewaySignIn, RefreshTokensRotateAndServeOnceLogoutEndsTheSession) {
  auto& be = Backend::get();
  auto s = be.sign_up("rotation@t.fr");
  std::string r1 = s["refresh_token"];
  auto refresh = [&](const std::string& r) {
    return be.call("POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", r}}.dump());
  };
  auto a = refresh(r1);
  ASSERT_EQ(a.status, 200) << a.body;
  std::string r2 = a.json()["refresh_token"];
  EXPECT_NE(r1, r2);
  // A refusal says why in both shapes: OAuth's, and the hosted service's error_code,
  // which tells the page a token spent elsewhere from a session ended elsewhere.
  auto refused = [&](const std::string& r, const char* code, const char* msg) {
    auto a = refresh(r);
    EXPECT_EQ(a.status, 400) << code;
    EXPECT_EQ(a.json(), (json{{"error", "invalid_grant"}, {"error_description", msg}, {"code", 400},
                              {"error_code", code}, {"msg", msg}}))
        << a.body;
  };
  refused(r1, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
  auto b = refresh(r2);
  ASSERT_EQ(b.status, 200);
  std::string access = b.json()["access_token"], r3 = b.json()["refresh_token"];
  EXPECT_EQ(be.call("GET", "/auth/v1/user", {}, access).json()["email"], "rotation@t.fr");
  EXPECT_EQ(be.call("POST", "/auth/v1/logout", "", access).status, 204);
  EXPECT_EQ(be.call("GET", "/auth/v1/user", {}, access).status, 403);
  refused(r3, "session_not_found", "Invalid Refresh Token: Session Not Found");  // logout ends the session
  refused(r2, "session_not_found", "Invalid Refresh Token: Session Not Found");  // spent and ended: ended wins
  refused("nimporte-quoi", "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
}

TEST(GatewaySignIn, PasswordSignUpWaitsForTheEmailThenSignsIn) {
  auto& be = Backend::get();
  const std::string mail = "motdepasse@t.fr";
  auto weak = be.call("POST", "/auth/v1/signup", json{{"email", mail}, {"password", "court"}, {"data", {{"invite", be.invitation()}}}}.dump());
  EXPECT_EQ(weak.status, 422);
  auto up = be.call("POST", "/auth/v1/signup",
                    json{{"email", mail}, {"password", "un mot de passe"}, {"data", {{"invite", be.invitation()}}}}.dump());
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_FALSE(up.json().contains("access_token"));
  EXPECT_EQ(up.json()["email"], mail);
  auto login = [&](const std::string& pw) {
    return be.call("POST", "/auth/v1/token?grant_type=password", json{{"email", mail}, {"password", pw}}.dump());
  };
  EXPECT_EQ(login("un mot de passe").json()["error_description"], "Email not confirmed");
  EXPECT_EQ(login("un mot de passe").json()["error_code"], "email_not_confirmed");
  auto v = be.call("POST", "/auth/v1/verify",
                   json{{"email", mail}, {"token", be.mailed_code(mail)}, {"type", "signup"}}.dump());
  ASSERT_EQ(v.status, 200) << v.body;
  auto in = login("un mot de passe");
  ASSERT_EQ(in.status, 200) << in.body;
  EXPECT_EQ(in.json()["user"]["email"], mail);
  auto bad = login("pas le bon");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error_description"], "Invalid login credentials");
  EXPECT_EQ(bad.json()["error_code"], "invalid_credentials");
  auto twice = be.call("POST", "/auth/v1/signup", json{{"email", mail}, {"password", "encore un autre"}}.dump());
  EXPECT_EQ(twice.status, 422);
}

TEST(GatewayRest, ThePagesCallsAnswerWhatThePageReads) {
  auto& be = Backend::get();
  auto a = be.sign_up("rest-a@t.fr");
  std::string ta = a["access_token"], ida = a["user"]["id"];
  // the profile: read, patch with representation, a taken name
  auto prof = be.call("GET", "/rest/v1/profiles?id=eq." + ida + "&select=*", {}, ta);
  ASSERT_EQ(prof.status, 200);
  EXPECT_EQ(prof.json()[0]["id"], ida);
  auto patched = be.call("PATCH", "/rest/v1/profiles?id=eq." + ida, R"({"username":"restina","color":"#123456"})", ta,
                         {{"Prefer", "return=representation"}});
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(patched.json()[0]["username"], "restina");
  auto b = be.sign_up("rest-b@t.fr");
  auto taken = be.call("PATCH", "/rest/v1/profiles?id=eq." + std::string(b["user"]["id"]), R"({"username":"restina"})",
                       b["access_token"], {{"Prefer", "return=representation"}});
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.json()["code"], "23505");
  EXPECT_NE(taken.json()["message"].get<std::string>().find("duplicate key"), std::string::npos);
  // invitations: insert returning the code, listed newest expiry first
  auto inv1 = be.call("POST", "/rest/v1/invites", json{{"created_by", ida}}.dump(), ta, {{"Prefer", "return=representation"}});
  ASSERT_EQ(inv1.status, 201) << inv1.body;
  std::string code1 = inv1.json()[0]["code"];
  be.sql("update public.invites set expires_at = expires_at - interval '1 day' where code = '" + code1 + "'");
  std::string code2 = be.call("POST", "/rest/v1/invites", json{{"created_by", ida}}.dump(), ta,
                              {{"Prefer", "return=representation"}}).json()[0]["code"];
  auto list = be.call("GET", "/rest/v1/invites?select=code,used_by,used_at,expires_at&order=expires_at.desc", {}, ta).json();
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0]["code"], code2);
  EXPECT_EQ(list[1]["code"], code1);
  EXPECT_EQ(list[0].size(), 4u) << "only the selected columns";
  auto limited = be.call("GET", "/rest/v1/invites?select=code&order=expires_at.asc&limit=1", {}, ta).json();
  ASSERT_EQ(limited.size(), 1u);
  // the snapshot upsert: insert, then replace on the same key
  auto up = [&](int n) {
    return be.call("POST", "/rest/v1/snapshots?on_conflict=user_id",
                   json{{"user_id", ida}, {"data", {{"n", n}}}, {"version", 2}, {"appareil", "navigateur"},
                        {"updated_at", "2026-12-15T10:00:00.000Z"}}.dump(),
                   ta, {{"Prefer", "resolution=merge-duplicates,return=representation"}});
  };
  EXPECT_EQ(up(1).status, 201);
  auto second = up(2);
  EXPECT_EQ(second.status, 201);
  EXPECT_EQ(second.json()[0]["data"]["n"], 2);
  EXPECT_EQ(be.sql("select count(*) from public.snapshots where user_id = '" + ida + "'"), "1");
  // asked for no answer, as the backup asks: created, nothing comes back, the row is replaced all the same
  auto minimal = be.call("POST", "/rest/v1/snapshots?on_conflict=user_id",
                         json{{"user_id", ida}, {"data", {{"n", 3}}}, {"version", 2}}.dump(), ta,
                         {{"Prefer", "resolution=merge-duplicates,return=minimal"}});
  EXPECT_EQ(minimal.status, 201);
  EXPECT_EQ(minimal.body, "");
  EXPECT_EQ(be.sql("select data->>'n' from public.snapshots where user_id = '" + ida + "'"), "3");
  // inserting twice without the upsert is Postgres's duplicate key
  auto dup = be.call("POST", "/rest/v1/snapshots", json{{"user_id", ida}, {"data", json::object()}}.dump(), ta);
  EXPECT_EQ(dup.status, 409);
  // another's row: refused by the policy, with the database's words
  auto foreign = be.call("POST", "/rest/v1/presence?on_conflict=user_id", json{{"user_id", b["user"]["id"]}, {"state", "absent"}}.dump(),
                         ta, {{"Prefer", "resolution=merge-duplicates,return=representation"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.json()["code"], "42501");
  // remote functions with named arguments
  auto valid = be.call("POST", "/rest/v1/rpc/invitation_valide", json{{"code_saisi", code2}}.dump());
  EXPECT_EQ(valid.body, "true");
  auto word = be.call("POST", "/rest/v1/rpc/demander_ami", json{{"nom", "restina"}}.dump(), b["access_token"]);
  EXPECT_EQ(word.json(), "envoye");
  auto friends = be.call("POST", "/rest/v1/rpc/mes_amis", "{}", ta).json();
  ASSERT_TRUE(friends.is_array());
  bool pending_from_b = false;
  for (const auto& f : friends)
    if (f["id"] == b["user"]["id"] && f["statut"] == "pending" && f["demande_par"] == b["user"]["id"]) pending_from_b = true;
  EXPECT_TRUE(pending_from_b) << friends.dump();
  auto answer = be.call("POST", "/rest/v1/rpc/repondre_ami", json{{"autre", b["user"]["id"]}, {"accepter", true}}.dump(), ta);
  EXPECT_EQ(answer.status, 204) << answer.body;
  auto missing = be.call("POST", "/rest/v1/rpc/fonction_absente", "{}", ta);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["message"], "function public.fonction_absente() does not exist");
  // the anonymous key alone reads nothing
  EXPECT_EQ(be.call("GET", "/rest/v1/snapshots?select=*").status, 401);
  EXPECT_EQ(be.call("POST", "/rest/v1/rpc/demander_ami", json{{"nom", "restina"}}.dump()).json(), "non_connecte");
}

TEST(GatewayRest, TheSynchronisationsFiltersAndForms) {
  auto& be = Backend::get();
  auto a = be.sign_up("sync-a@t.fr");
  std::string ta = a["access_token"], ida = a["user"]["id"];
  auto b = be.sign_up("sync-b@t.fr");
  std::string tb = b["access_token"];
  const httplib::Headers upsert = {{"Prefer", "resolution=merge-duplicates,return=representation"}};
  const httplib::Headers one = {{"Accept", "application/vnd.pgrst.object+json"}};
  auto write = [&](const std::string& token, const json& rows) {
    return be.call("POST", "/rest/v1/pieces?on_conflict=user_id,cle", rows.dump(), token, upsert);
  };
  auto w1 = write(ta, json::array({{{"cle", "taches:2026-01"}, {"data", {{"n", 1}}}, {"appareil", "portable"}},
                                   {{"cle", "taches:2026-02"}, {"data", {{"n", 2}}}, {"appareil", "portable"}},
                                   {{"cle", "notes,a part"}, {"data", {{"n", 3}}}, {"appareil", "portable"}}}));
  ASSERT_EQ(w1.status, 201) << w1.body;
  long long seen = 0;
  for (const auto& r : w1.json()) seen = std::max(seen, r["curseur"].get<long long>());
  auto w2 = write(ta, json::array({{{"cle", "taches:2026-02"}, {"data", {{"n", 20}}}, {"appareil", "bureau"}}}));
  ASSERT_EQ(w2.status, 201) << w2.body;
  long long last = w2.json()[0]["curseur"];
  EXPECT_GT(last, seen);
  auto keys = [](const json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["cle"]);
    return out;
  };
  using V = std::vector<std::string>;
  std::string s = std::to_string(seen), l = std::to_string(last);
  struct Case {
    std::string query;
    V keys;
  } reads[] = {
      {"curseur=gt." + s, {"taches:2026-02"}},
      {"curseur=gte." + s, {"notes,a part", "taches:2026-02"}},
      {"curseur=lt." + l, {"notes,a part", "taches:2026-01"}},
      {"curseur=lt." + s + "&curseur=gt.0", {"taches:2026-01"}},
      {"cle=in.(taches:2026-01,%22notes,a%20part%22)", {"notes,a part", "taches:2026-01"}},
      {"cle=in.(%22a%20%5C%22quoted%5C%22%20key%22,taches:2026-02)", {"taches:2026-02"}},
      {"cle=in.()", {}},
      {"appareil=in.(bureau)", {"taches:2026-02"}},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.query);
    auto r = be.call("GET", "/rest/v1/pieces?select=cle,curseur&order=cle&" + c.query, {}, ta);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(keys(r.json()), c.keys);
    for (const auto& row : r.json()) EXPECT_EQ(row.size(), 2u) << "only the selected columns";
  }
  auto no_sender = be.call("GET", "/rest/v1/invites?select=code&used_by=is.null&created_by=eq." + ida, {}, ta);
  EXPECT_EQ(no_sender.status, 200);

  // malformed filters and column lists: PostgREST's parse error, nothing run
  for (const char* q : {"cle=in.taches:2026-01", "cle=in.(%22open", "cle=in.(%22a%22b)", "cle=in.(a%22b%22)", "curseur=gt",
                        "curseur=between.1", "select=cle,,data", "select=cle,data::text"}) {
    SCOPED_TRACE(q);
    auto r = be.call("GET", std::string("/rest/v1/pieces?") + q, {}, ta);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["code"], "PGRST100") << r.body;
  }

  // one object: exactly one row, else 406 and a write undone
  auto single = be.call("GET", "/rest/v1/pieces?select=cle,data&cle=eq.taches:2026-02", {}, ta, one);
  ASSERT_EQ(single.status, 200) << single.body;
  EXPECT_EQ(single.json(), (json{{"cle", "taches:2026-02"}, {"data", {{"n", 20}}}}));
  auto none = be.call("GET", "/rest/v1/pieces?cle=eq.absente", {}, ta, one);
  EXPECT_EQ(none.status, 406) << none.body;
  EXPECT_EQ(none.json()["code"], "PGRST116");
  EXPECT_EQ(none.json()["details"], "The result contains 0 rows");
  auto many = be.call("PATCH", "/rest/v1/pieces?cle=in.(taches:2026-01,taches:2026-02)", R"({"appareil":"tablette"})", ta,
                      {{"Accept", "application/vnd.pgrst.object+json"}, {"Prefer", "return=representation"}});
  EXPECT_EQ(many.status, 406) << many.body;
  EXPECT_EQ(many.json()["details"], "The result contains 2 rows");
  EXPECT_EQ(be.sql("select count(*) from public.pieces where appareil = 'tablette'"), "0") << "the write is undone";
  auto patched = be.call("PATCH", "/rest/v1/pieces?cle=eq.taches:2026-01", R"({"appareil":"tablette"})", ta,
                         {{"Accept", "application/vnd.pgrst.object+json"}, {"Prefer", "return=representation"}});
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(patched.json()["appareil"], "tablette");
  EXPECT_GT(patched.json()["curseur"].get<long long>(), last) << "every write moves the cursor";

  // another account reads none of these pieces and writes none
  EXPECT_EQ(be.call("GET", "/rest/v1/pieces?select=cle", {}, tb).body, "[]");
  auto over = be.call("PATCH", "/rest/v1/pieces?cle=eq.taches:2026-01", R"({"data":{"vol":1}})", tb,
                      {{"Prefer", "return=representation"}});
  EXPECT_EQ(over.body, "[]");
  auto in_their_name = write(tb, json::array({{{"user_id", ida}, {"cle", "taches:2026-01"}, {"data", json::object()}, {"appareil", "x"}}}));
  EXPECT_EQ(in_their_name.status, 403) << in_their_name.body;
  EXPECT_EQ(in_their_name.json()["code"], "42501");
  EXPECT_EQ(be.sql("select data->>'n' from public.pieces where user_id = '" + ida + "' and cle = 'taches:2026-01'"), "1");

  // deletions: with filters, row-level security applied; without any, refused as a hosted project does
  be.call("POST", "/rest/v1/snapshots", json{{"user_id", ida}, {"data", json::object()}}.dump(), ta);
  be.call("POST", "/rest/v1/snapshots", json{{"user_id", b["user"]["id"]}, {"data", json::object()}}.dump(), tb);
  auto unfiltered = be.call("DELETE", "/rest/v1/snapshots", {}, ta);
  EXPECT_EQ(unfiltered.status, 400) << unfiltered.body;
  EXPECT_EQ(unfiltered.json()["code"], "21000");
  EXPECT_EQ(unfiltered.json()["message"], "DELETE requires a WHERE clause");
  auto theirs = be.call("DELETE", "/rest/v1/snapshots?user_id=eq." + std::string(b["user"]["id"]), {}, ta,
                        {{"Prefer", "return=representation"}});
  EXPECT_EQ(theirs.status, 200) << theirs.body;
  EXPECT_EQ(theirs.body, "[]");
  auto mine = be.call("DELETE", "/rest/v1/snapshots?user_id=eq." + ida, {}, ta);
  EXPECT_EQ(mine.status, 204) << mine.body;
  EXPECT_EQ(be.sql("select count(*) from public.snapshots where user_id in ('" + ida + "', '" +
                   std::string(b["user"]["id"]) + "')"), "1");
  auto piece_gone = be.call("DELETE", "/rest/v1/pieces?cle=eq.taches:2026-01", {}, ta);
  EXPECT_EQ(piece_gone.status, 403) << "a deletion travels as a mark, never as a deleted row";
  EXPECT_EQ(piece_gone.json()["code"], "42501");
}

TEST(GatewayRest, FiltersOrdersAndNarrowedWritesAnswerAsPostgrestDoes) {
  auto& be = Backend::get();
  auto a = be.sign_up("formes@t.fr");
  std::string ta = a["access_token"], ida = a["user"]["id"];
  const httplib::Headers upsert = {{"Prefer", "resolution=merge-duplicates,return=representation"}};
  // an array upserted, only the selected columns coming back
  auto rows = json::array({{{"cle", "a"}, {"data", {{"n", 1}}}, {"appareil", "portable"}},
                           {{"cle", "b"}, {"data", {{"n", 2}}}, {"appareil", "bureau"}},
                           {{"cle", "c"}, {"data", {{"n", 3}}}, {"appareil", "bureau"}}});
  auto first = be.call("POST", "/rest/v1/pieces?on_conflict=user_id,cle&select=cle,curseur", rows.dump(), ta, upsert);
  ASSERT_EQ(first.status, 201) << first.body;
  ASSERT_EQ(first.json().size(), 3u);
  for (const auto& r : first.json()) {
    EXPECT_EQ(r.size(), 2u) << r.dump();
    EXPECT_TRUE(r.contains("cle") && r.contains("curseur")) << r.dump();
  }
  rows[1]["data"] = {{"n", 20}};
  auto again = be.call("POST", "/rest/v1/pieces?on_conflict=user_id,cle&select=cle,curseur", rows.dump(), ta, upsert);
  ASSERT_EQ(again.status, 201) << again.body;
  EXPECT_EQ(again.json().size(), 3u);
  EXPECT_EQ(be.sql("select count(*) from public.pieces where user_id = '" + ida + "'"), "3") << "merged, not added";
  EXPECT_EQ(be.sql("select data->>'n' from public.pieces where user_id = '" + ida + "' and cle = 'b'"), "20");
  auto one = be.call("POST", "/rest/v1/pieces?on_conflict=user_id,cle&select=cle", json{{"cle", "d"}, {"data", json::object()}, {"appareil", "x"}}.dump(), ta,
                     {{"Prefer", "resolution=merge-duplicates,return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
  ASSERT_EQ(one.status, 201) << one.body;
  EXPECT_EQ(one.json(), (json{{"cle", "d"}}));

  using V = std::vector<std::string>;
  // the cursors are the server's: which keys lie on each side of b's is read back
  std::map<std::string, long long> cursor;
  for (const auto& r : be.call("GET", "/rest/v1/pieces?select=cle,curseur", {}, ta).json()) cursor[r["cle"]] = r["curseur"];
  ASSERT_EQ(cursor.size(), 4u);
  const long long at_b = cursor["b"];
  V upto_b, from_b;
  for (const auto& [k, c] : cursor) {
    if (c <= at_b) upto_b.push_back(k);
    if (c >= at_b) from_b.push_back(k);
  }
  std::string b = std::to_string(at_b);
  struct Case {
    std::string query;
    V keys;  // in the order answered
  } reads[] = {
      {"cle=neq.a&order=cle", {"b", "c", "d"}},
      {"curseur=lte." + b + "&order=cle", upto_b},
      {"curseur=gte." + b + "&order=cle", from_b},
      {"cle=not.eq.a&cle=not.in.(c,d)", {"b"}},
      {"cle=not.in.(a,b)&order=cle.desc", {"d", "c"}},
      {"appareil=eq.bureau&order=appareil.asc,cle.desc", {"c", "b"}},
      {"order=appareil.desc,cle.asc&limit=2", {"d", "a"}},
      {"order=cle.desc.nullslast&limit=1", {"d"}},
      {"order=cle&limit=0", {}},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.query);
    auto r = be.call("GET", "/rest/v1/pieces?select=cle&" + c.query, {}, ta);
    ASSERT_EQ(r.status, 200) << r.body;
    V keys;
    for (const auto& row : r.json()) keys.push_back(row["cle"]);
    EXPECT_EQ(keys, c.keys);
  }

  // is.null and its negation, on the invitations this account made
  auto mine = [&](const std::string& filter) {
    auto r = be.call("GET", "/rest/v1/invites?select=code&order=code&created_by=eq." + ida + "&" + filter, {}, ta);
    EXPECT_EQ(r.status, 200) << r.body;
    V codes;
    for (const auto& row : r.json()) codes.push_back(row["code"]);
    return codes;
  };
  std::string unused = be.call("POST", "/rest/v1/invites", json{{"created_by", ida}}.dump(), ta,
                               {{"Prefer", "return=representation"}}).json()[0]["code"];
  std::string used = be.call("POST", "/rest/v1/invites", json{{"created_by", ida}}.dump(), ta,
                             {{"Prefer", "return=representation"}}).json()[0]["code"];
  be.sql("update public.invites set used_by = '" + ida + "', used_at = now() where code = '" + used + "'");
  EXPECT_EQ(mine("used_by=is.null"), V{unused});
  EXPECT_EQ(mine("used_by=not.is.null"), V{used});
  // is.true and is.false go to the database as such; on a column that is no
  // boolean it refuses them, and its code comes back as PostgREST passes it on
  for (const char* q : {"used_at=is.true", "used_at=not.is.false"}) {
    SCOPED_TRACE(q);
    auto r = be.call("GET", std::string("/rest/v1/invites?select=code&") + q, {}, ta);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["code"], "42804") << r.body;
  }

  // a deletion narrowed like a read; the rows of another account are not reached
  be.call("POST", "/rest/v1/snapshots", json{{"user_id", ida}, {"data", json::object()}, {"appareil", "portable"}}.dump(), ta);
  auto gone = be.call("DELETE", "/rest/v1/snapshots?user_id=eq." + ida + "&appareil=neq.bureau&select=appareil", {}, ta,
                      {{"Prefer", "return=representation"}});
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(gone.json(), json::parse(R"([{"appareil":"portable"}])"));
  // a narrowed update answers the same columns
  auto patched = be.call("PATCH", "/rest/v1/pieces?cle=eq.a&select=cle,appareil", R"({"appareil":"tablette"})", ta,
                         {{"Prefer", "return=representation"}});
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(patched.json(), json::parse(R"([{"cle":"a","appareil":"tablette"}])"));

  // malformed: PostgREST's parse error, nothing run
  for (const char* q : {"order=cle.asc.desc", "order=cle.sideways", "order=cle,", "order=cle.nullsfirst.asc",
                        "cle=not.", "cle=not.like.a", "cle=is.peut-etre", "limit=deux", "limit=-1", "select=cle,"}) {
    SCOPED_TRACE(q);
    auto r = be.call("GET", std::string("/rest/v1/pieces?") + q, {}, ta);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["code"], "PGRST100") << r.body;
  }
  auto unknown = be.call("GET", "/rest/v1/pieces?order=absente.desc", {}, ta);
  EXPECT_EQ(unknown.status, 400) << unknown.body;
  EXPECT_EQ(unknown.json()["code"], "42703");
}

TEST(GatewayRest, ASerializationFailureComesBackWithPostgrestsStatusAndShape) {
  auto& be = Backend::get();
  auto a = be.sign_up("serialisation@t.fr");
  std::string ta = a["access_token"], ida = a["user"]["id"];
  be.sql(R"(create or replace function public.essai_serialisation() returns trigger language plpgsql as $$
    begin
      if new.cle = 'conflit' then
        raise exception using errcode = '40001', message = 'could not serialize access due to concurrent update',
          detail = 'une autre écriture est passée avant', hint = 'recommencer';
      end if;
      return new;
    end $$)");
  be.sql("create trigger essai_serialisation before insert or update on public.pieces for each row "
         "execute function public.essai_serialisation()");
  auto r = be.call("POST", "/rest/v1/pieces?on_conflict=user_id,cle",
                   json::array({{{"cle", "avant"}, {"data", json::object()}, {"appareil", "p"}},
                                {{"cle", "conflit"}, {"data", json::object()}, {"appareil", "p"}}}).dump(),
                   ta, {{"Prefer", "resolution=merge-duplicates,return=representation"}});
  be.sql("drop trigger essai_serialisation on public.pieces");
  be.sql("drop function public.essai_serialisation()");
  // PostgREST's table: 40* (transaction rollback) is a 500, the database's
  // code, message, detail and hint passed on as they are
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_EQ(r.json(), (json{{"code", "40001"},
                            {"message", "could not serialize access due to concurrent update"},
                            {"details", "une autre écriture est passée avant"},
                            {"hint", "recommencer"}}));
  EXPECT_EQ(be.sql("select count(*) from public.pieces where user_id = '" + ida + "'"), "0") << "the whole request undone";
  // the connection that met the refusal serves the next request
  EXPECT_EQ(be.call("POST", "/rest/v1/pieces", json{{"cle", "apres"}, {"data", json::object()}, {"appareil", "p"}}.dump(), ta).status, 201);
}

TEST(GatewayRest, ARefusedStatementLeavesNothingAndTheConnectionServesTheNextRequest) {
  auto& be = Backend::get();
  auto a = be.sign_up("refus@t.fr");
  std::string ta = a["access_token"], ida = a["user"]["id"];
  // more rounds than the pool has connections, so that each one meets a refusal
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // the first row is written, the second refused: the whole request is undone
    auto two = be.call("POST", "/rest/v1/pieces",
                       json::array({{{"cle", "k" + std::to_string(i)}, {"data", {{"n", i}}}, {"appareil", "p"}},
                                    {{"cle", "k" + std::to_string(i)}, {"data", {{"n", i}}}, {"appareil", "p"}}})
                           .dump(),
                       ta);
    EXPECT_EQ(two.status, 409) << two.body;
    auto bad_value = be.call("GET", "/rest/v1/pieces?curseur=gt.pas-un-nombre", {}, ta);
    EXPECT_EQ(bad_value.status, 400) << bad_value.body;
    EXPECT_EQ(bad_value.json()["code"], "22P02");
    auto next = be.call("GET", "/rest/v1/profiles?select=id&id=eq." + ida, {}, ta);
    ASSERT_EQ(next.status, 200) << next.body;
    EXPECT_EQ(next.json()[0]["id"], ida);
    // the role and the claims went with the transaction
    EXPECT_EQ(be.call("GET", "/rest/v1/pieces?select=cle").status, 401);
  }
  EXPECT_EQ(be.sql("select count(*) from public.pieces where user_id = '" + ida + "'"), "0");
}

TEST(GatewayRest, AnswersCrossOriginPreflights) {
  auto& be = Backend::get();
  httplib::Client c("127.0.0.1", be.port());
  auto r = c.Options("/rest/v1/snapshots", {{"Origin", "http://127.0.0.1:8420"},
                                            {"Access-Control-Request-Method", "POST"},
                                            {"Access-Control-Request-Headers", "apikey, authorization, content-type, prefer"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(r->get_header_value("Access-Control-Allow-Headers").find("prefer"), std::string::npos);
}

}  // namespace

// A second gateway on the same database, sending through a fake SMTP server.
TEST(GatewaySignIn, WithSmtpTheCodeArrivesByMailAndAFailedSendingIsThePagesError) {
  auto& be = Backend::get();
  auto dir = std::filesystem::temp_directory_path() / ("kavelo-gw-smtp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (auto act : {kb::testing::FakeSmtp::Act::Serve, kb::testing::FakeSmtp::Act::CloseAfterEhlo,
                   kb::testing::FakeSmtp::Act::Silent}) {
    kb::testing::FakeSmtp srv({.act = act});
    kb::Config cfg = other_config(be, dir / "outbox");
    cfg.smtp_host = "127.0.0.1";
    cfg.smtp_port = srv.port();
    cfg.smtp_tls = "none";
    cfg.smtp_timeout_ms = 4000;
    OtherGateway other(cfg, be);
    ASSERT_GT(other.port, 0);
    const std::string mail = "parsmtp" + std::to_string(static_cast<int>(act)) + "@t.fr";
    auto r = other.client.Post("/auth/v1/otp", {{"apikey", be.anon_key()}}, otp_body(mail, be.invitation()), "application/json");
    ASSERT_TRUE(r);
    if (act == kb::testing::FakeSmtp::Act::Serve) {
      EXPECT_EQ(r->status, 200) << r->body;
      std::smatch m;
      auto data = srv.data();
      ASSERT_TRUE(std::regex_search(data, m, std::regex("Ton code KAVELO : (\\d{6})"))) << data;
      auto v = be.call("POST", "/auth/v1/verify", verify_body(mail, m[1]));
      EXPECT_EQ(v.status, 200) << v.body;
    } else {
      EXPECT_EQ(r->status, 500);
      EXPECT_EQ(json::parse(r->body)["msg"], "Error sending magic link email");
    }
    std::error_code ec;
    EXPECT_TRUE(!std::filesystem::exists(cfg.outbox) || std::filesystem::is_empty(cfg.outbox, ec));
  }
  std::filesystem::remove_all(dir);
}

// The e-mailed sign-in link: GET /auth/v1/verify, opened by a browser.
namespace {

// The gateway's own part of a mailed link: its path and query.
std::string path_of(const std::string& link) {
  auto start = link.find("/auth/v1/");
  return start == std::string::npos ? link : link.substr(start);
}

std::string decoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size()) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += s[i];
  }
  return out;
}

// The parameters of a query or a fragment.
std::map<std::string, std::string> params(const std::string& s) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    auto amp = s.find('&', start);
    auto pair = s.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    auto eq = pair.find('=');
    out[pair.substr(0, eq)] = eq == std::string::npos ? "" : decoded(pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

std::string before_fragment(const std::string& url) { return url.substr(0, url.find('#')); }
std::map<std::string, std::string> fragment(const std::string& url) {
  auto h = url.find('#');
  return h == std::string::npos ? std::map<std::string, std::string>{} : params(url.substr(h + 1));
}

// Asks for a code (a new account on an invitation) with the page's address.
std::string ask(const Backend& be, const std::string& mail, const std::string& redirect) {
  auto sent = be.call("POST", "/auth/v1/otp?redirect_to=" + kb::url_encode(redirect), otp_body(mail, be.invitation()));
  EXPECT_EQ(sent.status, 200) << sent.body;
  return be.mailed_link(mail);
}

// Opens a link as a browser does: no API key.
Reply open_link(const Backend& be, const std::string& path) { return be.call("GET", path, {}, {}, {}, false); }

void expect_refused(const Reply& r, const std::string& back) {
  EXPECT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.location, back + "#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired");
}

TEST(GatewayLink, SignsInOnceAndLeadsBackWithTheSessionInTheFragment) {
  auto& be = Backend::get();
  const std::string mail = "lien@t.fr", page = "http://127.0.0.1:8420/?v=amis";
  std::string link = ask(be, mail, page);
  ASSERT_FALSE(link.empty()) << be.mailed_code(mail);
  EXPECT_EQ(link.rfind("http://127.0.0.1:" + std::to_string(be.port()) + "/auth/v1/verify?", 0), 0u) << link;
  auto q = params(link.substr(link.find('?') + 1));
  EXPECT_EQ(q["type"], "magiclink");
  EXPECT_EQ(q["redirect_to"], page);
  EXPECT_GE(q["token"].size(), 43u) << "32 random bytes at least";
  EXPECT_EQ(be.mailed_code(mail).size(), 6u) << "the code is still there";

  auto r = open_link(be, path_of(link));
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(before_fragment(r.location), page);
  auto f = fragment(r.location);
  EXPECT_EQ(f["expires_in"], "3600");
  EXPECT_EQ(f["token_type"], "bearer");
  EXPECT_EQ(f["type"], "magiclink");
  EXPECT_NEAR(std::stoll(f["expires_at"]), now() + 3600, 60);
  auto user = be.call("GET", "/auth/v1/user", {}, f["access_token"]);
  ASSERT_EQ(user.status, 200) << user.body;
  EXPECT_EQ(user.json()["email"], mail);
  EXPECT_NE(user.json()["email_confirmed_at"], nullptr);
  // the same session as the code gives: its refresh token rotates
  auto refreshed = be.call("POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", f["refresh_token"]}}.dump());
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_EQ(be.call("POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", f["refresh_token"]}}.dump()).status, 400);

  expect_refused(open_link(be, path_of(link)), page);
  auto code = be.call("POST", "/auth/v1/verify", verify_body(mail, be.mailed_code(mail)));
  EXPECT_EQ(code.status, 403) << "the link spent the code of the same e-mail";
}

TEST(GatewayLink, AUsedCodeSpendsItsLinkExpiredAndForgedLinksAreRefused) {
  auto& be = Backend::get();
  const std::string page = "http://127.0.0.1:8420/";
  std::string link = ask(be, "lien-code@t.fr", page);
  ASSERT_EQ(be.call("POST", "/auth/v1/verify", verify_body("lien-code@t.fr", be.mailed_code("lien-code@t.fr"))).status, 200);
  expect_refused(open_link(be, path_of(link)), page);

  link = ask(be, "lien-perime@t.fr", page);
  be.sql("update auth.otp_codes set expires_at = now() - interval '1 second' where email = 'lien-perime@t.fr'");
  expect_refused(open_link(be, path_of(link)), page);
  EXPECT_EQ(be.sql("select count(*) from auth.otp_codes where email = 'lien-perime@t.fr' and spent_at is null"), "0");

  link = ask(be, "lien-faux@t.fr", page);
  std::string path = path_of(link);
  auto token = params(path.substr(path.find('?') + 1))["token"];
  std::string changed = token;
  changed[5] = changed[5] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"one character changed", "/auth/v1/verify?type=magiclink&token=" + changed},
      {"unknown", "/auth/v1/verify?type=magiclink&token=aW5jb25udQ"},
      {"no token", "/auth/v1/verify?type=magiclink"},
      {"the code as token", "/auth/v1/verify?type=magiclink&token=" + be.mailed_code("lien-faux@t.fr")},
      {"another type", "/auth/v1/verify?type=recovery&token=" + token},
      {"very long", "/auth/v1/verify?type=magiclink&token=" + std::string(4000, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(open_link(be, c.path), "http://127.0.0.1:8420/");  // the site URL
  }
  // none of them spent the genuine link
  auto r = open_link(be, path);
  EXPECT_EQ(r.status, 303);
  EXPECT_TRUE(fragment(r.location).count("access_token")) << r.location;
}

TEST(GatewayLink, LeadsBackOnlyToAllowedAddresses) {
  auto& be = Backend::get();
  const std::string site = "http://127.0.0.1:8420/";
  struct Case {
    const char* asked;
    const char* back;
  } cases[] = {
      {"http://127.0.0.1:8420/index.html?v=semaine", "http://127.0.0.1:8420/index.html?v=semaine"},
      {"http://localhost:9000/app", "http://localhost:9000/app"},
      {"http://localhost:9000/app/kavelo/", "http://localhost:9000/app/kavelo/"},
      {"http://localhost:9000/application", site.c_str()},
      {"http://localhost:9000/", site.c_str()},
      {"https://ailleurs.example/", site.c_str()},
      {"http://127.0.0.1:8420@ailleurs.example/", site.c_str()},
      {"http://127.0.0.1:84200/", site.c_str()},
      {"http://127.0.0.1:8420.ailleurs.example/", site.c_str()},
      {"//ailleurs.example/", site.c_str()},
      {"javascript:alert(1)//http://127.0.0.1:8420/", site.c_str()},
      {"http://127.0.0.1:8420/#access_token=x", site.c_str()},
      {"http://127.0.0.1:8420/\r\nSet-Cookie: a=b", site.c_str()},
      {"", site.c_str()},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    std::string mail = "retour" + std::to_string(n++) + "@t.fr";
    std::string link = ask(be, mail, c.asked);
    ASSERT_FALSE(link.empty());
    auto path = path_of(link);
    EXPECT_EQ(params(path.substr(path.find('?') + 1))["redirect_to"], c.back);
    auto r = open_link(be, path);
    EXPECT_EQ(before_fragment(r.location), c.back);
    EXPECT_TRUE(fragment(r.location).count("access_token"));
  }
  // a redirect_to changed in the link itself: back to the address kept with the token
  std::string link = ask(be, "retour-change@t.fr", "http://localhost:9000/app/x");
  auto path = path_of(link);
  path = path.substr(0, path.find("&redirect_to=")) + "&redirect_to=" + kb::url_encode("https://ailleurs.example/");
  auto r = open_link(be, path);
  EXPECT_EQ(before_fragment(r.location), "http://localhost:9000/app/x");
  EXPECT_TRUE(fragment(r.location).count("access_token"));
  // nor for a refused link
  expect_refused(open_link(be, "/auth/v1/verify?type=magiclink&token=inconnu&redirect_to=" +
                                   kb::url_encode("https://ailleurs.example/")),
                 site);
}

TEST(GatewayLink, OpenedSeveralTimesAtOnceItSignsInOnce) {
  auto& be = Backend::get();
  std::string path = path_of(ask(be, "lien-course@t.fr", "http://127.0.0.1:8420/"));
  std::vector<Reply> replies(6);
  std::vector<std::thread> openers;
  for (auto& r : replies) openers.emplace_back([&be, &path, &r] { r = open_link(be, path); });
  for (auto& t : openers) t.join();
  int sessions = 0;
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 303) << r.body;
    sessions += fragment(r.location).count("access_token") ? 1 : 0;
  }
  EXPECT_EQ(sessions, 1);
  EXPECT_EQ(be.sql("select count(*) from auth.sessions s join auth.users u on u.id = s.user_id where u.email = 'lien-course@t.fr'"), "1");

  // the code and its link at the same moment: one of them only
  for (int round = 0; round < 5; ++round) {
    std::string mail = "code-ou-lien" + std::to_string(round) + "@t.fr";
    path = path_of(ask(be, mail, "http://127.0.0.1:8420/"));
    std::string code = be.mailed_code(mail);
    Reply by_link, by_code;
    std::thread a([&] { by_link = open_link(be, path); });
    std::thread b([&] { by_code = be.call("POST", "/auth/v1/verify", verify_body(mail, code)); });
    a.join();
    b.join();
    EXPECT_EQ(int(fragment(by_link.location).count("access_token")) + int(by_code.status == 200), 1)
        << by_link.location << " / " << by_code.body;
  }
}

TEST(GatewayLink, ThePasswordSignUpLinkConfirmsTheAddress) {
  auto& be = Backend::get();
  const std::string mail = "lien-inscription@t.fr";
  auto up = be.call("POST", "/auth/v1/signup?redirect_to=" + kb::url_encode("http://127.0.0.1:8420/"),
                    json{{"email", mail}, {"password", "un mot de passe"}, {"data", {{"invite", be.invitation()}}}}.dump());
  ASSERT_EQ(up.status, 200) << up.body;
  std::string path = path_of(be.mailed_link(mail));
  EXPECT_NE(path.find("type=signup"), std::string::npos) << path;
  auto r = open_link(be, path);
  EXPECT_EQ(fragment(r.location)["type"], "signup");
  auto in = be.call("POST", "/auth/v1/token?grant_type=password", json{{"email", mail}, {"password", "un mot de passe"}}.dump());
  EXPECT_EQ(in.status, 200) << in.body;
}

TEST(GatewayLink, TheDatabaseKeepsAKeyedHashOfTheLinkNeverTheLink) {
  auto& be = Backend::get();
  std::string link = ask(be, "lien-hache@t.fr", "http://127.0.0.1:8420/");
  auto path = path_of(link);
  std::string token = params(path.substr(path.find('?') + 1))["token"];
  ASSERT_FALSE(token.empty());
  std::string code = be.mailed_code("lien-hache@t.fr");
  EXPECT_EQ(be.sql("select count(*) from auth.otp_codes where email = 'lien-hache@t.fr' and link_hash is not null"), "1");
  for (const auto& secret : {token, code}) {
    EXPECT_EQ(be.sql("select count(*) from auth.otp_codes o where position('" + secret + "' in o::text) > 0"), "0") << secret;
  }
}

}  // namespace

// A gateway without a site URL nor allowed addresses: the e-mail carries the code alone.
TEST(GatewayLink, WithoutASiteUrlTheMailCarriesTheCodeAlone) {
  auto& be = Backend::get();
  auto dir = std::filesystem::temp_directory_path() / ("kavelo-gw-sanslien-" + std::to_string(::getpid()));
  kb::Config cfg = other_config(be, dir / "outbox");
  OtherGateway other(cfg, be);
  ASSERT_GT(other.port, 0);
  auto r = other.client.Post("/auth/v1/otp?redirect_to=" + kb::url_encode("http://127.0.0.1:8420/"),
                  {{"apikey", be.anon_key()}}, otp_body("sanslien@t.fr", be.invitation()), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  std::string text;
  for (const auto& e : std::filesystem::directory_iterator(cfg.outbox)) {
    std::ifstream in(e.path());
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find("Ton code KAVELO : "), std::string::npos) << text;
  EXPECT_EQ(text.find("/auth/v1/verify"), std::string::npos) << text;
  EXPECT_EQ(be.sql("select count(*) from auth.otp_codes where email = 'sanslien@t.fr' and link_hash is null"), "1");
  // a link from elsewhere has nowhere to lead back to
  auto g = other.client.Get("/auth/v1/verify?type=magiclink&token=inconnu&redirect_to=" + kb::url_encode("https://ailleurs.example/"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->status, 403);
  EXPECT_EQ(g->get_header_value("Location"), "");
  std::filesystem::remove_all(dir);
}
