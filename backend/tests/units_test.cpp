// The gateway's pure parts: encodings, token checks, settings, statements.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "config.hpp"
#include "jwt.hpp"
#include "pg.hpp"
#include "rest.hpp"
#include "wire.hpp"

namespace {

// The loop feeds lengths 0 to 39, so the one- and two-byte tails that base64url writes without
// padding come up as well as whole three-byte groups.
TEST(Base64Url, RoundTripsEveryLengthAndRefusesOtherSpellings) {
  std::string bytes;
  for (int n = 0; n < 40; ++n) {
    EXPECT_EQ(kb::base64url_decode(kb::base64url_encode(bytes)), bytes) << n;
    // Appending after the check makes the empty string the first input. The values start at 200
    // and wrap past 255 (200, 237, 18 and so on), so bytes with the high bit set are covered too.
    bytes += char(n * 37 + 200);
  }
  // The bits of fb ff split into 62, 63 and 60, the last filled up with two zero bits. The first
  // two are the places where this alphabet differs from plain base64.
  EXPECT_EQ(kb::base64url_encode("\xfb\xff"), "-_8");
  // A lone "a" carries six bits, too few for a byte, and "+", "/", "=" and the space lie outside
  // the alphabet. "AB" holds one zero byte with 0001 left over, so accepting it would give that
  // byte a second spelling beside "AA".
  for (auto bad : {"a", "ab+c", "ab/c", "ab=c", "ab c", "AB"})  // "AB" leaves non-zero bits
    EXPECT_FALSE(kb::base64url_decode(bad)) << bad;
}

// jwt_verify takes the current time as an argument, so expiry is tested with fixed numbers and
// does not depend on the clock.
TEST(Jwt, VerifiesOnlyGenuineUnexpiredHs256) {
  const std::string secret = "un secret de test suffisamment long !";
  auto token = kb::jwt_sign({{"role", "anon"}, {"exp", 2000}}, secret);
  EXPECT_EQ(kb::jwt_verify(token, secret, 1999).error, kb::JwtError::None);
  EXPECT_EQ(kb::jwt_verify(token, secret, 1999).claims["role"], "anon");
  // The exp bound is exclusive: 1999 passes against 2000, while 2000 itself is already too late.
  EXPECT_EQ(kb::jwt_verify(token, secret, 2000).error, kb::JwtError::Expired);
  // Time 0 is well before the token's exp, so expiry cannot be what refuses it.
  EXPECT_EQ(kb::jwt_verify(token, secret + "x", 0).error, kb::JwtError::Signature);
  EXPECT_EQ(kb::jwt_verify(token + ".x", secret, 0).error, kb::JwtError::Malformed);
  auto no_exp = kb::jwt_sign({{"role", "anon"}}, secret);
  EXPECT_EQ(kb::jwt_verify(no_exp, secret, 1LL << 40).error, kb::JwtError::None);
  auto text_exp = kb::jwt_sign({{"role", "anon"}, {"exp", "never"}}, secret);
  // An exp that is not a number counts as expired even at time 0; it is not treated as absent,
  // which would make the token valid for good.
  EXPECT_EQ(kb::jwt_verify(text_exp, secret, 0).error, kb::JwtError::Expired);
  // Three parts with an empty signature. The refusal has to name the header's algorithm, not the
  // missing signature.
  std::string none = kb::base64url_encode(R"({"alg":"none"})") + "." + kb::base64url_encode(R"({"role":"service_role"})") + ".";
  EXPECT_EQ(kb::jwt_verify(none, secret, 0).error, kb::JwtError::Algorithm);
}

TEST(TokenCache, KeepsAcceptedTokensUntilTheirExpiryAndNoMoreThanItsCapacity) {
  // With room for two, the third distinct token already forces a choice of what to drop.
  kb::TokenCache cache(2);
  kb::Caller who{"authenticated", R"({"role":"authenticated","sub":"u1"})", "u1", "s1"};
  kb::Caller found;
  EXPECT_FALSE(cache.find("a.b.c", 50, found)) << "nothing before it is kept";
  cache.keep("a.b.c", who, 100, 50);
  ASSERT_TRUE(cache.find("a.b.c", 99, found));
  EXPECT_EQ(found.claims, who.claims);
  EXPECT_EQ(found.sub, "u1");
  EXPECT_EQ(found.session_id, "s1");
  EXPECT_FALSE(cache.find("a.b.c", 100, found)) << "expired at its exp, as the verification says";
  EXPECT_FALSE(cache.find("a.b.x", 60, found)) << "another text is another token";
  // full: the expired ones go first, then the one that expires soonest
  cache.keep("d.e.f", who, 300, 60);
  // At time 150 the cache holds expiries 100 and 300. The first has passed, so it makes room and
  // the second stays.
  cache.keep("g.h.i", who, 200, 150);
  EXPECT_EQ(cache.size(), 2u);
  // Asked at 60, before its expiry of 100, so a miss can only mean that the entry was removed.
  EXPECT_FALSE(cache.find("a.b.c", 60, found));
  // At time 160 neither 300 nor 200 has passed, so the sooner one, 200, gives way to the new 400.
  cache.keep("j.k.l", who, 400, 160);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_FALSE(cache.find("g.h.i", 160, found));
  EXPECT_TRUE(cache.find("d.e.f", 160, found));
  EXPECT_TRUE(cache.find("j.k.l", 160, found));
  // Infinity as the expiry compares later than any finite time, so no special case is needed for
  // such a token.
  cache.keep("m.n.o", who, std::numeric_limits<double>::infinity(), 170);
  EXPECT_TRUE(cache.find("m.n.o", 4102444800, found)) << "a token without exp never expires";
}

TEST(Config, FileThenOptionsWithPathsFromTheFilesFolder) {
  // A folder of this run's own: another run of the suite on the machine writes its file at the same time.
  auto dir = std::filesystem::temp_directory_path() / ("kavelo-config-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before load_config reads it. The lines mix "=" with and without spaces, and a relative
  // path with an absolute one.
  std::ofstream(dir / "k.conf") << "# réglages\nport = 6000\njwt_secret_file = secret\noutbox=/var/boite\nsmtp_tls = tls\n";
  // --port stands before --config, so its winning shows that precedence does not follow the order
  // of the arguments. --pool-size=3 covers the form with name and value in one argument.
  auto r = kb::load_config({"--port", "7000", "--config", (dir / "k.conf").string(), "--pool-size=3"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().port, 7000) << "options win over the file";
  EXPECT_EQ(r.value().jwt_secret_file, (dir / "secret").string());
  EXPECT_EQ(r.value().outbox, "/var/boite");
  EXPECT_EQ(r.value().smtp_tls, "tls");
  EXPECT_EQ(r.value().pool_size, 3);
  struct Case {
    std::vector<std::string> args;
    // A fragment of the expected error message, so that a case refused for another reason still
    // fails.
    const char* says;
  } bad[] = {{{"--port", "70000"}, "port"},       {{"--port"}, "manquante"},
             {{"--couleur", "x"}, "inconnu"},     {{"serveur"}, "inattendu"},
             {{"--smtp-tls", "ssl"}, "smtp_tls"}, {{"--config", (dir / "absent.conf").string()}, "illisible"}};
  for (const auto& c : bad) {
    auto e = kb::load_config(c.args);
    ASSERT_FALSE(e) << c.says;
    EXPECT_NE(e.error().find(c.says), std::string::npos) << e.error();
  }
  std::filesystem::remove_all(dir);
}

TEST(Config, SignInLinkAddressesAreCheckedWhenRead) {
  // The list has blanks around its entries and a comma at the end; the blanks are trimmed and the
  // empty last entry is dropped.
  auto r = kb::load_config({"--site-url", "http://127.0.0.1:8420/", "--redirect-urls",
                            " https://kavelo.example/app , http://localhost:9000 ,"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().site_url, "http://127.0.0.1:8420/");
  EXPECT_EQ(r.value().redirect_urls, (std::vector<std::string>{"https://kavelo.example/app", "http://localhost:9000"}));
  // Scheme and host match whatever their case, and a query may follow the allowed path. The
  // address comes back as the caller wrote it, not normalised.
  EXPECT_EQ(kb::allowed_redirect(r.value(), "HTTPS://Kavelo.Example/app/?v=amis"), "HTTPS://Kavelo.Example/app/?v=amis");
  EXPECT_EQ(kb::allowed_redirect(r.value(), "http://localhost:9000/tout/ce/qui/suit"), "http://localhost:9000/tout/ce/qui/suit");
  // "/apps" begins with the characters of "/app" but is a different path segment, so the answer
  // falls back to site_url.
  EXPECT_EQ(kb::allowed_redirect(r.value(), "https://kavelo.example/apps"), "http://127.0.0.1:8420/");
  // what the settings say is wrong, "" when nothing is
  auto refusal = [](const std::vector<std::string>& args) {
    auto c = kb::load_config(args);
    return c ? std::string() : c.error();
  };
  // Each address is tried alone, as site_url, and after a valid entry in the list, where one bad
  // entry refuses the whole setting. If it were accepted, refusal would give "", which does not
  // contain the setting's name, and the check would fail.
  for (auto bad : {"ftp://a.fr/", "http://", "http://moi@a.fr/", "a.fr", "http://a.fr/#x", "http://a .fr/"}) {
    EXPECT_FALSE(kb::parse_web_address(bad)) << bad;
    EXPECT_NE(refusal({"--site-url", bad}).find("site_url"), std::string::npos) << bad;
    EXPECT_NE(refusal({"--redirect-urls", std::string("http://a.fr,") + bad}).find("redirect_urls"), std::string::npos)
        << bad;
  }
  kb::Config none;
  EXPECT_EQ(kb::allowed_redirect(none, "http://127.0.0.1:8420/"), "") << "nothing allowed: no link";
}

TEST(Statements, NamesAreQuotedAndValuesAreParameters) {
  kb::TableInfo t;
  t.columns = {"id", "we\"ird", "data"};
  t.column_set = {t.columns.begin(), t.columns.end()};
  t.primary_key = {"id"};
  EXPECT_EQ(kb::quote_ident("we\"ird"), "\"we\"\"ird\"");
  // The quote in the value would end an SQL literal if it were pasted into the text. It has to
  // arrive unchanged in params, with $1 in its place.
  auto s = kb::build_select("t", t, {{"select", "id,we\"ird"}, {"we\"ird", "eq.x'; drop"}, {"order", "id.desc.nullslast"}, {"limit", "5"}});
  EXPECT_NE(s.sql.find("select \"id\", \"we\"\"ird\" from public.\"t\" where \"we\"\"ird\" = $1 order by \"id\" desc nulls last limit 5"),
            std::string::npos) << s.sql;
  ASSERT_EQ(s.params.size(), 1u);
  EXPECT_EQ(*s.params[0], "x'; drop");
  auto body = nlohmann::json::parse(R"({"id":1,"data":{"a":1}})");
  auto ins = kb::build_insert("t", t, {{"on_conflict", "id"}}, body.dump(), body, kb::parse_prefer("resolution=merge-duplicates, return=representation"));
  // The conflict key id is left out of the update, and so is the column that the body does not
  // mention.
  EXPECT_NE(ins.sql.find("on conflict (\"id\") do update set \"data\" = excluded.\"data\""), std::string::npos) << ins.sql;
  auto plain = kb::build_insert("t", t, {{"on_conflict", "id"}}, body.dump(), body, kb::parse_prefer("return=representation"));
  EXPECT_EQ(plain.sql.find("on conflict"), std::string::npos) << "on_conflict alone is no upsert";
  EXPECT_THROW(kb::build_select("t", t, {{"offset", "-1"}}), kb::RestError);
  EXPECT_THROW(kb::build_select("t", t, {{"id", "eq"}}), kb::RestError);
}

TEST(Statements, NegatedAndTrileanFiltersAndNarrowedWrites) {
  kb::TableInfo t;
  t.columns = {"id", "fait", "data"};
  t.column_set = {t.columns.begin(), t.columns.end()};
  t.primary_key = {"id"};
  struct Case {
    const char* filter;
    const char* where;
  } cases[] = {
      {"is.true", " where \"fait\" is true"},
      {"is.false", " where \"fait\" is false"},
      {"is.null", " where \"fait\" is null"},
      {"not.is.null", " where not (\"fait\" is null)"},
      {"not.eq.x", " where not (\"fait\" = $1)"},
      {"not.in.(a,b)", " where not (\"fait\" = any($1))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    auto s = kb::build_select("t", t, {{"fait", c.filter}});
    // The added ")" closes the parentheses around the select, which pins the end of the condition:
    // extra text after it would fail the match. The list in not.in travels as the single parameter
    // $1.
    EXPECT_NE(s.sql.find(std::string("from public.\"t\"") + c.where + ")"), std::string::npos) << s.sql;
  }
  auto body = nlohmann::json::parse(R"([{"id":1,"data":{}}])");
  // select narrows what is returned, not what is written: the body supplies id and data, while id
  // and fait come back.
  auto ins = kb::build_insert("t", t, {{"select", "id,fait"}}, body.dump(), body, kb::parse_prefer("return=representation"));
  EXPECT_NE(ins.sql.find("returning public.\"t\".\"id\", public.\"t\".\"fait\")"), std::string::npos) << ins.sql;
  auto del = kb::build_delete("t", t, {{"id", "eq.1"}, {"select", "data"}}, kb::parse_prefer("return=representation"));
  EXPECT_NE(del.sql.find("returning public.\"t\".\"data\")"), std::string::npos) << del.sql;
  // The filter is valid here, so the unknown column in select is what makes the builder throw.
  EXPECT_THROW(kb::build_delete("t", t, {{"id", "eq.1"}, {"select", "nope"}}, kb::parse_prefer("return=representation")),
               kb::RestError);
}

// PostgREST's table of statuses, a row per class it names, with the
// serialization failure a trigger may raise among them.
TEST(Statements, DatabaseRefusalsTakePostgrestsStatus) {
  // Codes of one class can part ways, so a change to a class rule needs its exceptions checked:
  // 23503 gives 409 but 23514 gives 400, and 53100 gives 503 but 53400 gives 500.
  struct Case {
    const char* state;
    // Decides where the code alone is too broad: 21000 is 400 for a missing WHERE and 500 for a
    // subquery, and 22023 is 401 for an unknown role and 400 otherwise.
    const char* message;
    // Changes the result for 42501: 403 for an authenticated caller, 401 for one who is not.
    bool authenticated;
    // A PT code carries its own status in its last three characters, so PT409 gives 409; PT4x9
    // holds no number and gives 500.
    int status;
  } cases[] = {
      {"08006", "", true, 503},        {"09000", "", true, 500},        {"0L000", "", true, 403},
      {"0P000", "", true, 403},        {"23503", "", true, 409},        {"23505", "", true, 409},
      {"23514", "", true, 400},        {"25006", "", true, 405},        {"25001", "", true, 500},
      {"28000", "", true, 403},        {"2D000", "", true, 500},        {"38000", "", true, 500},
      {"39000", "", true, 500},        {"3B000", "", true, 500},        {"40001", "", true, 500},
      {"40P01", "", true, 500},        {"53400", "", true, 500},        {"53100", "", true, 503},
      {"54000", "", true, 500},        {"55P03", "", true, 500},        {"57P01", "", true, 503},
      {"57014", "", true, 500},        {"58000", "", true, 500},        {"F0000", "", true, 500},
      {"HV000", "", true, 500},        {"P0001", "", true, 400},        {"P0002", "", true, 500},
      {"XX000", "", true, 500},        {"42883", "", true, 404},        {"42P01", "", true, 404},
      {"42P17", "", true, 500},        {"42501", "", true, 403},        {"42501", "", false, 401},
      {"42703", "", true, 400},        {"22P02", "", true, 400},        {"PT409", "", true, 409},
      {"PT4x9", "", true, 500},
      {"21000", "DELETE requires a WHERE clause", true, 400},
      {"21000", "more than one row returned by a subquery used as an expression", true, 500},
      {"22023", "role \"inconnu\" does not exist", true, 401},
      {"22023", "invalid value for parameter", true, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + c.message);
    EXPECT_EQ(kb::pg_error_status(c.state, c.message, c.authenticated), c.status);
  }
}

}  // namespace
