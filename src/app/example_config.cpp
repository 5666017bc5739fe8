/*
 * Serves the embedded example text and writes it to a path that is still free, reporting failures
 * as text.
 */
#include "app/example_config.hpp"

#include <filesystem>
#include <fstream>

namespace app {

std::string_view ExampleConfig() { return ExampleFiles().at(0).data; }

std::string WriteExampleConfig(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path + " 已存在，没有改动";
  std::ofstream out(path, std::ios::binary);
  const std::string_view text = ExampleConfig();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so the check below also catches late write errors.
  out.close();
  if (!out) {
    std::filesystem::remove(path, ec);
    return "无法写入 " + path;
  }
  return {};
}

}  // namespace app
