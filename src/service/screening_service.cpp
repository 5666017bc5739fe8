/*
 * Keeps the reasons why postings were screened and answers the dashboard's questions about them.
 * Reasons are gathered in memory first, without duplicates, and become rows once the posting has
 * an id. The summary, the per-posting lists and the screened page read those rows back, while the
 * preview ignores them and runs proposed lists over the names of postings already collected. Day
 * windows are half-open ranges of date texts, shared by the summary and the preview.
 */
#include "service/screening_service.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "dao/dao.hpp"
#include "service/job_info_service.hpp"
#include "service/paging.hpp"
#include "service/screening_rules.hpp"

namespace service {

namespace {

// Upper bound for a requested day count; it also keeps the narrowing to int in DayWindow in range.
constexpr int64_t kMaxDays = 36500;
constexpr size_t kExamples = 5;

// The rules in the order the summary lists them within a day.
int RuleOrder(const std::string& rule) {
  // The position in this array is the sort rank, so reordering it reorders the summary.
  static const char* const kOrder[] = {kRuleBlacklist, kRuleActivity, kRuleAnonymous, kRuleExclusion, kRuleInherited};
  for (int i = 0; i < static_cast<int>(std::size(kOrder)); ++i)
    if (rule == kOrder[i]) return i;
  // An unlisted rule ranks after the known ones, here as 5.
  return static_cast<int>(std::size(kOrder));
}

// The window of the last `days` local days, today included, as stored time texts.
std::pair<std::string, std::string> DayWindow(int64_t days) {
  // Clamped before the cast. 7 days step back 6, and 0 or a negative count means today alone.
  const int back = static_cast<int>(std::clamp<int64_t>(days, 1, kMaxDays)) - 1;
  const timestamp::Time now = timestamp::Time::Now();
  // The second text is tomorrow's date and is exclusive. With 7 days on 2024-05-06 the pair is
  // "2024-04-30" and "2024-05-07"; a bare date sorts before the longer time texts of its own day,
  // so both end days are covered whole.
  return {now.AddDays(-back).DateText(), now.AddDays(1).DateText()};
}

// One proposed word or company: how many postings it hits, and the newest few of them.
struct Tally {
  int64_t count = 0;
  std::vector<dto::PreviewExample> examples;
  // Only the first kExamples hits are kept while the count goes on, so the examples are the newest
  // only if postings arrive newest first.
  void Hit(std::string_view job, std::string_view boss) {
    ++count;
    if (examples.size() < kExamples) examples.push_back({std::string(job), std::string(boss)});
  }
};

}  // namespace

void ScreeningReasons::Add(std::string rule, std::string detail) {
  // A linear scan keeps the order of first adding, which StoreReasons carries over into the rows.
  for (const auto& h : hits_)
    if (h.Rule == rule && h.Detail == detail) return;
  models::Screening hit;
  hit.Rule = std::move(rule);
  hit.Detail = std::move(detail);
  hits_.push_back(std::move(hit));
}

void screeningServiceImpl::StoreReasons(int64_t jobId, const timestamp::Time& at, const ScreeningReasons& reasons) {
  // Each row is a copy, because the collected reasons are const and still lack the posting's id
  // and time.
  for (models::Screening row : reasons.hits()) {
    row.JobId = jobId;
    row.CreatedAt = at;
    dao::Db().Create(row);
  }
}

bool screeningServiceImpl::HasReasons(int64_t jobId) {
  return dao::Db().Model<models::Screening>().Where("job_id = ?", jobId).Count() > 0;
}

dto::ScreeningsByJob screeningServiceImpl::GetByJobIds(const std::vector<int64_t>& ids) {
  dto::ScreeningsByJob out;
  // Avoids a query with an empty IN list.
  if (ids.empty()) return out;
  // Ordering by id gives the order of insertion within each posting.
  auto rows = dao::Db().Model<models::Screening>().Where("job_id in (?)", ids).Order("id").Find<models::Screening>();
  for (auto& r : rows) out.byJob[r.JobId].push_back({std::move(r.Rule), std::move(r.Detail), r.CreatedAt});
  return out;
}

std::vector<dto::ScreeningDay> screeningServiceImpl::GetSummary(int64_t days) {
  // Days as the reasons' own stored wall clocks name them, like the postings' own.
  const auto [from, to] = DayWindow(days);
  auto rows = dao::Db()
                  .Model<models::Screening>()
                  .Where("created_at >= ?", from)
                  .Where("created_at < ?", to)
                  .Find<models::Screening>();
  std::map<std::tuple<std::string, int, std::string>, int64_t> counts;  // oldest day first
  // Date texts sort chronologically, then the rank sorts the rules. The name is in the key as well
  // because unlisted rules share one rank and would otherwise be merged.
  for (const auto& r : rows) counts[{r.CreatedAt.DateText(), RuleOrder(r.Rule), r.Rule}] += 1;
  std::vector<dto::ScreeningDay> out;
  out.reserve(counts.size());
  for (const auto& [key, n] : counts) out.push_back({std::get<0>(key), std::get<2>(key), n});
  return out;
}

dto::ScreeningPreview screeningServiceImpl::Preview(const dto::ScreeningPreviewParam& proposed) {
  // Stands in for an absent list. The references below may bind to it, so it has to live as long
  // as they do.
  const std::vector<std::string> none;
  const auto& words = proposed.JobExclusion ? *proposed.JobExclusion : none;
  const auto& companies = proposed.Blacklist ? *proposed.Blacklist : none;
  std::vector<Tally> word_tally(words.size());
  std::vector<Tally> company_tally(companies.size());
  // A company listed twice is two entries; a posting's company is looked up once.
  std::unordered_map<std::string_view, std::vector<size_t>> company_entries;
  // The keys are views into the proposed strings, which must stay unchanged during the scan. For
  // {"A", "B", "A"} the entry "A" holds 0 and 2, so both get the hit.
  for (size_t i = 0; i < companies.size(); ++i) company_entries[companies[i]].push_back(i);

  dto::ScreeningPreview out;
  // Without any word or company nothing can hit, so the scan is skipped and Total keeps its
  // default.
  if (!words.empty() || !companies.empty()) {
    const auto [from, to] = DayWindow(proposed.Days);
    jobInfoServiceImpl{}.ForEachNameCreatedBetween(from, to, [&](std::string_view job, std::string_view boss) {
      bool hit = false;
      for (size_t i = 0; i < words.size(); ++i)
        if (screening::ExcludedBy(job, words[i])) {
          word_tally[i].Hit(job, boss);
          hit = true;
        }
      if (auto it = company_entries.find(boss); it != company_entries.end()) {
        // SameCompany is what intake compares names with; the map only finds the candidates.
        for (size_t i : it->second)
          if (screening::SameCompany(companies[i], boss)) {
            company_tally[i].Hit(job, boss);
            hit = true;
          }
      }
      // Counts a posting once however many entries it hits: one that matches two words adds 1 to
      // each tally but 1 here, so the tallies may sum to more than Total.
      if (hit) ++out.Total;
    });
  }
  // Entries come back in the proposed order, those with no hits included.
  for (size_t i = 0; i < words.size(); ++i)
    out.Words.push_back({words[i], word_tally[i].count, std::move(word_tally[i].examples)});
  for (size_t i = 0; i < companies.size(); ++i)
    out.Companies.push_back({companies[i], company_tally[i].count, std::move(company_tally[i].examples)});
  return out;
}

dto::JobInfoPage screeningServiceImpl::GetScreenedPage(const dto::ScreenedPageParam& page) {
  orm::Database& db = dao::Db();
  dto::JobInfoPage out;
  // DISTINCT because a posting with three reasons is still one posting.
  const auto total = db.Raw("SELECT COUNT(DISTINCT `job_id`) FROM `screenings`");
  if (!total.empty())
    if (auto* n = std::get_if<int64_t>(&total[0][0])) out.Total = *n;
  // Ids grow with every posting stored, so the largest are the newest.
  const int64_t limit = page.Limit < 0 ? -1 : page.Limit;
  std::vector<int64_t> ids;
  // DISTINCT applies before LIMIT, so a page counts postings, not reasons. Page 3 with limit 20
  // skips 40 of them; a negative limit goes in as -1 with offset 0.
  for (const auto& row : db.Raw("SELECT DISTINCT `job_id` FROM `screenings` ORDER BY `job_id` DESC LIMIT ? OFFSET ?",
                                {limit, PageOffset(page.Page, page.Limit)}))
    if (auto* id = std::get_if<int64_t>(&row[0])) ids.push_back(*id);
  out.List = jobInfoServiceImpl{}.GetByIds(ids);
  // Sorted again here so the page order does not depend on how GetByIds returns its rows.
  std::sort(out.List.begin(), out.List.end(), [](const auto& a, const auto& b) { return a.Id > b.Id; });
  return out;
}

void screeningServiceImpl::DeleteByJobIds(const std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  dao::Db().Model<models::Screening>().Where("job_id in (?)", ids).Delete();
}

}  // namespace service
