#pragma once
// Parameter records of the endpoints that are not stored records themselves.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "models/job_info.hpp"

namespace controllers {

// Body of the intake: the posting's fields at the top level, and the analysis flag.
struct RequestParams : models::JobInfo {
  bool NeedAiAnalysis = false;
};
BOOST_DESCRIBE_STRUCT(RequestParams, (models::JobInfo), (NeedAiAnalysis))

struct Parms {
  std::string Remark;
  int64_t Id = 0;
};
BOOST_DESCRIBE_STRUCT(Parms, (), (Remark, Id))

// Ids with the force flag of batch analysis.
struct IdsObj {
  std::vector<int64_t> Ids;
  bool ForceMatch = false;
};
BOOST_DESCRIBE_STRUCT(IdsObj, (), (Ids, ForceMatch))

// Ids with the AI flag of batchSetAiComplete, sent under the same key as the force flag.
struct IdsCompleteObj {
  std::vector<int64_t> Ids;
  bool Complete = false;
  static std::string_view JsonKey(std::string_view f) { return f == "Complete" ? "forceMatch" : ""; }
};
BOOST_DESCRIBE_STRUCT(IdsCompleteObj, (), (Ids, Complete))

struct IdObj {
  int64_t TaskId = 0;
};
BOOST_DESCRIBE_STRUCT(IdObj, (), (TaskId))

struct DeleteParams {
  int64_t Id = 0;
};
BOOST_DESCRIBE_STRUCT(DeleteParams, (), (Id))

struct UpdateGreetingUrlParams {
  int64_t Id = 0;
  std::string GreetingUrl;
};
BOOST_DESCRIBE_STRUCT(UpdateGreetingUrlParams, (), (Id, GreetingUrl))

struct AutoApplySuccessParams {
  int64_t Id = 0;
  int64_t AutoApply = 0;
};
BOOST_DESCRIBE_STRUCT(AutoApplySuccessParams, (), (Id, AutoApply))

// Query of the company-information request.
struct Params {
  std::string CompanyName;
  bool ForceQuery = false;
  std::string Keywords;
};
BOOST_DESCRIBE_STRUCT(Params, (), (CompanyName, ForceQuery, Keywords))

}  // namespace controllers
