// Request bodies bound into every parameter and stored record the endpoints accept.
// Binding must never crash, and what a bound record writes must bind back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "controllers/params.hpp"
#include "dto/dto.hpp"
#include "json/record.hpp"
#include "models/company_remark.hpp"
#include "models/job_info.hpp"
#include "models/json_obj.hpp"
#include "models/task.hpp"

namespace {

template <class T>
void BindAndRoundTrip(std::string_view body) {
  T first;
  json::BindBody(body, first);  // an error still leaves the fields that did bind
  const std::string written = json::ToJson(first);
  T second;
  const std::string err = json::BindBody(written, second);
  FUZZ_CHECK(err.empty(), written, err);
  const std::string rewritten = json::ToJson(second);
  FUZZ_CHECK(rewritten == written, written, rewritten);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Wall clocks read back the same only in a zone without skipped hours.
  setenv("TZ", "UTC", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  BindAndRoundTrip<controllers::RequestParams>(body);
  BindAndRoundTrip<controllers::Parms>(body);
  BindAndRoundTrip<controllers::IdsObj>(body);
  BindAndRoundTrip<controllers::IdsCompleteObj>(body);
  BindAndRoundTrip<controllers::IdObj>(body);
  BindAndRoundTrip<controllers::DeleteParams>(body);
  BindAndRoundTrip<controllers::UpdateGreetingUrlParams>(body);
  BindAndRoundTrip<controllers::AutoApplySuccessParams>(body);
  BindAndRoundTrip<controllers::Params>(body);
  BindAndRoundTrip<dto::BatchUpdateParam>(body);
  BindAndRoundTrip<dto::MyInfo>(body);
  BindAndRoundTrip<dto::JobInfoSearchParam>(body);
  BindAndRoundTrip<dto::CompanyRemarkSearchParam>(body);
  BindAndRoundTrip<models::JobInfo>(body);
  BindAndRoundTrip<models::CompanyRemark>(body);
  BindAndRoundTrip<models::Task>(body);
  BindAndRoundTrip<models::JsonObj>(body);
  return 0;
}
