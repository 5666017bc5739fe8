// Query strings bound into the records of the search and company-information endpoints.
// Binding must never crash, and the pairs a query decodes to must read back the same when
// encoded again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "controllers/params.hpp"
#include "dto/dto.hpp"
#include "json/writer.hpp"
#include "web/binding.hpp"
#include "web/query.hpp"

namespace {

std::string Encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// What a query integer is: one optional sign, then decimal digits, within 64 bits.
std::optional<int64_t> ReferenceInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (negative) return v == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

template <class T>
void Bind(const web::Request& req) {
  T out;
  web::BindQuery(req, out);
  json::ToJson(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  web::Request req;
  req.query.assign(reinterpret_cast<const char*>(data), size);
  Bind<dto::JobInfoSearchParam>(req);
  Bind<dto::CompanyRemarkSearchParam>(req);
  Bind<controllers::Params>(req);

  auto pairs = web::ParseQuery(req.query);
  std::string again;
  for (const auto& [k, v] : pairs) {
    if (!again.empty()) again += '&';
    again += Encode(k) + "=" + Encode(v);
  }
  // A pair with an empty key and value encodes to "=", which is still a pair.
  auto reread = web::ParseQuery(again);
  FUZZ_CHECK(reread == pairs, req.query, again);
  for (const auto& [k, v] : pairs) {
    FUZZ_CHECK(web::ParseInteger(v) == ReferenceInteger(v), v);
    auto first = web::FirstQueryValue(req.query, k);
    FUZZ_CHECK(first.has_value(), req.query, k);
  }
  return 0;
}
