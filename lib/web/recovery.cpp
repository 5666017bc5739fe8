/*
 * Runs the rest of the chain inside a try block, so that an exception from a later step becomes a
 * report on the stream and a 500 reply.
 */
#include "web/recovery.hpp"

#include <exception>
#include <string>

#include "platform/console_sink.hpp"
#include "platform/stack_trace.hpp"

namespace web {

Handler LastResortRecovery(std::ostream& err) {
  // The handler keeps a reference, so the stream must outlive it.
  return [&err](Context& c) {
    try {
      c.Next();
    } catch (const std::exception& e) {
      platform::Write(err, "[Recovery] panic recovered:\n" + std::string(e.what()) + "\n" + platform::StackTrace(4096));
      c.response.status = 500;
      c.response.body.clear();
      c.response.written = true;
      c.Abort();
    } catch (...) {
      platform::Write(err, "[Recovery] panic recovered: unknown failure\n" + platform::StackTrace(4096));
      c.response.status = 500;
      c.response.body.clear();
      c.response.written = true;
      c.Abort();
    }
  };
}

}  // namespace web
