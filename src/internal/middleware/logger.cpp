#include "internal/middleware/logger.hpp"

#include <filesystem>

#include "platform/console_sink.hpp"
#include "platform/directories.hpp"

namespace middleware {

logging::Logger Log;

void InitLog() {
  const std::filesystem::path dir = "log";
  const std::filesystem::path file = dir / "app.log";
  // Made here rather than left to the daily writer, so that the text file opens on the very
  // first start too. A failure shows up as the text file's open error below.
  (void)platform::MakeDirectories(dir);
  logging::LoggerOptions options;
  options.text_file = file;
  options.daily_base = file;
  if (auto ec = Log.Configure(options))
    platform::Print("err open " + file.string() + ": " + ec.message() + "\n");
}

}  // namespace middleware
