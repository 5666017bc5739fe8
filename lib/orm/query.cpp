/*
 * Builds the SQL text and the parameter list of a query side by side and hands both to
 * Database::Run. Calls such as Order and Limit just store state; an operation such as Count or
 * Delete then composes the statement, with WhereSql turning the stored conditions into text
 * through Expand. Parameters must be appended in the order their placeholders appear in the text.
 * RunUpdate and Delete hand a statement whose WHERE clause came out empty to Refuse, which throws
 * before it runs.
 */
#include "orm/query.hpp"

#include "orm/placeholders.hpp"

namespace orm {
namespace {

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// A match inside parentheses or quoted text counts too; that merely adds a redundant pair of
// parentheses in WhereSql.
bool HasTopLevelOr(std::string_view sql) {
  for (size_t i = 0; i + 4 <= sql.size(); ++i) {
    if (sql[i] != ' ' || sql[i + 3] != ' ') continue;
    char o = sql[i + 1], r = sql[i + 2];
    if ((o == 'o' || o == 'O') && (r == 'r' || r == 'R')) return true;
  }
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One condition with its `?`s matched to its arguments; a list argument becomes "?,?,?"
// inside parentheses it already has, or "(?,?,?)" where it has none.
std::string Expand(const std::string& sql, const std::vector<Arg>& args, std::vector<DbValue>& params) {
  std::string out;
  out.reserve(sql.size() + 8);
  size_t next = 0;
  size_t from = 0;
  // The loop condition sets i; from then moves just past that placeholder, a spot outside any
  // quote, as NextPlaceholder requires.
  for (size_t i = 0; (i = NextPlaceholder(sql, from)) != std::string::npos; from = i + 1) {
    out.append(sql, from, i - from);
    if (next >= args.size()) throw DbError("orm: more placeholders than arguments in \"" + sql + "\"");
    const Arg& a = args[next++];
    if (!a.is_list()) {
      out += '?';
      params.push_back(a.value());
      continue;
    }
    // Blanks are skipped on both sides, so "id in ( ? )" counts as already wrapped and "id in ?"
    // gets parentheses of its own.
    size_t back = out.find_last_not_of(" \t\r\n");
    size_t ahead = i + 1;
    while (ahead < sql.size() && IsBlank(sql[ahead])) ++ahead;
    bool wrapped = back != std::string::npos && out[back] == '(' && ahead < sql.size() && sql[ahead] == ')';
    std::string inner;
    if (a.list().empty()) {
      // Written into the text, so no parameter is bound for it. A "not in (NULL)" matches no row
      // either.
      inner = "NULL";
    } else {
      for (size_t k = 0; k < a.list().size(); ++k) inner += k ? ",?" : "?";
      params.insert(params.end(), a.list().begin(), a.list().end());
    }
    out += wrapped ? inner : "(" + inner + ")";
  }
  out.append(sql, from);
  if (next < args.size()) throw DbError("orm: more arguments than placeholders in \"" + sql + "\"");
  return out;
}

// Traces the statement with its error and zero rows before throwing, so a refused update or delete
// still shows up in the trace.
[[noreturn]] void Refuse(const std::string& sql, const std::vector<DbValue>& params, std::source_location loc) {
  static const std::string kWhy = "WHERE conditions required";
  TraceEntry e;
  e.sql = sql;
  e.params = &params;
  e.rows = 0;
  e.error = kWhy;
  e.loc = loc;
  TraceStatement(e);
  throw DbError(kWhy);
}

}  // namespace

Query& Query::Table(std::string name) {
  // Resetting the whole target drops the id and stamp of an earlier Model call, which would
  // otherwise still apply to the new table.
  target_ = Target{};
  target_.table = std::move(name);
  return *this;
}

Query& Query::Order(std::string order) {
  order_ = std::move(order);
  return *this;
}

Query& Query::Offset(int64_t n) {
  offset_ = n;
  return *this;
}

Query& Query::Limit(int64_t n) {
  limit_ = n;
  return *this;
}

Query& Query::Select(std::vector<std::string> columns) {
  select_ = std::move(columns);
  return *this;
}

const std::string& Query::RequireTable() const {
  if (target_.table.empty()) throw DbError("orm: no table given (use Model or Table)");
  return target_.table;
}

std::string Query::WhereSql(std::vector<DbValue>& params, int64_t id) const {
  std::string out;
  auto add = [&](const std::string& cond) {
    out += out.empty() ? " WHERE " : " AND ";
    out += cond;
  };
  // The id goes first in both text and params, keeping the two in step.
  if (id != 0) {
    add("`id` = ?");
    params.push_back(id);
  }
  // AND binds tighter than OR: with an id condition in front, "a = ? or b = ?" left bare would
  // match rows of other ids through b. A lone condition needs no parentheses.
  bool several = conds_.size() + (id != 0 ? 1 : 0) > 1;
  for (const Cond& c : conds_) {
    std::string cond = Expand(c.sql, c.args, params);
    add(several && HasTopLevelOr(cond) ? "(" + cond + ")" : cond);
  }
  return out;
}

std::string Query::SelectSql(const std::string& table, bool first, std::vector<DbValue>& params) const {
  std::string sql = "SELECT ";
  if (select_.empty()) {
    sql += '*';
  } else {
    for (size_t i = 0; i < select_.size(); ++i) {
      if (i) sql += ',';
      // A plain name is quoted; anything else, such as count(*), goes in as written.
      sql += IsIdentifier(select_[i]) ? QuoteIdent(select_[i]) : select_[i];
    }
  }
  sql += " FROM " + QuoteIdent(table);
  sql += WhereSql(params);
  if (first) {
    // The id comes last to break ties, so "created_at desc" becomes "created_at desc,`id`". The
    // stored limit is not consulted here.
    sql += " ORDER BY ";
    if (!order_.empty()) sql += order_ + ",";
    sql += "`id` LIMIT 1";
    if (offset_ > 0) sql += " OFFSET " + std::to_string(offset_);
    return sql;
  }
  if (!order_.empty()) sql += " ORDER BY " + order_;
  if (limit_ >= 0) sql += " LIMIT " + std::to_string(limit_);
  if (offset_ > 0) {
    if (limit_ < 0) sql += " LIMIT -1";  // SQLite takes OFFSET only after a LIMIT
    sql += " OFFSET " + std::to_string(offset_);
  }
  return sql;
}

std::string Query::InsertSql(const std::string& table, const std::vector<std::string>& names) {
  std::string sql = "INSERT INTO " + QuoteIdent(table);
  // Reached when a record has no field but a zero Id; SQLite does not accept an empty column list.
  if (names.empty()) return sql + " DEFAULT VALUES";
  std::string marks;
  sql += " (";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) {
      sql += ',';
      marks += ',';
    }
    sql += QuoteIdent(names[i]);
    marks += '?';
  }
  return sql + ") VALUES (" + marks + ")";
}

