#pragma once
// Queries and record operations over a Database.
//
//   db->Model<JobInfo>().Where("id in (?)", ids).Update("delivered", true);   // + updated_at
//   db->Table("job_infos").Where("id in (?)", ids).Update("ai_complete", 1);  // bare table
//   JobInfo j; bool found = db->Where("id = ?", id).First(j);
//   auto page = db->Where("job_name like ?", "%go%").Order("created_at desc")
//                   .Offset(20).Limit(10).Find<JobInfo>();
//
// Conditions are joined by AND in the order added; each `?` takes the next argument. A
// std::vector argument expands to a list: "id in (?)" with {1,2,3} runs "id in (?,?,?)",
// and an empty list runs "id in (NULL)", which no row meets. Offset applies when greater
// than 0, Limit when 0 or more. Operations "for the record type" (Model) refresh
// updated_at on update; operations on a bare Table never touch it.
//
// Every operation runs one statement (Save may run two), traced with the caller's source
// location, and throws DbError on any failure. "No row" is not a failure: First returns
// false and leaves its target alone, Find returns an empty list. Updates and deletes
// without any condition are refused.
//
// A Query is a plain value used by one thread; build it step by step when conditions
// depend on the request:  orm::Query q = db->Table("job_infos"); if (...) q.Where(...);
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "orm/database.hpp"
#include "orm/schema.hpp"
#include "orm/trace.hpp"

namespace orm {

// One argument of a condition or an update: a value, or a list for "in (?)".
class Arg {
 public:
  template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, Arg>)
  Arg(const V& v) {  // NOLINT: implicit on purpose, so calls read like SQL
    if constexpr (requires { typename V::value_type; v.begin(); } && !std::is_convertible_v<const V&, std::string_view>) {
      list_.emplace();
      for (const auto& e : v) list_->push_back(ToDbValue(e));
    } else {
      value_ = ToDbValue(v);
    }
  }
  bool is_list() const { return list_.has_value(); }
  const DbValue& value() const { return value_; }
  const std::vector<DbValue>& list() const { return *list_; }

 private:
  DbValue value_;
  std::optional<std::vector<DbValue>> list_;
};

using ColumnValues = std::vector<std::pair<std::string, Arg>>;

class Query {
 public:
  explicit Query(Database& db) : db_(&db) {}

  // ---- building ----
  template <Record T>
  Query& Model() {
    target_.table = TableOf<T>();
    target_.record_type = true;
    target_.id = 0;
    target_.stamp = nullptr;
    if (HasTimestamp<T>("UpdatedAt"))
      target_.stamp = [] {
        T scratch{};
        return StampTime(scratch, "UpdatedAt", false);
      };
    return *this;
  }
  // For the record type and this record: a non-zero id is a condition of updates and
  // deletes, and a refreshed updated_at is written back into it.
  template <Record T>
  Query& Model(T& record) {
    Model<T>();
    target_.id = RecordId(record);
    if (HasTimestamp<T>("UpdatedAt")) target_.stamp = [&record] { return StampTime(record, "UpdatedAt", false); };
    return *this;
  }
  Query& Table(std::string name);
  template <class... A>
  Query& Where(std::string condition, const A&... args) {
    conds_.push_back({std::move(condition), {Arg(args)...}});
    return *this;
  }
  Query& Order(std::string order);
  Query& Offset(int64_t n);
  Query& Limit(int64_t n);  // negative: no limit
  Query& Select(std::vector<std::string> columns);

  // ---- reading ----
  // The first row under the conditions, ordered by the caller's order then by id.
  template <Record T>
  bool First(T& out, std::source_location loc = std::source_location::current()) {
    std::vector<DbValue> params;
    std::string sql = SelectSql(TableFor<T>(), /*first=*/true, params);
    RecordReader<T> reader;
    std::optional<T> got;
    db_->Run(sql, params, [&](const Row& r) { got = reader.Read(r); }, RunKind::kFirst, loc);
    if (!got) return false;
    out = std::move(*got);
    return true;
  }
  template <Record T>
  std::vector<T> Find(std::source_location loc = std::source_location::current()) {
    std::vector<DbValue> params;
    std::string sql = SelectSql(TableFor<T>(), /*first=*/false, params);
    RecordReader<T> reader;
    std::vector<T> out;
    db_->Run(sql, params, [&](const Row& r) { out.push_back(reader.Read(r)); }, RunKind::kRead, loc);
    return out;
  }
  // Number of rows under the conditions (order, offset and limit do not apply).
  int64_t Count(std::source_location loc = std::source_location::current());
  // One column of every row under the conditions.
  template <class V>
  std::vector<V> Pluck(std::string column, std::source_location loc = std::source_location::current()) {
    select_ = {std::move(column)};
    std::vector<DbValue> params;
    std::string sql = SelectSql(RequireTable(), /*first=*/false, params);
    std::vector<V> out;
    db_->Run(
        sql, params,
        [&](const Row& r) {
          V v{};
          FieldFromDb(r.Get(0), v);
          out.push_back(std::move(v));
        },
        RunKind::kRead, loc);
    return out;
  }

