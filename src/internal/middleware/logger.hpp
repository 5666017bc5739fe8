#pragma once
// The service's one structured logger, `Log`: the request log and the application log.
//   Log.Info("请求体JSON:", body);
//   Log.Error("AI分析失败:", e);
//   Log.WithFields({{"status_code", 200}, {"client_ip", ip}}).Info("");
// Each entry is a text line on standard output and in log/app.log, and a JSON line in the
// day's file log/app.log.YYYYMMDD.log. Safe to use from any thread; before InitLog has run
// it writes to standard output only, so code that runs early cannot lose or crash on a line.
#include "logging/logger.hpp"

namespace middleware {

extern logging::Logger Log;

// Points Log at the files under the working directory. Prints "err <reason>" on standard
// output and goes on without the text file when that cannot be opened.
void InitLog();

}  // namespace middleware