std::string Query::UpdateSql(const std::string& table, const std::vector<std::string>& names) {
  std::string sql = "UPDATE " + QuoteIdent(table) + " SET ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) sql += ',';
    sql += QuoteIdent(names[i]) + "=?";
  }
  return sql;
}

int64_t Query::RunUpdate(const std::string& table, const ColumnValues& set, int64_t id, std::source_location loc) {
  std::vector<std::string> names;
  std::vector<DbValue> params;
  for (const auto& [name, value] : set) {
    if (value.is_list()) throw DbError("orm: a list cannot be stored in column " + name);
    names.push_back(name);
    params.push_back(value.value());
  }
  std::string sql = UpdateSql(table, names);
  // Must follow the loop above: the SET placeholders precede those of WHERE, so their values have
  // to come first in params.
  std::string where = WhereSql(params, id);
  sql += where;
  if (where.empty()) Refuse(sql, params, loc);
  return db_->Run(sql, params, nullptr, RunKind::kWrite, loc).rows;
}

int64_t Query::Count(std::source_location loc) {
  std::vector<DbValue> params;
  // No id is passed, so the id of a Model(record) target does not narrow the count.
  std::string sql = "SELECT count(*) FROM " + QuoteIdent(RequireTable()) + WhereSql(params);
  int64_t n = 0;
  db_->Run(sql, params, [&](const Row& r) { n = DbToInt(r.Get(0)); }, RunKind::kRead, loc);
  return n;
}

int64_t Query::Update(std::string column, Arg value, std::source_location loc) {
  ColumnValues set;
  set.emplace_back(std::move(column), std::move(value));
  return Updates(std::move(set), loc);
}

int64_t Query::Updates(ColumnValues columns, std::source_location loc) {
  const std::string& table = RequireTable();
  bool caller_sets_it = false;
  // A caller's own updated_at wins, and the column is not assigned twice.
  for (const auto& c : columns) caller_sets_it |= c.first == "updated_at";
  if (target_.record_type && target_.stamp && !caller_sets_it) {
    // For a Model(record) target, stamp also writes the time into that record, so it is not called
    // when the caller supplies the value.
    if (std::optional<DbValue> now = target_.stamp()) columns.emplace_back("updated_at", Arg(*now));
  }
  return RunUpdate(table, columns, target_.id, loc);
}

int64_t Query::Delete(std::source_location loc) {
  std::vector<DbValue> params;
  std::string sql = "DELETE FROM " + QuoteIdent(RequireTable());
  // With Model(record) the id alone is condition enough; an id of 0 adds none, and the delete is
  // then refused unless Where gave one.
  std::string where = WhereSql(params, target_.id);
  sql += where;
  if (where.empty()) Refuse(sql, params, loc);
  return db_->Run(sql, params, nullptr, RunKind::kWrite, loc).rows;
}

}  // namespace orm
