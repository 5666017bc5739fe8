/*
 * Looks up and sets headers by name without regard to case, and supplies reason phrases and
 * canonical header names. Headers are kept as a plain list, so lookups scan it and the first match
 * wins. The views that Header returns point into the stored strings and hold only until those
 * change.
 */
#include "web/http.hpp"

#include "text/case.hpp"

namespace web {

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::EqualsFold(k, name)) return v;
  return {};
}

// Tells a header sent empty from one that is absent, which Header cannot.
bool Request::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::EqualsFold(k, name)) return true;
  return false;
}

// An existing entry keeps its place and spelling; only its value changes.
void Response::SetHeader(std::string name, std::string value) {
  for (auto& [k, v] : headers)
    if (text::EqualsFold(k, name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string_view Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::EqualsFold(k, name)) return v;
  return {};
}

std::string_view StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = text::LowerAscii(c);
    }
    // In "x-API-key" each hyphen raises the flag for the next letter, giving "X-Api-Key".
    upper = c == '-';
  }
  return out;
}

}  // namespace web
