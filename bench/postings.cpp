/*
 * Generates reproducible job postings from a number and loads them, with a matching profile,
 * company remarks and daily tasks, into a database. A posting number seeds a small generator whose
 * successive draws choose the fields, so adding, removing or moving a draw changes the data that
 * follows it. Seed writes the supporting records through the ORM, while FillPostings inserts
 * postings directly with SQLite for speed. FillPostings needs an existing database with the
 * job_infos table, and its task ids match the tasks that Seed stores.
 */
#include "postings.hpp"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>

#include "json/writer.hpp"
#include "models/json_obj.hpp"
#include "models/task.hpp"
#include "orm/query.hpp"
#include "timestamp/time.hpp"

namespace bench {
namespace {

// A well-mixed hash, so that posting n is the same whoever makes it.
uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The multiplier is odd, so distinct n give distinct starting states, and each draw hashes the
// previous state.
struct Picker {
  uint64_t state;
  explicit Picker(uint64_t n) : state(Mix(n * 0x2545F4914F6CDD1DULL + 12345)) {}
  uint64_t Next() { return state = Mix(state); }
  // Gives 0..n-1; n must be positive, as zero would divide by zero.
  int Pick(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
};

// Order matters: MakePosting takes indexes 0..19 as ordinary titles and 20..23 as excluded ones,
// so a new title also means changing those numbers.
const std::vector<std::string> kTitles = {
    "Go开发工程师",  "Java后端开发", "C++开发工程师", "前端开发工程师", "Python开发",   "测试工程师",
    "运维工程师",    "数据分析师",   "产品经理",      "算法工程师",     "iOS开发",      "Android开发",
    "大数据开发",    "DBA",          "安全工程师",    "技术支持",       "嵌入式开发",   "UI设计师",
    "项目经理",      "架构师",       "Java开发实习生", "售前技术支持（销售方向）", "客服主管", "驻场运维工程师"};
// The words the profile excludes; the last four titles above contain one each.
const std::vector<std::string> kExclusions = {"实习", "销售", "客服", "驻场", "外包"};
const std::vector<std::string> kActive = {"刚刚活跃", "今日活跃", "3日内活跃", "本周活跃", "本月活跃", "半年前活跃"};
const std::vector<std::string> kCities = {"北京·海淀区", "上海·浦东新区", "深圳·南山区", "杭州·西湖区", "成都·高新区"};
const std::vector<std::string> kSentences = {
    "负责公司核心业务系统的设计、开发与维护，保证系统的高可用和高性能。",
    "参与需求分析和技术方案评审，编写高质量的技术文档。",
    "熟悉常用数据结构与算法，具备良好的编码习惯和问题排查能力。",
    "熟悉MySQL、Redis、Kafka等常用中间件，有分布式系统经验者优先。",
    "本科及以上学历，计算机相关专业，三年以上相关工作经验。",
    "具备良好的沟通能力和团队合作精神，能承受一定的工作压力。",
    "五险一金，带薪年假，年度体检，弹性工作时间，定期团建。",
    "有大型互联网项目经验者优先，有开源项目贡献者优先。",
    "Experience with Linux, Docker and Kubernetes is a plus. ",
    "负责线上问题的定位与处理，持续优化系统性能与稳定性。",
};
// A minimum in UTF-8 bytes, not characters; whole sentences are appended until it is reached, so a
// description can run over by part of a sentence.
constexpr size_t kDescBytes = 2048;

int PickCompany(Picker& p) {
  // A third of the postings come from companies the user has a remark on.
  return p.Chance(30) ? p.Pick(kRemarkedCompanies) : kRemarkedCompanies + p.Pick(kCompanies - kRemarkedCompanies);
}

}  // namespace

std::string CompanyName(int i) {
  // The first such index is 96, past the remarked companies 0..49; the number in the name keeps
  // these employers distinct.
  if (i % 97 == 96) return "某互联网公司" + std::to_string(i);  // anonymous employers
  return "星河" + std::to_string(i) + "号科技有限公司";
}

models::JobInfo MakePosting(uint64_t n) {
  Picker p(n);
  models::JobInfo j;
  j.JobNameQuery = "后端";
  // Titles that the exclusion words hit are rarer than the rest.
  int title = p.Chance(8) ? 20 + p.Pick(4) : p.Pick(20);
  j.JobName = kTitles[static_cast<size_t>(title)];
  // Hashes n directly instead of drawing from p, so the link does not shift the later fields.
  j.JobHref = "https://www.zhipin.com/job_detail/" + std::to_string(Mix(n) % 100000000000ULL) + ".html";
  j.BossName = CompanyName(PickCompany(p));
  j.CompanyLocation = kCities[static_cast<size_t>(p.Pick(static_cast<int>(kCities.size())))];
  j.JobAddressDesc = j.CompanyLocation + "科技园" + std::to_string(1 + p.Pick(30)) + "号楼";
  // Starting with n keeps descriptions distinct even if the same sentences are drawn.
  j.Desc = "职位编号" + std::to_string(n) + "。";
  while (j.Desc.size() < kDescBytes) j.Desc += kSentences[static_cast<size_t>(p.Pick(static_cast<int>(kSentences.size())))];
  // The low end is 15..34 and the high end 35..54, so the range cannot be inverted.
  j.Salary = std::to_string(15 + p.Pick(20)) + "-" + std::to_string(35 + p.Pick(20)) + "K";
  j.BossActiveTime = kActive[static_cast<size_t>(p.Pick(static_cast<int>(kActive.size())))];
  return j;
}

// taskId and needAiAnalysis are constants here, whatever the posting holds.
std::string IntakeBody(const models::JobInfo& j) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("taskId");
  w.Int(0);
  w.Key("jobNameQuery");
  w.String(j.JobNameQuery);
  w.Key("jobName");
  w.String(j.JobName);
  w.Key("jobHref");
  w.String(j.JobHref);
  w.Key("bossName");
  w.String(j.BossName);
  w.Key("companyLocation");
  w.String(j.CompanyLocation);
  w.Key("jobAddressDesc");
  w.String(j.JobAddressDesc);
  w.Key("desc");
  w.String(j.Desc);
  w.Key("salary");
  w.String(j.Salary);
  w.Key("bossActiveTime");
  w.String(j.BossActiveTime);
  w.Key("needAiAnalysis");
  w.Bool(false);
  w.EndObject();
  return out;
}

std::string ProfileJson() {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("basicInfo");
  w.String("五年后端开发经验，熟悉Go与C++，做过高并发交易系统。");
  w.Key("limitInfo");
  w.String("只考虑深圳或远程，月薪30K以上，不接受外包。");
  w.Key("greeting");
  w.String("您好，我对这个职位很感兴趣，期待与您沟通。");
  w.Key("autoAiAnalysis");
  w.Bool(false);
  w.Key("bossUrl");
  w.String("https://www.zhipin.com/web/geek/job");
  w.Key("autoCollectWaitTime");
  w.Int(5);
  w.Key("cozeToken");
  w.String("");
  // Written from kExclusions, so the profile stays in step with the titles meant to be hit; the
  // last word, 外包, occurs in no title.
  w.Key("jobExclusion");
  w.BeginArray();
  for (const auto& word : kExclusions) w.String(word);
  w.EndArray();
  w.EndObject();
  return out;
}

std::vector<models::CompanyRemark> CompanyRemarks() {
  std::vector<models::CompanyRemark> out;
  for (int i = 0; i < kRemarkedCompanies; ++i) {
    models::CompanyRemark r;
    r.CompanyName = CompanyName(i);
    r.IsBigCompany = i < kBigCompanies;
    r.Visible = true;
    // Blocks 9, 19, 29, 39 and 49. Company 9 is thus both large and blocked, and since 9 % 4 is 1
    // its remark is 加班多.
    r.Block = i % 10 == 9;  // a few blacklisted
    r.Remark = i % 4 == 0 ? "外包" : (i % 4 == 1 ? "加班多" : "");
    out.push_back(r);
  }
  return out;
}

void Seed(orm::Database& db) {
  models::JsonObj profile;
  profile.Key = "myInfo";
  profile.Data = ProfileJson();
  db.Create(profile);
  for (auto r : CompanyRemarks()) db.Create(r);
  // Read once so that all the tasks count back from the same instant.
  const timestamp::Time now = timestamp::Time::Now();
  for (int d = 1; d <= kFillDays; ++d) {
    models::Task t;
    // The id is set to the age in days because FillPostings computes task_id the same way.
    t.Id = d;
    t.CreatedAt = now.AddDays(-d);
    t.UpdatedAt = t.CreatedAt;
    t.Name = t.CreatedAt.DateText();
    t.TotalNum = 1000;
    db.Create(t);
  }
}

double FillPostings(const std::string& path, uint64_t first, uint64_t count) {
  auto t0 = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  // A finished INSERT steps to SQLITE_DONE, so that code must pass as success too.
  auto check = [&](int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
      throw std::runtime_error(std::string("fill: ") + sqlite3_errmsg(db));
  };
  // Without SQLITE_OPEN_CREATE a wrong path fails here instead of producing an empty database.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, and it still has to be closed.
    sqlite3_close(db);
    throw std::runtime_error("fill: cannot open " + path);
  }
  sqlite3_busy_timeout(db, 5000);
  // The journal mode cannot be switched inside a transaction, so BEGIN comes last. One transaction
  // around the loop avoids a synced commit for each row.
  check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; BEGIN", nullptr, nullptr, nullptr));
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO `job_infos` (`task_id`,`job_name_query`,`job_name`,`job_href`,`boss_name`,"
                           "`company_location`,`job_address_desc`,`desc`,`salary`,`boss_active_time`,`frequent`,"
                           "`ai_complete`,`suggest`,`suggest_match`,`delivered`,`auto_apply`,`auto_apply_date`,"
                           "`greeting_url`,`suggest_desc`,`remark`,`created_at`,`updated_at`)"
                           " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &st, nullptr));
  const timestamp::Time now = timestamp::Time::Now();
  auto text = [&](int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes; literals such as the empty remark arrive as
    // temporary strings that are gone before the step.
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  };
  for (uint64_t n = first; n < first + count; ++n) {
    models::JobInfo j = MakePosting(n);
    // A separate generator for the verdict fields leaves the posting exactly as MakePosting(n)
    // gives it.
    Picker p(n ^ 0xfeedULL);
    // Ages run from 86400 to 7858799 seconds, and whole-day division turns them into tasks 1..90;
    // an age of 200000 gives task 2. Without the hour subtracted the top would still be day 90,
    // but closer to day 91.
    int age = p.Pick(kFillDays * 86400 - 3600) + 86400;  // collected on one of the last 90 days
    const std::string created = now.AddSeconds(-age).DbText();
    bool judged = p.Chance(60);
    // Only judged postings can be suggested: 35% of the 60%, about 21% of all.
    bool suggest = judged && p.Chance(35);
    sqlite3_bind_int64(st, 1, age / 86400);
    text(2, j.JobNameQuery);
    text(3, j.JobName);
    text(4, j.JobHref);
    text(5, j.BossName);
    text(6, j.CompanyLocation);
    text(7, j.JobAddressDesc);
    text(8, j.Desc);
    text(9, j.Salary);
    text(10, j.BossActiveTime);
    sqlite3_bind_int64(st, 11, 1 + p.Pick(3));
    sqlite3_bind_int64(st, 12, judged);
    sqlite3_bind_int64(st, 13, suggest);
    sqlite3_bind_int64(st, 14, judged ? p.Pick(101) : 0);
    sqlite3_bind_int64(st, 15, p.Chance(25));
    sqlite3_bind_int64(st, 16, 0);
    sqlite3_bind_null(st, 17);
    text(18, "");
    text(19, judged ? "技能与经验基本匹配，薪资范围符合期望。" : "");
    text(20, "");
    text(21, created);
    text(22, created);
    check(sqlite3_step(st));
    // The statement must be reset before its parameters can be bound again for the next row.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  // The checkpoint has to follow COMMIT; it moves the rows into the main file and empties the log,
  // and its time counts in the result.
  check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr));
  sqlite3_close(db);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench
