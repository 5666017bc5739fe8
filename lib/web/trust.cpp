/*
 * Decides from the Host, Origin and Sec-Fetch-Site headers whether a request may go on. The gate
 * checks Host first; only when a list of origins was given does it look at Origin, or at
 * Sec-Fetch-Site when Origin is absent. A refusal lets the caller's callback write the reply and
 * then aborts the chain, while a pass just returns. OriginList takes its patterns unchecked, and
 * OriginPatternError is the separate test for them.
 */
#include "web/trust.hpp"

#include <boost/asio/ip/address_v6.hpp>

#include "text/case.hpp"

namespace web {
namespace {

using text::EqualsFold;
using text::LowerAscii;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ":" and one to five digits.
bool IsPortSuffix(std::string_view s) {
  if (s.size() < 2 || s.size() > 6 || s[0] != ':') return false;
  for (char c : s.substr(1))
    if (!IsDigit(c)) return false;
  return true;
}

// Four decimal numbers 0 to 255 between dots, nothing else ("127.1" and "0x7f.0.0.1" are not).
bool IsIpv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t start = i;
    int value = 0;
    while (i < s.size() && IsDigit(s[i]) && i - start < 3) value = value * 10 + (s[i++] - '0');
    // Reading three digits at most keeps value under 1000. "1234.0.0.1" stops after 123 and then
    // fails for want of a dot.
    if (i == start || value > 255) return false;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  return i == s.size();
}

bool IsIpv6(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(IsDigit(c) || (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f') || c == ':' || c == '.')) return false;
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address_v6(std::string(s), ec);
  return !ec;
}

// A label of an origin: what "*" may stand for when it is not last.
bool EndsLabel(char c) { return c == '.' || c == ':' || c == '/'; }

bool Matches(std::string_view pattern, std::string_view origin) {
  size_t p = 0, o = 0;
  while (p < pattern.size()) {
    if (pattern[p] == '*') {
      if (p + 1 == pattern.size()) return o < origin.size();  // the rest, not nothing
      size_t start = o;
      while (o < origin.size() && !EndsLabel(origin[o])) ++o;
      if (o == start) return false;
      ++p;
      continue;
    }
    if (o >= origin.size() || LowerAscii(pattern[p]) != LowerAscii(origin[o])) return false;
    ++p;
    ++o;
  }
  return o == origin.size();
}

// The callback must not be empty: calling an empty std::function throws, and Abort would not be
// reached.
void Refuse(Context& c, const std::function<void(Context&, Refused, std::string_view)>& refuse, Refused what,
            std::string_view value) {
  refuse(c, what, value);
  c.Abort();
}

}  // namespace

bool HostAllowed(std::string_view host, const std::vector<std::string>& names) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    // For "[::1]:9999" close is 4, so rest is ":9999" and the address is the three characters
    // "::1".
    return (rest.empty() || IsPortSuffix(rest)) && IsIpv6(host.substr(1, close - 1));
  }
  std::string_view name = host;
  // Whatever follows the last colon has to be a port, so "localhost:" is refused.
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!IsPortSuffix(host.substr(colon))) return false;
    name = host.substr(0, colon);
  }
  if (name.empty()) return false;
  if (IsIpv4(name) || EqualsFold(name, "localhost")) return true;
  for (const auto& n : names)
    if (EqualsFold(name, n)) return true;
  return false;
}

bool SameOrigin(std::string_view origin, const Request& request) {
  std::string_view host = request.Header("Host");
  if (host.empty()) return false;
  // Both schemes are tried because Host does not carry one. The length test comes first, which
  // keeps substr within the text.
  for (std::string_view scheme : {"http://", "https://"})
    if (origin.size() == scheme.size() + host.size() && EqualsFold(origin.substr(0, scheme.size()), scheme) &&
        EqualsFold(origin.substr(scheme.size()), host))
      return true;
  return false;
}

OriginList::OriginList(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

bool OriginList::Allows(std::string_view origin) const {
  // Tested before the patterns because a lone "*" would otherwise match it.
  if (EqualsFold(origin, "null")) return false;
  for (const auto& p : patterns_)
    if (Matches(p, origin)) return true;
  return false;
}

std::string OriginPatternError(std::string_view pattern) {
  size_t sep = pattern.find("://");
  if (sep == std::string_view::npos || sep == 0) return "应为 协议://主机[:端口]";
  for (char c : pattern.substr(0, sep))
    if (!(IsDigit(c) || (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'z') || c == '+' || c == '-' || c == '.'))
      return "协议只能含字母、数字和 + - .";
  std::string_view rest = pattern.substr(sep + 3);
  if (rest.empty()) return "缺少主机";
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '/' || c == '?' || c == '#' || c == '@' || c == ' ' || c == '\t' || c == '\\')
      return "来源只有 协议://主机[:端口]，不含路径、查询或用户名";
    // "*" stands for a whole label, so it must stand alone between separators.
    if (c == '*' && ((i > 0 && !EndsLabel(rest[i - 1])) || (i + 1 < rest.size() && !EndsLabel(rest[i + 1]))))
      return "* 只能代表一整段（如 https://*.example.com）";
  }
  return {};
}

Handler TrustGate(GateOptions options) {
  // An empty list differs from an absent one: it leaves only the service's own origin for requests
  // that carry an Origin.
  std::optional<OriginList> origins;
  if (options.origins) origins.emplace(*options.origins);
  return [hosts = std::move(options.hosts), origins = std::move(origins),
          refuse = std::move(options.refuse)](Context& c) {
    // No Host at all (HTTP/1.0) names nothing a page could have chosen.
    std::string_view host = c.request.Header("Host");
    if (!host.empty() && !HostAllowed(host, hosts)) return Refuse(c, refuse, Refused::kHost, host);
    if (!origins) return;
    if (c.request.HasHeader("Origin")) {
      std::string_view origin = c.request.Header("Origin");
      if (SameOrigin(origin, c.request) || origins->Allows(origin)) return;
      return Refuse(c, refuse, Refused::kOrigin, origin);
    }
    // Form posts and images from another page may carry no Origin; the browser still says
    // where they come from.
    std::string_view site = c.request.Header("Sec-Fetch-Site");
    // "same-site" is refused too, since another port or subdomain of the same site is a different
    // origin. A request without this header passes, as do "same-origin" and "none".
    if (EqualsFold(site, "cross-site") || EqualsFold(site, "same-site")) Refuse(c, refuse, Refused::kOrigin, site);
  };
}

void ProtectPage(Response& response, std::string_view policy) {
  response.SetHeader("Content-Security-Policy", std::string(policy));
  response.SetHeader("X-Frame-Options", "DENY");
  response.SetHeader("X-Content-Type-Options", "nosniff");
}

}  // namespace web
