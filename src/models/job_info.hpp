#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "orm/schema.hpp"
#include "timestamp/time.hpp"

namespace models {

// One job posting as the client collected it, with the AI verdict and the user's marks.
struct JobInfo {
  int64_t Id = 0;
  int64_t TaskId = 0;         // the collection run it arrived in
  std::string JobNameQuery;   // the search under which the client found it
  std::string JobName;
  std::string JobHref;
  std::string BossName;       // the hiring company, as company remarks name it
  std::string CompanyLocation;
  std::string JobAddressDesc;
  std::string Desc;
  std::string Salary;
  std::string BossActiveTime;
  int64_t Frequent = 0;       // how many times the same job has been collected
  bool AiComplete = false;    // a complete verdict is stored
  bool Suggest = false;
  int64_t SuggestMatch = 0;
  bool Delivered = false;     // applied for (or screened out)
  int64_t AutoApply = 0;      // auto-apply queue state, as the client reports it
  timestamp::Time AutoApplyDate;  // when it entered the auto-apply queue
  std::string GreetingUrl;
  std::string SuggestDesc;
  std::string Remark;
  timestamp::Time CreatedAt;
  timestamp::Time UpdatedAt;

  static constexpr std::string_view kRecordName = "JobInfo";
};
BOOST_DESCRIBE_STRUCT(JobInfo, (),
                      (Id, TaskId, JobNameQuery, JobName, JobHref, BossName, CompanyLocation, JobAddressDesc, Desc,
                       Salary, BossActiveTime, Frequent, AiComplete, Suggest, SuggestMatch, Delivered, AutoApply,
                       AutoApplyDate, GreetingUrl, SuggestDesc, Remark, CreatedAt, UpdatedAt))

}  // namespace models
