#pragma once
// The service's one database handle, `Db`, on test.db in the working directory. Every
// service reaches the database through it; no other code opens a connection. Each table's
// statements live in the service that owns the table (README, "Where the SQL lives").
#include <memory>
#include <string>
#include <string_view>

#include "orm/orm.hpp"

namespace dao {

// Opens the database file (created if absent), installs the trace redactor, prints
// "open database success" on success, and keeps the handle as Db. A file that opens but
// fails SQLite's quick check is named in one error entry with what is wrong; nothing is
// changed in it. Failed automatic checkpoints are logged as error entries. A file that cannot be
// opened is logged ("failed to connect database" and the reason) and start-up goes on
// with a handle whose every statement fails. Tests pass a file of their own.
std::shared_ptr<orm::Database> Init(const std::string& path = "test.db");

// The handle kept by the last Init. Throws std::logic_error before any Init. A handle
// replaced by a later Init stays alive, so references taken earlier remain valid.
orm::Database& Db();

// What the statement trace shows of a text parameter: the profile document is stored as
// text, and the Coze token inside it must never reach the console.
std::string MaskSecrets(std::string_view text);

}  // namespace dao
