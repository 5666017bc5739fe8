#pragma once
// The benchmarks' data: realistic postings as the client collects them (2 KB descriptions,
// a few thousand companies, recruiter-activity texts, some postings that the screening
// rules hit), the user's profile with five exclusion words, fifty company remarks, and
// bulk fills of a database with postings collected over the last 90 days.
#include <cstdint>
#include <string>
#include <vector>

#include "models/company_remark.hpp"
#include "models/job_info.hpp"
#include "orm/database.hpp"

namespace bench {

inline constexpr int kCompanies = 2000;
inline constexpr int kRemarkedCompanies = 50;  // companies 0..49 have a remark
inline constexpr int kBigCompanies = 10;       // companies 0..9 are flagged large
inline constexpr int kFillDays = 90;           // tasks 1..90 are the days 1..90 ago

std::string CompanyName(int i);

// The n-th distinct posting of a data set, as the client posts it: taskId 0 (today's task)
// and no verdict. The same n always gives the same posting.
models::JobInfo MakePosting(uint64_t n);

// The intake request body for a posting, needAiAnalysis false.
std::string IntakeBody(const models::JobInfo& posting);

// The profile document (saved as the client saves it) with five exclusion words.
std::string ProfileJson();
std::vector<models::CompanyRemark> CompanyRemarks();

// Stores the profile, the company remarks and the tasks of the last 90 days through the
// record layer, as the service would have stored them.
void Seed(orm::Database& db);

// Stores postings first..first+count-1 at once, on a connection of its own, as if they had
// been collected over the last 90 days and partly judged. Returns the seconds it took.
double FillPostings(const std::string& path, uint64_t first, uint64_t count);

}  // namespace bench
