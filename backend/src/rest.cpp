/*
 * Turns table and function requests into one SQL statement each, and PostgreSQL's error codes into
 * HTTP statuses. load_schema reads the catalogue, and the table builders check every column name
 * from a query or a body against it before quoting that name into the text. Values travel as
 * numbered parameters; limit, offset and the words after `is` are inlined once checked. The
 * builders run nothing themselves: they return a Statement whose single row holds the answer as
 * JSON text (or null) and a count. Anything they cannot accept leaves as a RestError before the
 * database is asked.
 */
#include "rest.hpp"

#include <algorithm>
#include <string_view>

namespace kb {

namespace {

// where_clause takes every other key of the query for a column filter, so a new option must be
// added here or it fails as an unknown column. A column bearing one of these names cannot be
// filtered on.
const std::set<std::string> kReserved = {"select", "order", "limit", "offset", "on_conflict", "columns"};

// Naming the schema outright keeps the result independent of the connection's search_path.
// Function names go through here as well as tables.
std::string qualified(const std::string& table) { return "public." + quote_ident(table); }

// A malformed query is the caller's fault, hence always 400; `details` carries the narrower reason
// when there is one.
RestError parse_error(const std::string& msg, const std::string& details = {}) {
  return RestError(400, "PGRST100", msg, details);
}

// Uses PostgreSQL's own code for an undefined column, so a caller sees the same code whether the
// refusal comes from here or from the database.
void check_column(const std::string& table, const TableInfo& t, const std::string& col) {
  if (!t.column_set.count(col))
    throw RestError(400, "42703", "column " + table + "." + col + " does not exist");
}

// Empty pieces are kept: "a,,b" gives three and an empty string gives one. The result therefore
// has at least one element, which order_clause relies on when it reads parts[0].
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// At most nine digits, so the largest accepted number is 999999999 and std::stoi cannot overflow
// an int. An empty string, a sign or a space is refused.
bool all_digits(const std::string& s) {
  return !s.empty() && s.size() < 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The list of an `in.(a,b,"c,d")` filter as a PostgreSQL array literal, so
// that the statement has one parameter whatever the number of values (and
// stays one prepared statement). Double quotes keep commas and parentheses
// inside a value, a backslash keeps the next character.
std::string array_literal(const std::string& filter, const std::string& operand) {
  // The length test also guards the substr below: a lone "(" would otherwise make size() - 2 wrap
  // around.
  if (operand.size() < 2 || operand.front() != '(' || operand.back() != ')')
    throw parse_error("failed to parse filter (" + filter + ")", "in. needs a list in parentheses");
  std::string body = operand.substr(1, operand.size() - 2);
  std::vector<std::string> values;
  std::string cur;
  // was_quoted outlives the closing quote until the next comma, so that text stuck to a quoted
  // value, as in "a"b, is refused instead of being joined to it.
  bool quoted = false, was_quoted = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (quoted) {
      if (c == '\\' && i + 1 < body.size()) cur += body[++i];
      else if (c == '"') quoted = false;
      else cur += c;
    } else if (c == '"') {
      // A quote may only open a value: a"b" is an error, and so is a second quoted part before the
      // comma.
      if (!cur.empty() || was_quoted) throw parse_error("failed to parse filter (" + filter + ")");
      quoted = was_quoted = true;
    } else if (c == ',') {
      values.push_back(cur);
      cur.clear();
      was_quoted = false;
    } else {
      if (was_quoted) throw parse_error("failed to parse filter (" + filter + ")");
      cur += c;
    }
  }
  if (quoted) throw parse_error("failed to parse filter (" + filter + ")", "unterminated quote");
  // The loop stores a value only on reaching a comma, so the last one is added here. An empty body
  // means an empty list, which becomes {} and matches no row, whereas ("") is a list of one empty
  // string.
  if (!body.empty()) values.push_back(cur);
  std::string out = "{";
  // Each element is quoted, so a value spelled NULL stays text and commas or braces stay literal.
  // For example (a,"b,c") comes out as {"a","b,c"}.
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += i ? ",\"" : "\"";
    for (char c : values[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// "col=op.value" filters, joined with "and"; `prefix` qualifies the columns.
std::string where_clause(const std::string& table, const TableInfo& t, const Query& q, Params& params,
                         const std::string& prefix) {
  // Only these fixed spellings reach the SQL as operators; the caller's own text is used for the
  // lookup alone.
  static const std::map<std::string, std::string> ops = {
      {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
  std::string out;
  for (const auto& [key, value] : q) {
    if (kReserved.count(key)) continue;
    check_column(table, t, key);
    // `not.` negates whichever operator follows it
    bool negated = value.rfind("not.", 0) == 0;
    // Only the first dot after the operator separates, so the operand may hold dots: "eq.1.5"
    // compares with 1.5. For "not.eq.5" the search starts at 4, past the negation, and gives "eq"
    // and "5".
    auto dot = value.find('.', negated ? 4 : 0);
    if (dot == std::string::npos) throw parse_error("failed to parse filter (" + value + ")");
    std::string op = value.substr(negated ? 4 : 0, dot - (negated ? 4 : 0)), operand = value.substr(dot + 1);
    std::string cond;
    if (auto it = ops.find(op); it != ops.end()) {
      // Push first, then number: the placeholder is the new size of params. A caller that has
      // already stored a parameter, as build_update does with the body, gets its filters numbered
      // from $2.
      params.push_back(operand);
      cond = prefix + quote_ident(key) + " " + it->second + " $" + std::to_string(params.size());
    } else if (op == "in") {
      params.push_back(array_literal(value, operand));
      cond = prefix + quote_ident(key) + " = any($" + std::to_string(params.size()) + ")";
    } else if (op == "is") {
      // `is` takes a keyword, which cannot be a parameter, so the word goes into the text and must
      // be one of these four.
      std::string lower = operand;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (lower != "null" && lower != "true" && lower != "false" && lower != "unknown")
        throw parse_error("failed to parse filter (" + value + ")");
      cond = prefix + quote_ident(key) + " is " + lower;
    } else {
      throw parse_error("failed to parse filter (" + value + ")", "unknown operator " + op);
    }
    // A null column stays unmatched under negation too: not (null = 5) is null, not true.
    if (negated) cond = "not (" + cond + ")";
    out += (out.empty() ? " where " : " and ") + cond;
  }
  return out;
}

// The columns of `select=`; `prefix` qualifies them (a write's returning
// clause names the table's own columns, not those of its values).
std::string column_list(const std::string& table, const TableInfo& t, const std::string& select,
                        const std::string& prefix = {}) {
  if (select.empty() || select == "*") return prefix + "*";
  std::string out;
  for (const auto& c : split(select, ',')) {
    if (c == "*") {
      out += (out.empty() ? "" : ", ") + prefix + "*";
      continue;
    }
    // An empty name or one with these characters, such as a:b or t(c), is reported as a select
    // that cannot be parsed, not as a missing column.
    if (c.empty() || c.find_first_of("():!.") != std::string::npos)
      throw parse_error("failed to parse select parameter (" + select + ")");
    check_column(table, t, c);
    out += (out.empty() ? "" : ", ") + prefix + quote_ident(c);
  }
  return out;
}

// For example "a.desc.nullslast,b" gives: order by "a" desc nulls last, "b".
std::string order_clause(const std::string& table, const TableInfo& t, const std::string& order) {
  if (order.empty()) return "";
  std::string out;
  for (const auto& term : split(order, ',')) {
    // col[.asc|.desc][.nullsfirst|.nullslast], in that order
    auto parts = split(term, '.');
    if (parts[0].empty() || parts.size() > 3) throw parse_error("failed to parse order (" + order + ")");
    check_column(table, t, parts[0]);
    std::string piece = quote_ident(parts[0]);
    // i moves only past a part that was recognised. Anything left over is unknown or out of order:
    // "a.nullsfirst.desc" stops at 2 of 3 parts and is refused below.
    std::size_t i = 1;
    if (i < parts.size() && (parts[i] == "asc" || parts[i] == "desc")) piece += " " + parts[i++];
    if (i < parts.size() && parts[i] == "nullsfirst") piece += " nulls first", ++i;
    else if (i < parts.size() && parts[i] == "nullslast") piece += " nulls last", ++i;
    if (i != parts.size()) throw parse_error("failed to parse order (" + order + ")");
    out += (out.empty() ? " order by " : ", ") + piece;
  }
  return out;
}

// When a key is repeated the last one counts. A missing key and an empty value look the same to
// callers, which treat both as not given.
std::string last_value(const Query& q, const std::string& key) {
  std::string v;
  for (const auto& [k, val] : q)
    if (k == key) v = val;
  return v;
}

// json_agg over no rows is null, so coalesce turns it into an empty array. `inner` may also be a
// write with a returning clause, since PostgreSQL allows one in a top-level with.
std::string wrap_rows(const std::string& inner) {
  return "with _w as (" + inner + ") select coalesce(json_agg(_w), '[]')::text, count(*) from _w";
}

// Without return=representation nothing is read back: the written rows stay in
// the database, only their count comes out (a whole snapshot row is megabytes).
// `select=` narrows what comes back, as it does for a read.
std::string wrap_written(const std::string& table, const TableInfo& t, const Query& q, const std::string& sql,
                         bool representation) {
  if (!representation) return "with _w as (" + sql + " returning 1) select null::text, count(*) from _w";
  return wrap_rows(sql + " returning " + column_list(table, t, last_value(q, "select"), qualified(table) + "."));
}

}  // namespace

// The order of the tests matters: an exact code must come before its class, as 25006 before 25,
// 53400 before 53, 57P01 before 57 and P0001 before P0. A code that matches nothing, such as 22P02
// for bad input text, ends as 400.
int pg_error_status(const std::string& state, const std::string& message, bool authenticated) {
  auto starts = [&](const char* prefix) { return state.rfind(prefix, 0) == 0; };
  auto ends = [&](std::string_view tail) {
    // The size test comes first because the subtraction would wrap on a message shorter than the
    // tail.
    return message.size() >= tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (starts("08")) return 503;                          // connection
  if (starts("09")) return 500;                          // triggered action
  if (starts("0L") || starts("0P")) return 403;          // invalid grantor, invalid role
  if (state == "23503" || state == "23505") return 409;  // foreign key, uniqueness
  if (state == "25006") return 405;                      // read-only transaction
  if (state == "21000") return ends("requires a WHERE clause") ? 400 : 500;  // safe updates, else a function's fault
  if (state == "22023") return message.rfind("role", 0) == 0 && ends("does not exist") ? 401 : 400;  // the token's role
  if (starts("25") || starts("2D") || starts("38") || starts("39") || starts("3B")) return 500;  // transaction, routines
  if (starts("28")) return 403;                          // authorisation
  if (starts("40")) return 500;                          // transaction rollback, serialization failure included
  if (state == "53400") return 500;                      // configuration limit
  if (starts("53")) return 503;                          // insufficient resources
  if (starts("54") || starts("55")) return 500;          // too complex, object not ready
  if (state == "57P01") return 503;                      // server shutting down
  if (starts("57") || starts("58") || starts("F0") || starts("HV")) return 500;
  if (state == "P0001") return 400;                      // a plain raise
  if (starts("P0") || starts("XX")) return 500;          // PL/pgSQL, internal
  if (state == "42883" || state == "42P01") return 404;  // undefined function or table
  if (state == "42P17") return 500;                      // infinite recursion
  // The same refusal means "sign in" to an anonymous caller and "not allowed" to a known one.
  if (state == "42501") return authenticated ? 403 : 401;
  if (starts("PT")) {
    // raise sqlstate 'PT409' chooses the status itself
    std::string digits = state.substr(2);
    // PT409 gives 409; a tail that is not three digits, as in PTABC, gives 500.
    return all_digits(digits) && digits.size() == 3 ? std::stoi(digits) : 500;
  }
  return 400;
}

// A snapshot: tables, columns or functions changed later are unknown to the builders until this
// runs again.
Schema load_schema(PgConn& c) {
  Schema s;
  auto cols = c.exec(
      "select c.relname, a.attname from pg_class c "
      "join pg_namespace n on n.oid = c.relnamespace "
      "join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped "
      "where n.nspname = 'public' and c.relkind in ('r', 'v', 'm', 'p', 'f') order by c.relname, a.attnum");
  for (int i = 0; i < cols.rows(); ++i) {
    auto& t = s.tables[cols.text(i, 0)];
    t.columns.push_back(cols.text(i, 1));
    t.column_set.insert(cols.text(i, 1));
  }
  auto pks = c.exec(
      "select c.relname, a.attname from pg_index i "
      "join pg_class c on c.oid = i.indrelid join pg_namespace n on n.oid = c.relnamespace "
      "join pg_attribute a on a.attrelid = c.oid and a.attnum = any(i.indkey) "
      "where i.indisprimary and n.nspname = 'public' order by c.relname, array_position(i.indkey, a.attnum)");
  // Views have no primary key index, so their list stays empty; build_insert then needs
  // on_conflict to resolve duplicates.
  for (int i = 0; i < pks.rows(); ++i) s.tables[pks.text(i, 0)].primary_key.push_back(pks.text(i, 1));
  // Only arguments a caller can pass are kept: in, inout and variadic. proargmodes is null when
  // all are plain inputs, hence the array filled with 'i'.
  auto fns = c.exec(
      "select p.proname, "
      "  case when p.proargnames is null then '' else coalesce((select string_agg(a.n, ',' order by a.o) "
      "     from unnest(p.proargnames, coalesce(p.proargmodes::text[], "
      "       array_fill('i'::text, array[cardinality(p.proargnames)]))) "
      "     with ordinality as a(n, m, o) where a.m in ('i', 'b', 'v')), '') end, "
      "  p.proretset or t.typtype = 'c' or t.typname = 'record', t.typname = 'void' "
      "from pg_proc p join pg_namespace n on n.oid = p.pronamespace join pg_type t on t.oid = p.prorettype "
      "where n.nspname = 'public' and p.prokind = 'f' and t.typname <> 'trigger'");
  for (int i = 0; i < fns.rows(); ++i) {
    FunctionInfo f;
    auto names = fns.text(i, 1);
    // split would turn an empty string into one argument with an empty name.
    if (!names.empty()) f.args = split(names, ',');
    f.rows = fns.text(i, 2) == "t";
    f.is_void = fns.text(i, 3) == "t";
    s.functions.emplace(fns.text(i, 0), std::move(f));
  }
  return s;
}

// Unknown preferences are ignored. If both resolutions are given, build_insert follows merge.
Prefer parse_prefer(const std::string& header) {
  Prefer p;
  for (auto part : split(header, ',')) {
    part.erase(std::remove(part.begin(), part.end(), ' '), part.end());
    if (part == "return=representation") p.representation = true;
    else if (part == "resolution=merge-duplicates") p.merge = true;
    else if (part == "resolution=ignore-duplicates") p.ignore = true;
  }
  return p;
}

Statement build_select(const std::string& table, const TableInfo& t, const Query& q) {
  Statement s;
  std::string cols = column_list(table, t, last_value(q, "select"));
  std::string sql = "select " + cols + " from " + qualified(table) + where_clause(table, t, q, s.params, "") +
                    order_clause(table, t, last_value(q, "order"));
  if (auto lim = last_value(q, "limit"); !lim.empty()) {
    if (!all_digits(lim)) throw parse_error("failed to parse limit (" + lim + ")");
    sql += " limit " + lim;
  }
  if (auto off = last_value(q, "offset"); !off.empty()) {
    if (!all_digits(off)) throw parse_error("failed to parse offset (" + off + ")");
    sql += " offset " + off;
  }
  // The limit sits inside the wrapped query, so the count is that of the rows returned, not of all
  // that match.
  s.sql = wrap_rows(sql);
  return s;
}

// `body` must be the text that `parsed` was read from: the keys come from one, the values from the
// other. All rows travel in a single parameter, so their number does not change the SQL.
Statement build_insert(const std::string& table, const TableInfo& t, const Query& q, const std::string& body,
                       const nlohmann::json& parsed, const Prefer& prefer) {
  if (!parsed.is_object() && !parsed.is_array())
    throw RestError(400, "PGRST102", "Empty or invalid json");
  std::vector<std::string> cols;
  std::set<std::string> seen;
  // Gathers the union of the keys in order of first appearance. A row lacking one of them gets
  // null there, not the column's default: [{"a":1},{"b":2}] inserts (1, null) and (null, 2).
  auto collect = [&](const nlohmann::json& row) {
    if (!row.is_object()) throw RestError(400, "PGRST102", "All object keys must match");
    for (const auto& [k, v] : row.items()) {
      if (seen.count(k)) continue;
      if (!t.column_set.count(k))
        throw RestError(400, "PGRST204", "Could not find the '" + k + "' column of '" + table + "' in the schema cache");
      seen.insert(k);
      cols.push_back(k);
    }
  };
  std::size_t count = 1;
  if (parsed.is_array()) {
    for (const auto& row : parsed) collect(row);
    count = parsed.size();
  } else {
    collect(parsed);
  }
  Statement s;
  std::string sql;
  // No keys at all: {} or [{}] inserts one row of defaults, while an empty array or several empty
  // objects are refused.
  if (cols.empty()) {
    if (count != 1) throw RestError(400, "PGRST102", "All object keys must match");
    sql = "insert into " + qualified(table) + " default values";
  } else {
    std::string list;
    for (const auto& c : cols) list += (list.empty() ? "" : ", ") + quote_ident(c);
    // json_populate_recordset expects an array, so a lone object is wrapped in one.
    s.params.push_back(parsed.is_array() ? body : "[" + body + "]");
    sql = "insert into " + qualified(table) + " (" + list + ") select " + list +
          " from json_populate_recordset(null::" + qualified(table) + ", $1::json)";
  }
  if (prefer.merge || prefer.ignore) {
    std::vector<std::string> target;
    if (auto oc = last_value(q, "on_conflict"); !oc.empty()) {
      for (const auto& c : split(oc, ',')) {
        check_column(table, t, c);
        target.push_back(c);
      }
    } else {
      target = t.primary_key;
    }
    // Without a target the insert stays plain, and a duplicate fails with 23505, which
    // pg_error_status answers as 409.
    if (!target.empty()) {
      std::string tlist;
      for (const auto& c : target) tlist += (tlist.empty() ? "" : ", ") + quote_ident(c);
      std::string sets;
      // Conflict columns are left out of the update. With columns id and name and target id, only
      // name is set; if every column is in the target, nothing is left to set and the clause
      // becomes "do nothing", whose skipped rows are neither returned nor counted.
      if (prefer.merge)
        for (const auto& c : cols)
          if (std::find(target.begin(), target.end(), c) == target.end())
            sets += (sets.empty() ? "" : ", ") + quote_ident(c) + " = excluded." + quote_ident(c);
      sql += " on conflict (" + tlist + ") " + (sets.empty() ? "do nothing" : "do update set " + sets);
    }
  }
  s.sql = wrap_written(table, t, q, sql, prefer.representation);
  return s;
}

Statement build_delete(const std::string& table, const TableInfo& t, const Query& q, const Prefer& prefer) {
  Statement s;
  // Reserved keys add no condition, so a query holding only `select` still counts as having no
  // filter.
  std::string where = where_clause(table, t, q, s.params, "");
  // A hosted project refuses a deletion without a filter (its API role loads
  // pg-safeupdate); the same words here, before the database.
  if (where.empty()) throw RestError(400, "21000", "DELETE requires a WHERE clause");
  s.sql = wrap_written(table, t, q, "delete from " + qualified(table) + where, prefer.representation);
  return s;
}

Statement build_update(const std::string& table, const TableInfo& t, const Query& q, const std::string& body,
                       const nlohmann::json& parsed) {
  if (!parsed.is_object()) throw RestError(400, "PGRST102", "Empty or invalid json");
  Statement s;
  // The body must be pushed before where_clause runs, because the SQL below refers to it as $1.
  s.params.push_back(body);
  std::string sets;
  for (const auto& [k, v] : parsed.items()) {
    if (!t.column_set.count(k))
      throw RestError(400, "PGRST204", "Could not find the '" + k + "' column of '" + table + "' in the schema cache");
    sets += (sets.empty() ? "" : ", ") + quote_ident(k) + " = _v." + quote_ident(k);
  }
  // _v has the same column names as the table, so an unqualified filter column would be ambiguous.
  std::string where = where_clause(table, t, q, s.params, qualified(table) + ".");
  if (sets.empty()) {
    // nothing to change: answer the rows that would have been changed
    s.params.erase(s.params.begin());
    s.sql = wrap_rows("select " + column_list(table, t, last_value(q, "select")) + " from " + qualified(table) +
                      where_clause(table, t, q, s.params, ""));
    return s;
  }
  // Only keys present in the body are assigned: an absent key leaves its column alone, while an
  // explicit null writes null. The row type in json_populate_record gives each value its column's
  // type.
  s.sql = wrap_rows("update " + qualified(table) + " set " + sets +
                    " from (select * from json_populate_record(null::" + qualified(table) + ", $1::json)) as _v" +
                    where + " returning " + column_list(table, t, last_value(q, "select"), qualified(table) + "."));
  return s;
}

// The first overload that knows every given name wins; arguments left out are not checked, as they
// may have defaults. The pointer leads into `s` and lasts only as long as that entry does. Null
// means no overload fits.
const FunctionInfo* pick_function(const Schema& s, const std::string& name, const nlohmann::json& args) {
  auto [b, e] = s.functions.equal_range(name);
  for (auto it = b; it != e; ++it) {
    const auto& f = it->second;
    bool fits = true;
    for (const auto& [k, v] : args.items())
      if (std::find(f.args.begin(), f.args.end(), k) == f.args.end()) fits = false;
    if (fits) return &f;
  }
  return nullptr;
}

// `fn` only decides the shape of the result; the server itself resolves the overload from the
// named arguments. A null `fn` is handled as a function returning a single value.
Statement build_rpc(const std::string& name, const FunctionInfo* fn, const nlohmann::json& args) {
  if (!args.is_object()) throw RestError(400, "PGRST102", "Empty or invalid json");
  Statement s;
  std::string call = qualified(name) + "(";
  bool first = true;
  for (const auto& [k, v] : args.items()) {
    // Strings go without their JSON quotes, other values as JSON text: 5 becomes "5" and {"a":1}
    // keeps its braces. A JSON null becomes an SQL null, not the word.
    if (v.is_null()) s.params.push_back(std::nullopt);
    else if (v.is_string()) s.params.push_back(v.get<std::string>());
    else s.params.push_back(v.dump());
    call += (first ? "" : ", ") + quote_ident(k) + " => $" + std::to_string(s.params.size());
    first = false;
  }
  call += ")";
  // Rows are aggregated and counted, a void function answers null with count 0, and a single value
  // is answered as bare JSON, not in an array, with count 1.
  if (fn && fn->rows) s.sql = wrap_rows("select * from " + call);
  else if (fn && fn->is_void) s.sql = "select null::text, 0 from (select " + call + ") as _v";
  else s.sql = "select to_json(" + call + ")::text, 1";
  return s;
}

}  // namespace kb
