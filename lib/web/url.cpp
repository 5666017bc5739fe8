#include "web/url.hpp"

#include <algorithm>

namespace web {

namespace {

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string RedactUrl(std::string_view url) {
  const size_t end = url.find_first_of("?#");
  // An empty query holds nothing: the address stays as written ("…/v3/chat?").
  const bool empty_query =
      end != std::string_view::npos && url[end] == '?' && (end + 1 == url.size() || url[end + 1] == '#');
  const std::string_view kept = url.substr(0, empty_query ? end + 1 : end);
  // The authority follows "scheme://", or starts the text when there is no scheme.
  size_t authority = kept.find("://");
  if (authority == std::string_view::npos || authority == 0 ||
      !std::all_of(kept.begin(), kept.begin() + authority, IsSchemeChar))
    authority = 0;
  else
    authority += 3;
  const size_t path = std::min(kept.find_first_of("/?", authority), kept.size());
  const size_t at = kept.substr(0, path).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(kept);
  return std::string(kept.substr(0, authority)) + std::string(kept.substr(at + 1));
}

}  // namespace web
