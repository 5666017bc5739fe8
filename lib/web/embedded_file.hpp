#pragma once
// Files compiled into a program at build time (tools/embed_files writes the tables) and the
// content type each is served with.
#include <string_view>

namespace web {

struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

// The content type for a file name, by its extension.
std::string_view ContentTypeOf(std::string_view name);

}  // namespace web
