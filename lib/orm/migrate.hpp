#pragma once
// Creation and upgrade of tables from record descriptions.
//
// A missing table is created by one CREATE TABLE listing every column in field order; an
// existing table keeps its rows and gains each missing column (NULL in the old rows).
// Nothing is dropped, and a column whose declared type differs is left as it is: SQLite
// stores any value in any column, and every read converts to the field's type.
#include <source_location>
#include <string>
#include <vector>

#include "orm/database.hpp"
#include "orm/schema.hpp"

namespace orm {

void MigrateTable(Database& db, const std::string& table, const std::vector<ColumnDef>& columns,
                  std::source_location loc = std::source_location::current());

// Migrates the record types in the order given; the first failure throws DbError and the
// types after it are left alone.
template <Record... T>
void AutoMigrate(Database& db, std::source_location loc = std::source_location::current()) {
  (MigrateTable(db, TableOf<T>(), Columns<T>(), loc), ...);
}

}  // namespace orm
