// Timestamps as clients send them in JSON and as the database holds them. Reading must
// never crash, and a time that was read must read back the same from its own forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "timestamp/time.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Wall clocks read back the same only in a zone without skipped hours.
  setenv("TZ", "UTC", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  // A time that is set, so that a refused value must reset it.
  static const timestamp::Time kSet = [] {
    timestamp::Time s;
    FUZZ_CHECK(s.FromDb(orm::DbValue(std::string("2024-05-06 07:08:09.5+08:00"))).empty() && !s.IsZero());
    return s;
  }();

  // The text as the string a client sent, and as a whole JSON value.
  timestamp::Time t = kSet;
  if (t.FromJson(json::Value(text)).empty()) {
    std::string written;
    json::Writer w(written);
    t.ToJson(w);
    json::ParseResult p = json::Parse(written);
    FUZZ_CHECK(p.ok(), written);
    timestamp::Time back;
    FUZZ_CHECK(back.FromJson(p.value).empty(), written);
    // The JSON form has whole seconds: the fraction is all it may lose.
    FUZZ_CHECK(back.String() == t.String() && back.OffsetSeconds() == t.OffsetSeconds(), t.String(), back.String());
    FUZZ_CHECK(back.Unix() == t.Unix(), t.String(), back.String());
  } else {
    FUZZ_CHECK(t.IsZero(), text);  // a refused value leaves the zero time
  }
  json::ParseResult parsed = json::Parse(text);
  t = kSet;
  if (parsed.ok() && !t.FromJson(parsed.value).empty()) FUZZ_CHECK(t.IsZero(), text);

  // The text as a stored column value.
  timestamp::Time stored;
  if (stored.FromDb(orm::DbValue(text)).empty() && !stored.IsZero()) {
    const std::string db = stored.DbText();
    timestamp::Time back;
    FUZZ_CHECK(back.FromDb(orm::DbValue(db)).empty(), db);
    FUZZ_CHECK(back == stored, text, db + " read back as " + back.DbText());
    FUZZ_CHECK(back.String() == stored.String(), stored.String(), back.String());
  }
  return 0;
}
