/*
 * Handles sign-in by e-mailed code, e-mailed link or password, and the renewal and ending of
 * sessions. mount wraps each handler so that a thrown AuthError, GrantError or database error
 * becomes a JSON reply. Handlers work inside one transaction: they check the request against the
 * auth tables, write, then commit. The sign-in paths meet in open_session, which relies on
 * session_tokens for the token pair; a renewal calls session_tokens directly. Codes, links and
 * refresh tokens are stored as keyed hashes. Handlers that issue or spend a code take the same
 * advisory lock per address first, so those steps run one after another.
 */
#include "auth_service.hpp"

#include <cctype>
#include <cstdio>

#include "json_text.hpp"
#include "jwt.hpp"
#include "mail.hpp"
#include "wire.hpp"

namespace kb {

using nlohmann::json;

namespace {


// The user record as the hosted authentication service gives it.
const char* kUserJson =
    "jsonb_build_object('id', u.id, 'aud', u.aud, 'role', u.role, 'email', u.email, "
    "'email_confirmed_at', u.email_confirmed_at, 'phone', '', 'confirmed_at', u.email_confirmed_at, "
    "'last_sign_in_at', u.last_sign_in_at, 'app_metadata', u.raw_app_meta_data, "
    "'user_metadata', u.raw_user_meta_data, 'identities', '[]'::json, 'created_at', u.created_at, "
    "'updated_at', u.updated_at, 'is_anonymous', false)::text";

// Errors of the authentication interface: {code, error_code, msg}.
struct AuthError : std::runtime_error {
  // The HTTP status of the reply. mount passes it to auth_error with the code and the message, so
  // a handler can refuse from any depth, even inside a transaction callback, by throwing.
  int status;
  std::string error_code;
  AuthError(int st, std::string code, const std::string& msg)
      : std::runtime_error(msg), status(st), error_code(std::move(code)) {}
};

// Refusals of the token endpoint: the OAuth shape {error, error_description},
// and beside it the hosted service's own {code, error_code, msg}, whose
// error_code tells a token spent elsewhere from a session ended elsewhere.
struct GrantError : std::runtime_error {
  // Goes out beside the fixed "invalid_grant" in `error`. The status is not kept here because
  // mount answers 400 for every GrantError.
  std::string error_code;
  GrantError(std::string code, const std::string& msg) : std::runtime_error(msg), error_code(std::move(code)) {}
};

std::string normal_email(const json& body) {
  if (!body.contains("email") || !body["email"].is_string())
    throw AuthError(400, "validation_failed", "An email address is required");
  std::string e = body["email"].get<std::string>();
  auto b = e.find_first_not_of(" \t\r\n"), last = e.find_last_not_of(" \t\r\n");
  // A string made only of blanks gives npos, which must not reach substr; it becomes empty and is
  // refused below.
  e = b == std::string::npos ? "" : e.substr(b, last - b + 1);
  for (auto& c : e) c = char(std::tolower((unsigned char)c));
  auto at = e.find('@');
  // Exactly one "@" is required, with at least one character on each side: "a@b" passes, while
  // "@b", "a@" and "a@b@c" do not. The npos test comes before the arithmetic on `at`.
  bool ok = !e.empty() && e.size() <= 254 && at != std::string::npos && at > 0 && at + 1 < e.size() &&
            e.find('@', at + 1) == std::string::npos;
  // Blanks inside the address, control characters and the separators of a mail header are refused,
  // since this text becomes the recipient of a message. Bytes above 0x7f pass.
  for (unsigned char c : e)
    if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"') ok = false;
  if (!ok) throw AuthError(400, "validation_failed", "Unable to validate email address: invalid format");
  return e;
}

// Guarantees an object to its callers, which is what lets them call contains and index by key
// without another type check. An empty body counts as {}, so the refusal then names the missing
// field instead of a JSON error.
json parse_body(const std::string& body) {
  bool deep = false;
  auto j = parse_json(body.empty() ? "{}" : body, &deep);
  // the hosted service's words, its JSON decoder's own for a depth it refuses
  if (deep) throw AuthError(400, "bad_json", "Could not parse request body as JSON: exceeded max depth");
  if (j.is_discarded() || !j.is_object())
    throw AuthError(400, "bad_json", "Could not parse request body as JSON");
  return j;
}

// An absent field and one of another type both read as "", so callers have a single case to
// refuse. A numeric token such as 123456 without quotes therefore counts as missing.
std::string string_field(const json& body, const char* key) {
  if (!body.contains(key) || !body[key].is_string()) return "";
  return body[key].get<std::string>();
}

// A new account refused by the database (the invitation check of the schema's
// trigger, or anything else) answers what the hosted service answers: one
// generic message, never the trigger's own words. The page knows what that
// message means; the console keeps the reason.
PgResult insert_user(Tx& tx, const std::string& sql, const Params& params, const std::string& email) {
  try {
    return tx.exec(sql, params);
  } catch (const PgError& e) {
    // A lost connection is passed on untouched so that mount answers 503 rather than the 500 given
    // for a refused account. In the other case PostgreSQL has already aborted the transaction, so
    // throwing is also what keeps the caller from running further statements in it.
    if (e.connection_lost) throw;
    std::fprintf(stderr, "kavelo-backend: compte refusé pour %s : %s\n", email.c_str(), e.what());
    throw AuthError(500, "unexpected_failure", "Database error saving new user");
  }
}

std::string six_digits() {
  // uniform over 000000..999999: draws above the largest multiple are redrawn
  while (true) {
    // Four random bytes make one number from 0 to 4294967295. The limit 4294000000 is 4294 times a
    // million, so each code has exactly 4294 draws that lead to it; the 967296 values above are
    // drawn again.
    auto r = random_bytes(4);
    std::uint32_t v = (std::uint32_t((unsigned char)r[0]) << 24) | (std::uint32_t((unsigned char)r[1]) << 16) |
                      (std::uint32_t((unsigned char)r[2]) << 8) | std::uint32_t((unsigned char)r[3]);
    if (v >= 4294000000u) continue;
    std::string code(6, '0');
    v %= 1000000u;
    // Filled from the last digit to the first, over a string of zeros, so leading zeros survive: a
    // draw of 1000042 leaves 42 after the modulo and gives "000042".
    for (auto digit = code.rbegin(); digit != code.rend(); ++digit, v /= 10) *digit = char('0' + v % 10);
    return code;
  }
}

}  // namespace

// The settings, the secret and the pool are kept by reference, so they must outlive this object.
// public_url is kept as a function and called when a link is written, not here.
AuthService::AuthService(const Config& cfg, const std::string& secret, PgPool& pool,
                         std::function<std::string()> public_url)
    : cfg_(cfg), secret_(secret), pool_(pool), public_url_(std::move(public_url)) {}

void AuthService::mount(HttpServer& svr) {
  // Turns a member function into a route handler with the error replies around it. The handlers
  // hold `this`, so the service must stay alive as long as the server can call its routes. A new
  // route needs this wrapper too, or the exceptions its handler throws would leave it uncaught.
  auto auth = [this](void (AuthService::*h)(const HttpRequest&, HttpResponse&)) {
    return [this, h](const HttpRequest& req, HttpResponse& res) {
      try {
        (this->*h)(req, res);
      } catch (const AuthError& e) {
        auth_error(res, e.status, e.error_code, e.what());
      } catch (const GrantError& e) {
        send_json(res, 400,
                  json({{"error", "invalid_grant"},
                        {"error_description", e.what()},
                        {"code", 400},
                        {"error_code", e.error_code},
                        {"msg", e.what()}})
                      .dump());
      } catch (const PgUnavailable& e) {
        auth_error(res, 503, "unexpected_failure", std::string("Database unavailable: ") + e.what());
      } catch (const PgError& e) {
        if (e.connection_lost) auth_error(res, 503, "unexpected_failure", "Database unavailable: connection lost");
        else {
          // The SQL state and the database's message go to the console, while the client gets a
          // fixed text.
          std::fprintf(stderr, "kavelo-backend: erreur de base %s : %s\n", e.sqlstate.c_str(), e.what());
          auth_error(res, 500, "unexpected_failure", "Database error");
        }
      }
    };
  };
  // an address, a code, a password and a little metadata: a megabyte is ample
  constexpr std::size_t body = 1u << 20;
  // these two send mail: a slow mail server holds a thread of its own, not a loop
  svr.route("POST", "/auth/v1/otp", auth(&AuthService::auth_otp), {}, body, true);
  svr.route("POST", "/auth/v1/verify", auth(&AuthService::auth_verify), {}, body);
  svr.route("GET", "/auth/v1/verify", auth(&AuthService::auth_verify_link));
  svr.route("POST", "/auth/v1/token", auth(&AuthService::auth_token), {}, body);
  svr.route("POST", "/auth/v1/signup", auth(&AuthService::auth_signup), {}, body, true);
  svr.route("GET", "/auth/v1/user", auth(&AuthService::auth_user));
  svr.route("POST", "/auth/v1/logout", auth(&AuthService::auth_logout), {}, body);
}

// The three hashes share one secret and differ by prefix, so a value stored for one use cannot
// match as another. Changing the secret makes all stored codes, links and refresh tokens
// unrecognisable, and access tokens are signed with it as well.
std::string AuthService::refresh_hash(const std::string& token) const {
  return hex(hmac_sha256(secret_, "refresh:" + token));
}

// The address is part of the hashed text, so the same six digits sent to two people give two
// different hashes. It must be the output of normal_email both when the code is stored and when it
// is checked.
std::string AuthService::code_hash(const std::string& email, const std::string& code) const {
  return hex(hmac_sha256(secret_, "otp:" + email + ":" + code));
}

std::string AuthService::link_hash(const std::string& token) const {
  return hex(hmac_sha256(secret_, "link:" + token));
}

// The caller must hold the advisory lock of the address and must commit afterwards. Without the
// lock, two requests could each spend the old code and then insert one of their own, leaving two
// codes live.
void AuthService::issue_code(Tx& tx, const std::string& email, const std::string& subject, const std::string& type,
                         const std::string& redirect_to) {
  // one code at a time per address: a new one spends the previous, and its link
  tx.exec("update auth.otp_codes set spent_at = now() where email = $1 and spent_at is null", {email});
  std::string code = six_digits();
  // Empty when neither the requested address nor the site URL is usable. No link token is then
  // made, nullif stores NULL for both link columns, and the message carries the code alone.
  std::string back = allowed_redirect(cfg_, redirect_to);
  std::string token = back.empty() ? "" : base64url_encode(random_bytes(32));
  tx.exec(
      "insert into auth.otp_codes (email, code_hash, link_hash, redirect_to, expires_at) "
      "values ($1, $2, nullif($3, ''), nullif($4, ''), now() + interval '1 hour')",
      {email, code_hash(email, code), token.empty() ? "" : link_hash(token), back});
  std::string text = "Ton code KAVELO : " + code + "\n\n";
  if (token.empty()) {
    text += "Il sert une seule fois et expire dans une heure.\n";
  } else {
    // The only place where the link token appears in clear; the table has its hash. It needs no
    // url_encode because the base64url alphabet is valid in a query, unlike the return address.
    text += "Ou ouvre ce lien dans ton navigateur pour te connecter sans taper le code :\n" + public_url_() +
            "/auth/v1/verify?token=" + token + "&type=" + type + "&redirect_to=" + url_encode(back) +
            "\n\nLe code et le lien servent une seule fois (l'un ou l'autre) et expirent dans une heure.\n";
  }
  Mail m{email, subject, text + "Si tu n'as rien demandé, ignore ce message."};
  // The message is sent before the caller commits. If sending fails, the exception skips that
  // commit, so the new code is not recorded, the previous one is not spent, and the one-minute
  // limit does not count this attempt.
  if (auto sent = send_mail(cfg_, m); !sent) {
    std::fprintf(stderr, "kavelo-backend: envoi d'e-mail impossible : %s\n", sent.error().c_str());
    throw AuthError(500, "unexpected_failure", "Error sending magic link email");
  }
}

void AuthService::auth_otp(const HttpRequest& req, HttpResponse& res) {
  json body = parse_body(req.body);
  std::string email = normal_email(body);
  // Only a JSON false turns account creation off; a missing field, null or the string "false"
  // leaves it on.
  bool create = !body.contains("create_user") || body["create_user"] != false;
  json data = body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
  with_tx(pool_, false, [&](Tx& tx) {
    // Held until the transaction ends. It must come before the search for a recent code: otherwise
    // two simultaneous requests could both find none and both send a message.
    tx.exec("select pg_advisory_xact_lock(hashtextextended('otp:' || $1, 0))", {email});
    auto recent = tx.exec(
        "select 1 from auth.otp_codes where email = $1 and created_at > now() - interval '60 seconds'", {email});
    if (recent.rows() > 0)
      throw AuthError(429, "over_email_send_rate_limit",
                      "Email rate limit exceeded: one new code per address per minute");
    auto user = tx.exec("select id from auth.users where email = $1", {email});
    if (user.rows() == 0) {
      if (!create) throw AuthError(422, "otp_disabled", "Signups not allowed for otp");
      // the schema's trigger checks the invitation and may refuse the account here
      insert_user(tx, "insert into auth.users (email, raw_user_meta_data) values ($1, $2::jsonb)", {email, data.dump()},
                  email);
    }
    issue_code(tx, email, "Ton code de connexion KAVELO", "magiclink", req.get_param_value("redirect_to"));
    tx.commit();
  });
  send_json(res, 200, "{}");
}

// The update returns the user record after the change, so the answer already shows this sign-in's
// time. The query aliases the table as `u` because kUserJson refers to its columns by that name.
json AuthService::open_session(Tx& tx, const std::string& user_id, const std::string& method) {
  auto u = tx.exec(std::string("update auth.users u set last_sign_in_at = now() where id = $1 returning ") +
                       kUserJson,
                   {user_id});
  json user = json::parse(u.text(0, 0));
  auto s = tx.exec("insert into auth.sessions (user_id) values ($1) returning id", {user_id});
  return session_tokens(tx, s.text(0, 0), user, method);
}

std::optional<json> AuthService::confirm_and_open(Tx& tx, const std::string& email, const std::string& method) {
  // the first code or link that serves confirms the address
  auto u = tx.exec(
      "update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) where email = $1 returning id",
      {email});
  // No row means no account has this address. The callers then leave without committing, so the
  // code or link they had just marked as spent is not used up.
  if (u.rows() == 0) return std::nullopt;
  return open_session(tx, u.text(0, 0), method);
}

// Expects `user` to be the object built by kUserJson, since the claims read id, email and both
// metadata fields from it. It writes one refresh token row and leaves the commit to the caller.
// The metadata is copied into the access token, so a later change to the account shows there only
// after a renewal or a new sign-in.
json AuthService::session_tokens(Tx& tx, const std::string& session_id, const json& user, const std::string& method) {
  std::string refresh = base64url_encode(random_bytes(32));
  tx.exec("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2)",
          {refresh_hash(refresh), session_id});
  long long now = now_seconds();
  json claims = {{"aud", "authenticated"},
                 {"exp", now + kAccessLifetime},
                 {"iat", now},
                 {"iss", "kavelo-backend"},
                 {"sub", user["id"]},
                 {"email", user["email"]},
                 {"phone", ""},
                 {"app_metadata", user["app_metadata"]},
                 {"user_metadata", user["user_metadata"]},
                 {"role", "authenticated"},
                 {"aal", "aal1"},
                 {"session_id", session_id},
                 {"is_anonymous", false}};
  // a renewal keeps the session's way of signing in: only a sign-in names one
  if (!method.empty()) claims["amr"] = json::array({{{"method", method}, {"timestamp", now}}});
  return {{"access_token", jwt_sign(claims, secret_)},
          {"token_type", "bearer"},
          {"expires_in", kAccessLifetime},
          {"expires_at", now + kAccessLifetime},
          {"refresh_token", refresh},
          {"user", user}};
}

// Refusals found inside the transaction are kept in `refusal` and thrown after it, because some of
// them must first commit what they changed: an expired code marked as spent, or a wrong try
// counted.
void AuthService::auth_verify(const HttpRequest& req, HttpResponse& res) {
  json body = parse_body(req.body);
  std::string type = string_field(body, "type");
  if (type != "email" && type != "magiclink" && type != "signup")
    throw AuthError(400, "validation_failed", "Verify requires a verification type");
  std::string email = normal_email(body);
  std::string code = string_field(body, "token");
  json answer;
  std::optional<AuthError> refusal;
  with_tx(pool_, false, [&](Tx& tx) {
    tx.exec("select pg_advisory_xact_lock(hashtextextended('otp:' || $1, 0))", {email});
    auto r = tx.exec(
        "select id, code_hash, expires_at <= now(), attempts from auth.otp_codes "
        "where email = $1 and spent_at is null order by created_at desc limit 1",
        {email});
    if (r.rows() == 0) {
      refusal.emplace(403, "otp_expired", "Token has expired or is invalid");
      return;
    }
    std::string id = r.text(0, 0);
    if (r.text(0, 2) == "t") {
      // Spending an expired code takes it out of the search above, so the next attempt finds no
      // row and gets the same answer.
      tx.exec("update auth.otp_codes set spent_at = now() where id = $1", {id});
      tx.commit();
      refusal.emplace(403, "otp_expired", "Token has expired or is invalid");
      return;
    }
    if (!same_bytes(r.text(0, 1), code_hash(email, code))) {
      // a few wrong tries spend the code: six digits must not be guessed
      int tries = std::atoi(r.text(0, 3).c_str()) + 1;
      // With a limit of 5 and 4 tries already stored, another wrong code writes 5 and sets
      // spent_at, after which even the right digits find no live code. At 3 stored tries it writes
      // 4 and spent_at stays null. The advisory lock keeps two wrong tries from counting as one.
      tx.exec(
          "update auth.otp_codes set attempts = $2::int, "
          "spent_at = case when $2::int >= $3::int then now() end where id = $1",
          {id, std::to_string(tries), std::to_string(cfg_.otp_max_attempts)});
      tx.commit();
      refusal.emplace(403, "invalid_otp", "Invalid OTP token: the code does not match");
      return;
    }
    // spent only if still unspent: the link of the same e-mail may have just served
    if (tx.exec("update auth.otp_codes set spent_at = now() where id = $1 and spent_at is null returning id", {id})
            .rows() == 0) {
      refusal.emplace(403, "otp_expired", "Token has expired or is invalid");
      return;
    }
    auto opened = confirm_and_open(tx, email, "otp");
    if (!opened) {
      refusal.emplace(403, "otp_expired", "Token has expired or is invalid");
      return;
    }
    answer = std::move(*opened);
    tx.commit();
  });
  if (refusal) throw *refusal;
  send_json(res, 200, answer.dump());
}

void AuthService::auth_verify_link(const HttpRequest& req, HttpResponse& res) {
  std::string token = req.get_param_value("token");
  std::string type = req.get_param_value("type");
  std::string asked = req.get_param_value("redirect_to");
  // Never back to an address the settings do not allow: the link's own
  // redirect_to may have been changed by whoever handed it over. Then the one
  // kept with the token, checked again, then the site URL.
  auto allowed = [&](const std::string& url) { return !url.empty() && allowed_redirect(cfg_, url) == url; };
  auto destination = [&](const std::string& stored) {
    return allowed(asked) ? asked : allowed(stored) ? stored : allowed_redirect(cfg_, "");
  };
  // Computed before the token is looked at, so that a bad or unknown token still has a page to
  // send the error to.
  std::string back = destination("");
  json answer;
  if (!token.empty() && token.size() <= 128 && (type == "magiclink" || type == "signup" || type == "email")) {
    std::string h = link_hash(token);
    with_tx(pool_, false, [&](Tx& tx) {
      // This read comes before the lock because the lock's key is the address, which only the row
      // tells. Another request may spend the code in between, hence the `spent_at is null` test in
      // the update that follows the lock.
      auto found = tx.exec("select email, coalesce(redirect_to, '') from auth.otp_codes where link_hash = $1", {h});
      if (found.rows() == 0) return;
      std::string email = found.text(0, 0);
      back = destination(found.text(0, 1));
      if (back.empty()) return;  // nowhere to hand the session to: the link stays usable
      // the same lock as the code's: the code and its link serve once between them
      tx.exec("select pg_advisory_xact_lock(hashtextextended('otp:' || $1, 0))", {email});
      auto spent = tx.exec(
          "update auth.otp_codes set spent_at = now() where link_hash = $1 and spent_at is null "
          "returning expires_at > now()",
          {h});
      // No row means the code or the link had already served; a value other than "t" means the
      // link was still unspent but out of date. In both cases `answer` stays null and the browser
      // is sent back with the error fragment.
      if (spent.rows() == 0 || spent.text(0, 0) != "t") {
        tx.commit();  // an expired link is spent all the same
        return;
      }
      auto opened = confirm_and_open(tx, email, "magiclink");
      if (!opened) return;
      answer = std::move(*opened);
      tx.commit();
    });
  }
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  if (back.empty()) throw AuthError(403, "otp_expired", "Email link is invalid or has expired");
  std::string fragment;
  if (answer.is_object()) {
    fragment = "access_token=" + url_encode(answer["access_token"].get<std::string>()) +
               "&expires_at=" + std::to_string(answer["expires_at"].get<long long>()) +
               "&expires_in=" + std::to_string(kAccessLifetime) +
               "&refresh_token=" + url_encode(answer["refresh_token"].get<std::string>()) +
               "&token_type=bearer&type=" + (type == "signup" ? "signup" : "magiclink");
  } else {
    fragment = "error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired";
  }
  // 303 makes the browser fetch the page with GET. The tokens travel after "#", a part that
  // browsers do not send to the server. `back` cannot hold a "#" of its own, since
  // parse_web_address refuses that character.
  res.status = 303;
  res.set_header("Location", back + "#" + fragment);
}

void AuthService::auth_token(const HttpRequest& req, HttpResponse& res) {
  std::string grant = req.get_param_value("grant_type");
  json body = parse_body(req.body);
  json answer;
  std::optional<GrantError> refusal;
  if (grant == "refresh_token") {
    std::string token = string_field(body, "refresh_token");
    if (token.empty()) throw GrantError("refresh_token_not_found", "Refresh Token Not Found");
    std::string h = refresh_hash(token);
    // The query locks the token row, so two renewals with the same token go one at a time; under
    // PostgreSQL's default isolation the second then sees revoked_at set and is told "Already
    // Used".
    with_tx(pool_, false, [&](Tx& tx) {
      auto r = tx.exec(
          "select r.session_id, r.revoked_at is not null, s.revoked_at is not null, s.user_id "
          "from auth.refresh_tokens r join auth.sessions s on s.id = r.session_id "
          "where r.token_hash = $1 for update of r",
          {h});
      if (r.rows() == 0) {
        refusal.emplace("refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        return;
      }
      // a sign-out (here or on another device) ended the whole session
      if (r.text(0, 2) == "t") {
        refusal.emplace("session_not_found", "Invalid Refresh Token: Session Not Found");
        return;
      }
      if (r.text(0, 1) == "t") {
        refusal.emplace("refresh_token_already_used", "Invalid Refresh Token: Already Used");
        return;
      }
      // Each refresh token serves once. Its revocation and the insertion of its successor share
      // one commit, so a failure between them does not leave the client with neither.
      tx.exec("update auth.refresh_tokens set revoked_at = now() where token_hash = $1", {h});
      // the new pair belongs to the same session, which logout revokes as a whole
      std::string session_id = r.text(0, 0), user_id = r.text(0, 3);
      auto u = tx.exec(std::string("select ") + kUserJson + " from auth.users u where id = $1", {user_id});
      if (u.rows() == 0) {
        refusal.emplace("refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        return;
      }
      answer = session_tokens(tx, session_id, json::parse(u.text(0, 0)), "");
      tx.commit();
    });
  } else if (grant == "password") {
    std::string email = normal_email(body);
    std::string password = string_field(body, "password");
    with_tx(pool_, false, [&](Tx& tx) {
      // crypt hashes the given password with the salt held in the stored value. An unknown
      // address, an account without a password and a wrong password all give no row and hence the
      // same answer; the unconfirmed address is reported only after the password has matched.
      auto r = tx.exec(
          "select id, email_confirmed_at is not null from auth.users "
          "where email = $1 and encrypted_password is not null and encrypted_password = crypt($2, encrypted_password)",
          {email, password});
      if (r.rows() == 0) {
        refusal.emplace("invalid_credentials", "Invalid login credentials");
        return;
      }
      if (r.text(0, 1) != "t") {
        refusal.emplace("email_not_confirmed", "Email not confirmed");
        return;
      }
      answer = open_session(tx, r.text(0, 0), "password");
      tx.commit();
    });
  } else {
    throw AuthError(400, "validation_failed", "unsupported_grant_type");
  }
  if (refusal) throw *refusal;
  send_json(res, 200, answer.dump());
}

void AuthService::auth_signup(const HttpRequest& req, HttpResponse& res) {
  json body = parse_body(req.body);
  std::string email = normal_email(body);
  std::string password = string_field(body, "password");
  // size() counts bytes, so an accented letter in UTF-8 counts for two. The upper bound of 72 is
  // the number of bytes bcrypt takes into account.
  if (password.size() < 6)
    throw AuthError(422, "weak_password", "Password should be at least 6 characters.");
  if (password.size() > 72) throw AuthError(422, "weak_password", "Password cannot be longer than 72 characters");
  json data = body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
  json answer;
  with_tx(pool_, false, [&](Tx& tx) {
    // The same lock as auth_otp, which can also create accounts: the check for an existing user
    // and the insertion cannot interleave with that path for one address.
    tx.exec("select pg_advisory_xact_lock(hashtextextended('otp:' || $1, 0))", {email});
    if (tx.exec("select 1 from auth.users where email = $1", {email}).rows() > 0)
      throw AuthError(422, "user_already_exists", "User already registered");
    auto u = insert_user(
        tx,
        "insert into auth.users (email, encrypted_password, raw_user_meta_data, email_confirmed_at) "
        "values ($1, crypt($2, gen_salt('bf', 10)), $3::jsonb, case when $4::bool then now() end) returning id",
        {email, password, data.dump(), cfg_.autoconfirm ? "true" : "false"}, email);
    std::string id = u.text(0, 0);
    // With autoconfirm the reply is a full session with tokens. Otherwise it is the user record
    // alone, and a session comes once the e-mailed code or link has served.
    if (cfg_.autoconfirm) {
      answer = open_session(tx, id, "password");
    } else {
      issue_code(tx, email, "Confirme ton adresse pour KAVELO", "signup", req.get_param_value("redirect_to"));
      auto user = tx.exec(std::string("select ") + kUserJson + " from auth.users u where id = $1", {id});
      answer = json::parse(user.text(0, 0));
    }
    tx.commit();
  });
  send_json(res, 200, answer.dump());
}

void AuthService::auth_user(const HttpRequest& req, HttpResponse& res) {
  Caller who;
  if (!bearer(req, res, secret_, who, false)) return;
  if (who.role != "authenticated") throw AuthError(403, "bad_jwt", "invalid claim: missing sub claim");
  std::string user;
  // A valid signature is not enough: the session named in the token must still exist, belong to
  // the user and not be revoked, so a sign-out takes effect here before the access token expires.
  // nullif turns an empty session id into NULL, which matches nothing, instead of a failed uuid
  // cast.
  with_tx(pool_, true, [&](Tx& tx) {
    auto r = tx.exec(std::string("select ") + kUserJson +
                         " from auth.users u where u.id = $1::uuid and exists (select 1 from auth.sessions s "
                         "where s.id = nullif($2, '')::uuid and s.user_id = u.id and s.revoked_at is null)",
                     {who.sub, who.session_id});
    if (r.rows() > 0) user = r.text(0, 0);
    tx.commit();
  });
  if (user.empty()) throw AuthError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
  send_json(res, 200, user);
}

void AuthService::auth_logout(const HttpRequest& req, HttpResponse& res) {
  Caller who;
  if (!bearer(req, res, secret_, who, false)) return;
  if (who.role != "authenticated") throw AuthError(403, "bad_jwt", "invalid claim: missing sub claim");
  std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "global";
  if (scope != "global" && scope != "local" && scope != "others")
    throw AuthError(400, "validation_failed", "Parameter scope must be global, local or others");
  // Only the sessions are marked; auth_token and auth_user read that mark, so the refresh tokens
  // need no update. If the token carries no session id, "local" compares with NULL and ends
  // nothing, while "others" ends all the user's open sessions, as every id is distinct from NULL.
  with_tx(pool_, false, [&](Tx& tx) {
    tx.exec(
        "update auth.sessions set revoked_at = now() where user_id = $1::uuid and revoked_at is null and "
        "case $2 when 'global' then true when 'local' then id = nullif($3, '')::uuid "
        "else id is distinct from nullif($3, '')::uuid end",
        {who.sub, scope, who.session_id});
    tx.commit();
  });
  res.status = 204;
}

}  // namespace kb
