/*
 * Keeps one row per finished AI call and reads the rows back as daily totals or as a page.
 * RecordAiCall in the header times a call and passes its outcome to StoreAiCall on both the return
 * and the throw path. GetSummary and GetPage then query the same table through dao::Db(), and
 * their exceptions reach the caller.
 */
#include "service/ai_call_service.hpp"

#include <algorithm>
#include <map>

#include "dao/dao.hpp"
#include "internal/middleware/logger.hpp"
#include "service/paging.hpp"

namespace service {

namespace {

constexpr int64_t kMaxSummaryDays = 36500;

}  // namespace

void StoreAiCall(const AiCallTag& tag, timestamp::Time sent, std::chrono::steady_clock::duration took,
                 const judge::TokenUsage& usage, bool ok, const std::string& error) {
  models::AiCall call;
  call.CreatedAt = sent;
  call.Service = tag.service;
  call.Purpose = tag.purpose;
  call.JobId = tag.jobId;
  call.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  call.Ok = ok;
  call.Error = error;
  call.TokensIn = usage.in;
  call.TokensOut = usage.out;
  call.TokensTotal = usage.total;
  // RecordAiCall stores a success inside its own try block, so an exception let out here would
  // replace a good reply and be recorded again as a failed call.
  try {
    dao::Db().Create(call);
  } catch (const std::exception& e) {
    middleware::Log.Error("记录AI调用失败:", e.what());
  }
}

std::vector<dto::AiCallDay> aiCallServiceImpl::GetSummary(int64_t days) {
  // Days as the calls' own stored wall clocks name them: the day each call was made on.
  const int back = static_cast<int>(std::clamp<int64_t>(days, 1, kMaxSummaryDays)) - 1;
  // Read once, so both bounds count from the same day: with days = 7 on the 10th, back is 6 and
  // the rows run from the 4th up to, but not including, the 11th.
  const timestamp::Time now = timestamp::Time::Now();
  auto calls = dao::Db()
                   .Model<models::AiCall>()
                   .Where("created_at >= ?", now.AddDays(-back).DateText())
                   .Where("created_at < ?", now.AddDays(1).DateText())
                   .Find<models::AiCall>();
  std::map<std::string, dto::AiCallDay> by_date;  // oldest first
  std::map<std::string, int64_t> ms_by_date;
  for (const models::AiCall& c : calls) {
    const std::string date = c.CreatedAt.DateText();
    dto::AiCallDay& day = by_date[date];
    day.Date = date;
    day.Calls += 1;
    day.Failures += c.Ok ? 0 : 1;
    day.TokensIn += c.TokensIn.value_or(0);
    day.TokensOut += c.TokensOut.value_or(0);
    day.TokensTotal += c.TokensTotal.value_or(0);
    ms_by_date[date] += c.DurationMs;
  }
  std::vector<dto::AiCallDay> out;
  out.reserve(by_date.size());
  for (auto& [date, day] : by_date) {
    // Halves round up: 2 calls taking 5 ms in total give (5 + 1) / 2 = 3. A day is created only
    // along with its first call, so the divisor is at least 1.
    day.MeanMs = (ms_by_date[date] + day.Calls / 2) / day.Calls;
    out.push_back(std::move(day));
  }
  return out;
}

dto::AiCallPage aiCallServiceImpl::GetPage(const dto::AiCallSearchParam& search) {
  dto::AiCallPage page;
  page.Total = dao::Db().Model<models::AiCall>().Count();
  page.List = dao::Db()
                  .Model<models::AiCall>()
                  .Order("created_at desc, id desc")
                  .Offset(PageOffset(search.Page, search.Limit))
                  .Limit(search.Limit)
                  .Find<models::AiCall>();
  return page;
}

}  // namespace service
