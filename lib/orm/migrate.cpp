/*
 * Looks the table up in sqlite_master, then either creates it whole or compares its existing
 * columns with the wanted ones and adds those it lacks.
 */
#include "orm/migrate.hpp"

#include "orm/naming.hpp"

namespace orm {

void MigrateTable(Database& db, const std::string& table, const std::vector<ColumnDef>& columns,
                  std::source_location loc) {
  auto found = db.Raw("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?", {table}, loc);
  bool exists = !found.empty() && !found[0].empty() && DbToInt(found[0][0]) > 0;
  if (!exists) {
    std::string sql = "CREATE TABLE " + QuoteIdent(table) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) sql += ',';
      sql += QuoteIdent(columns[i].name) + " " + columns[i].type;
    }
    sql += ")";
    db.Exec(sql, {}, loc);
    return;
  }
  std::vector<std::string> have;
  // Field 1 of a table_info row is the column's name.
  for (const auto& row : db.Raw("PRAGMA table_info(" + QuoteIdent(table) + ")", {}, loc))
    if (row.size() > 1)
      if (auto* name = std::get_if<std::string>(&row[1])) have.push_back(*name);
  for (const ColumnDef& c : columns) {
    bool present = false;
    // SQLite ignores ASCII case in column names, so an exact comparison could ask for a column
    // that exists and fail as a duplicate.
    for (const std::string& h : have) present |= EqualsFold(h, c.name);
    if (!present) db.Exec("ALTER TABLE " + QuoteIdent(table) + " ADD COLUMN " + QuoteIdent(c.name) + " " + c.type, {}, loc);
  }
}

}  // namespace orm
