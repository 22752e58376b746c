// The part of the hosted REST interface that the page uses, turned into one
// SQL statement with every value as a parameter and every name checked
// against the schema and quoted.
#pragma once
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pg.hpp"

namespace kb {

struct RestError : std::runtime_error {
  int status;
  std::string code, details, hint;
  RestError(int st, std::string c, std::string msg, std::string det = {}, std::string hin = {})
      : std::runtime_error(std::move(msg)), status(st), code(std::move(c)), details(std::move(det)),
        hint(std::move(hin)) {}
};

struct TableInfo {
  std::vector<std::string> columns;  // in table order
  std::set<std::string> column_set;
  std::vector<std::string> primary_key;
};

struct FunctionInfo {
  std::vector<std::string> args;  // input argument names
  bool rows = false;               // answers a set or a record: a JSON array
  bool is_void = false;
};

struct Schema {
  std::map<std::string, TableInfo> tables;
  std::multimap<std::string, FunctionInfo> functions;
};

// PostgREST's HTTP status for a refusal of PostgreSQL's, by its SQLSTATE (and,
// for two of them, its message); `authenticated`: the caller is not anonymous.
int pg_error_status(const std::string& sqlstate, const std::string& message, bool authenticated);

// Reads the exposed schema ("public") through a connection.
Schema load_schema(PgConn& c);

using Query = std::vector<std::pair<std::string, std::string>>;  // decoded, in order

struct Statement {
  std::string sql;  // answers one row: the JSON text of the result and a row count
  Params params;
};

struct Prefer {
  bool representation = false;
  bool merge = false;
  bool ignore = false;
};
Prefer parse_prefer(const std::string& header);

Statement build_select(const std::string& table, const TableInfo& t, const Query& q);
Statement build_insert(const std::string& table, const TableInfo& t, const Query& q, const std::string& body,
                       const nlohmann::json& parsed, const Prefer& prefer);
Statement build_update(const std::string& table, const TableInfo& t, const Query& q, const std::string& body,
                       const nlohmann::json& parsed);
// Refused without any filter, as a hosted project does.
Statement build_delete(const std::string& table, const TableInfo& t, const Query& q, const Prefer& prefer);
// `fn` null: unknown to the schema cache; the call is made all the same so
// that PostgreSQL itself says what is missing.
Statement build_rpc(const std::string& name, const FunctionInfo* fn, const nlohmann::json& args);
const FunctionInfo* pick_function(const Schema& s, const std::string& name, const nlohmann::json& args);

}  // namespace kb
