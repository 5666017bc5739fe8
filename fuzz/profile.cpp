// Stored profile documents. Reading one must never crash, and a profile written back reads
// as the same profile.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "dto/dto.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "service/json_obj_service.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json::ParseResult p = json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!p.ok()) return 0;
  const dto::MyInfo info = service::ReadMyInfo(p.value);
  const std::string written = json::ToJson(info);
  json::ParseResult again = json::Parse(written);
  FUZZ_CHECK(again.ok(), written);
  const std::string rewritten = json::ToJson(service::ReadMyInfo(again.value));
  FUZZ_CHECK(rewritten == written, written, rewritten);
  return 0;
}
