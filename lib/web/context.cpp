/*
 * Steps a request through its chain by position and gathers the reply in the shared Response.
 * Write and CommitStatus only record the reply in its fields. The status can change until it is
 * committed, while body text is appended either way.
 */
#include "web/context.hpp"

#include <string>

#include "platform/console_sink.hpp"
#include "web/query.hpp"

namespace web {

// The index moves on before the call, so a nested Next resumes after its caller, and a step that
// returns without calling Next is simply followed by the next one.
void Context::Next() {
  while (index_ < chain_.size()) {
    const Handler* h = chain_[index_++];
    (*h)(*this);
  }
}

void Context::CommitStatus(int status) {
  if (response.committed) return;
  response.status = status;
  response.committed = true;
}

void Context::Write(int status, std::string_view content_type, std::string_view body) {
  if (response.committed) {
    if (status != response.status && !warned_) {
      warned_ = true;
      platform::Print("[WEB-warning] Headers were already written. Wanted to override status code " +
                      std::to_string(response.status) + " with " + std::to_string(status) + "\n");
    }
  } else {
    response.status = status;
  }
  if (response.Header("Content-Type").empty()) response.SetHeader("Content-Type", std::string(content_type));
  response.body.append(body);
  response.written = true;
}

std::optional<std::string> Context::Query(std::string_view key) const {
  return FirstQueryValue(request.query, key);
}

std::shared_ptr<Stream> Context::StartStream() {
  // Null without a factory, so callers must check the result.
  if (!stream_factory) return nullptr;
  response.stream = stream_factory();
  response.written = true;
  return response.stream;
}

std::string Context::ClientIP() const {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
  };
  std::string_view xff = request.Header("X-Forwarded-For");
  if (!xff.empty()) {
    std::string first = trim(xff.substr(0, xff.find(',')));
    // A blank first entry, as in ", b", falls through to X-Real-IP rather than to b.
    if (!first.empty()) return first;
  }
  std::string real = trim(request.Header("X-Real-IP"));
  if (!real.empty()) return real;
  return request.peer;
}

}  // namespace web
