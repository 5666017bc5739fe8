/*
 * Builds a chain step that adds cross-origin headers according to the Origin header. The method
 * and header lists are prepared once, when the step is made, and copied into it. The step does not
 * call Next: for ordinary requests it sets its headers and returns, and the chain goes on by
 * itself, while a preflight is ended here.
 */
#include "web/cors.hpp"

#include <cctype>
#include <optional>

#include "web/trust.hpp"

namespace web {
namespace {

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}

}  // namespace

Handler Cors(CorsOptions options) {
  std::vector<std::string> methods, headers;
  for (auto m : options.allow_methods) {
    for (char& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    methods.push_back(m);
  }
  for (const auto& h : options.allow_headers) headers.push_back(CanonicalHeaderKey(h));
  std::string allow_methods = Join(methods), allow_headers = Join(headers);
  std::string max_age = std::to_string(options.max_age_seconds);
  bool credentials = options.allow_credentials;
  std::optional<OriginList> listed;
  if (options.allow_origins) listed.emplace(*options.allow_origins);
  return [=](Context& c) {
    // The reply depends on the Origin once only some origins get it.
    if (listed) c.response.SetHeader("Vary", "Origin");
    if (!c.request.HasHeader("Origin")) return;
    std::string_view origin = c.request.Header("Origin");
    if (SameOrigin(origin, c.request)) return;
    // An origin not listed is not refused: the request still reaches the later steps, only without
    // the headers that let a browser's script read the reply.
    if (listed && !listed->Allows(origin)) return;
    const std::string allow_origin = listed ? std::string(origin) : "*";
    if (c.request.method == "OPTIONS") {
      if (credentials) c.response.SetHeader("Access-Control-Allow-Credentials", "true");
      if (!allow_methods.empty()) c.response.SetHeader("Access-Control-Allow-Methods", allow_methods);
      if (!allow_headers.empty()) c.response.SetHeader("Access-Control-Allow-Headers", allow_headers);
      if (options.max_age_seconds > 0) c.response.SetHeader("Access-Control-Max-Age", max_age);
      c.response.SetHeader("Access-Control-Allow-Origin", allow_origin);
      c.response.status = 204;
      c.response.written = true;
      // Keeps the later steps, and so the not-found handler for an OPTIONS without a route, from
      // writing over this reply.
      c.Abort();
      return;
    }
    if (credentials) c.response.SetHeader("Access-Control-Allow-Credentials", "true");
    c.response.SetHeader("Access-Control-Allow-Origin", allow_origin);
  };
}

}  // namespace web
