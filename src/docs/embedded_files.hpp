#pragma once
// Files compiled into the binary at build time (the API viewer's static files).
#include <string_view>
#include <vector>

namespace docs {

struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

const std::vector<EmbeddedFile>& ViewerFiles();

}  // namespace docs
