/*
 * Finds a content type by comparing the end of a file name with a small table, case-sensitively:
 * "app.min.js" gives application/javascript, while "LOGO.PNG" falls back to
 * application/octet-stream.
 */
#include "web/embedded_file.hpp"

namespace web {

std::string_view ContentTypeOf(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "application/javascript"},
      {".json", "application/json; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
  };
  for (const auto& [ext, type] : kTypes)
    if (name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

}  // namespace web
