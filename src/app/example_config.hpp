#pragma once
// The shipped config.example.yml, compiled into the binary at build time, so that the
// config.yml the program writes is always the text shipped beside it.
#include <string>
#include <string_view>
#include <vector>

#include "web/embedded_file.hpp"

namespace app {

// The table of the one embedded file (written by tools/embed_files).
const std::vector<web::EmbeddedFile>& ExampleFiles();

// The text of config.example.yml.
std::string_view ExampleConfig();

// Writes the example to `path` unless a file is already there. Returns the error text
// (also when the file exists), empty on success.
[[nodiscard]] std::string WriteExampleConfig(const std::string& path);

}  // namespace app