  // ---- writing ----
  // INSERT of every column (id too when it is not 0); zero CreatedAt/UpdatedAt are stamped
  // first; the new id is written back.
  template <Record T>
  void Create(T& rec, std::source_location loc = std::source_location::current()) {
    StampInsert(rec);
    bool with_id = RecordId(rec) != 0;
    std::vector<std::string> names;
    std::vector<DbValue> params;
    const auto& cols = Columns<T>();
    ForEachField(rec, [&](size_t i, std::string_view field, const auto& v) {
      if (field == "Id" && !with_id) return;
      names.push_back(cols[i].name);
      params.push_back(FieldToDb(v));
    });
    Outcome o = db_->Run(InsertSql(TableFor<T>(), names), params, nullptr, RunKind::kWrite, loc);
    if (!with_id) SetRecordId(rec, o.last_insert_id);
  }
  // Id 0: Create. Otherwise UPDATE of every column (zeros included) of the row with that
  // id, updated_at now; when no row has that id, the record is inserted with it.
  template <Record T>
  void Save(T& rec, std::source_location loc = std::source_location::current()) {
    int64_t id = RecordId(rec);
    if (id == 0) return Create(rec, loc);
    StampTime(rec, "UpdatedAt", false);
    std::vector<DbValue> values;
    const auto& cols = Columns<T>();
    std::vector<std::string> names;
    ForEachField(rec, [&](size_t i, std::string_view field, const auto& v) {
      if (field == "Id") return;
      names.push_back(cols[i].name);
      values.push_back(FieldToDb(v));
    });
    std::vector<DbValue> params = values;
    params.push_back(id);
    std::string sql = UpdateSql(TableFor<T>(), names) + " WHERE `id` = ?";
    if (db_->Run(sql, params, nullptr, RunKind::kWrite, loc).rows == 0) Create(rec, loc);
  }
  // UPDATE of the record's non-zero fields plus updated_at (written back), under the
  // record's own non-zero id and the conditions. Nothing to set runs nothing.
  template <Record T>
  int64_t Updates(T& rec, std::source_location loc = std::source_location::current()) {
    std::optional<DbValue> stamp = StampTime(rec, "UpdatedAt", false);
    ColumnValues set;
    const auto& cols = Columns<T>();
    ForEachField(rec, [&](size_t i, std::string_view field, const auto& v) {
      if (field == "Id" || (stamp && field == "UpdatedAt") || IsZero(v)) return;
      set.emplace_back(cols[i].name, Arg(FieldToDb(v)));
    });
    if (stamp) set.emplace_back("updated_at", Arg(*stamp));
    if (set.empty()) return 0;
    return RunUpdate(TableFor<T>(), set, RecordId(rec), loc);
  }
  // UPDATE of exactly these columns, plus updated_at when issued for a record type.
  int64_t Update(std::string column, Arg value, std::source_location loc = std::source_location::current());
  int64_t Updates(ColumnValues columns, std::source_location loc = std::source_location::current());
  // DELETE under the conditions; refused without any.
  int64_t Delete(std::source_location loc = std::source_location::current());
  template <Record T>
  int64_t Delete(std::source_location loc = std::source_location::current()) {
    if (target_.table.empty()) Model<T>();
    return Delete(loc);
  }

  // The conditions as a WHERE clause (" WHERE ...", or "" without any), their values
  // appended to `params`; `id`, when not 0, is one more condition in front.
  std::string WhereSql(std::vector<DbValue>& params, int64_t id = 0) const;

 private:
  struct Cond {
    std::string sql;
    std::vector<Arg> args;
  };
  struct Target {
    std::string table;
    bool record_type = false;
    int64_t id = 0;                                  // Model(record): its non-zero id
    std::function<std::optional<DbValue>()> stamp;  // refreshes updated_at; empty without one
  };

  template <Record T>
  const std::string& TableFor() const {
    return target_.table.empty() ? TableOf<T>() : target_.table;
  }
  const std::string& RequireTable() const;
  std::string SelectSql(const std::string& table, bool first, std::vector<DbValue>& params) const;
  static std::string InsertSql(const std::string& table, const std::vector<std::string>& names);
  static std::string UpdateSql(const std::string& table, const std::vector<std::string>& names);
  int64_t RunUpdate(const std::string& table, const ColumnValues& set, int64_t id, std::source_location loc);

  Database* db_;
  Target target_;
  std::vector<Cond> conds_;
  std::string order_;
  std::vector<std::string> select_;
  int64_t offset_ = 0;
  int64_t limit_ = -1;
};

// ---- Database shortcuts ----

template <class T>
Query Database::Model() {
  Query q(*this);
  q.Model<T>();
  return q;
}
template <class T>
Query Database::Model(T& record) {
  Query q(*this);
  q.Model(record);
  return q;
}
inline Query Database::Table(std::string name) {
  Query q(*this);
  q.Table(std::move(name));
  return q;
}
template <class... A>
Query Database::Where(std::string condition, const A&... args) {
  Query q(*this);
  q.Where(std::move(condition), args...);
  return q;
}
template <class T>
void Database::Create(T& record, std::source_location loc) {
  Query(*this).Create(record, loc);
}
template <class T>
void Database::Save(T& record, std::source_location loc) {
  Query(*this).Save(record, loc);
}

}  // namespace orm
