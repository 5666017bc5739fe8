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
// "open database success" on success, and keeps the handle as Db. Failed automatic
// checkpoints are logged as error entries. A file that cannot be
// opened is logged ("failed to connect database" and the reason) and start-up goes on
// with a handle whose every statement fails. Tests pass a file of their own.
std::shared_ptr<orm::Database> Init(const std::string& path = "test.db");

// SQLite's quick check of the whole file at `path`, on a connection of its own that is closed
// afterwards, so its pages leave no memory behind. A damaged file is named in one error
// entry with what is wrong; nothing is changed in it. It reads the whole file (about half a
// second per 400 MB), so the service runs it once it is serving.
void CheckFile(const std::string& path);

// The handle kept by the last Init. Throws std::logic_error before any Init. A handle
// replaced by a later Init stays alive, so references taken earlier remain valid.
orm::Database& Db();

// What the statement trace shows of a text parameter: the profile document is stored as
// text, and the Coze token inside it must never reach the console.
std::string MaskSecrets(std::string_view text);

}  // namespace dao
