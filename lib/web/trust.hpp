#pragma once
// Who may use a local service that asks no password: requests must name this machine in
// their Host (a page on a rebound DNS name names its own) and, when a list of origins is
// given, come from one of those origins or from the service's own pages. Also the headers
// that keep the service's own pages out of other sites' frames and scripts.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/context.hpp"

namespace web {

// True when the Host value `host` ("name", "name:port", "[v6]:port") names an IP address,
// "localhost" or one of `names`; names compare without regard to ASCII case.
bool HostAllowed(std::string_view host, const std::vector<std::string>& names);

// True when `origin` is the request's own: "http://" or "https://" followed by its Host.
bool SameOrigin(std::string_view origin, const Request& request);

// A list of allowed origins, each exact ("https://www.example.com") or with "*" standing
// for one label ("https://*.example.com", "http://127.0.0.1:*") or, as the last
// character, for all the rest ("chrome-extension://*"). "null" is never allowed.
class OriginList {
 public:
  explicit OriginList(std::vector<std::string> patterns);
  bool Allows(std::string_view origin) const;

 private:
  std::vector<std::string> patterns_;
};

// Why `pattern` cannot be an entry of an OriginList ("scheme://host[:port]", "*" as
// above), empty when it can.
[[nodiscard]] std::string OriginPatternError(std::string_view pattern);

enum class Refused { kHost, kOrigin };

struct GateOptions {
  std::vector<std::string> hosts;  // names allowed besides IP addresses and localhost
  // Absent: every origin passes. Present: only these and the service's own pages; a
  // request without Origin that the browser marks as sent by another site is refused too.
  std::optional<std::vector<std::string>> origins;
  // Writes the refusal; `value` is the refused Host, Origin or Sec-Fetch-Site value.
  std::function<void(Context&, Refused, std::string_view value)> refuse;
};

// Refuses, before any later step runs, a request whose Host or Origin is not allowed.
Handler TrustGate(GateOptions options);

// Sets Content-Security-Policy `policy`, X-Frame-Options DENY and X-Content-Type-Options
// nosniff: for pages the service serves itself.
void ProtectPage(Response& response, std::string_view policy);

}  // namespace web
