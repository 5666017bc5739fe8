// The job search on a database of realistic size: the service's GetJobInfoPage beside the
// same two statements (count and page) run directly through SQLite on the same file, with
// the indexes the migration creates, and the same search without them (as before they
// existed); with --explore, also what other candidate indexes would change for the search
// and cost each insert. Also the auto-apply queue, with and without the indexes.
//
// The statement trace stays on, as in the product, and writes to standard output: run with
// standard output sent to a file. Results, the summary and the figures go to standard error.
//   build-bench/bench/bench_search [--explore] > out.txt
//
// Indexes are dropped or created only in the benchmark's own temporary database.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dao/dao.hpp"
#include "figure.hpp"
#include "dto/dto.hpp"
#include "models/company_remark.hpp"
#include "models/job_info.hpp"
#include "models/models.hpp"
#include "service/job_info_service.hpp"
#include "service_fixture.hpp"
#include "timestamp/time.hpp"

namespace {

constexpr int kPostings = 100000;
constexpr int kCompanies = 50;
constexpr int kBigCompanies = 10;  // companies 0..9 are flagged large
constexpr int kRowsPerInsert = 100;
constexpr size_t kDescBytes = 2048;
constexpr int64_t kPageLimit = 20;
constexpr size_t kQueued = 10;  // postings waiting in the auto-apply queue

std::string CompanyName(int i) { return "星河" + std::to_string(i) + "号科技有限公司"; }

// The filters the client uses most: a part of the job name, not applied for, suggested
// with a good match, large companies only; first page of 20.
dto::JobInfoSearchParam CommonSearch() {
  dto::JobInfoSearchParam s;
  s.JobName = "开发";
  s.Delivered = "false";
  s.Suggest = "true";
  s.AiComplete = "true";
  s.SuggestMatch = 60;
  s.IsBigCompany = "true";
  s.Page = 1;
  s.Limit = kPageLimit;
  return s;
}

// ---- the data set ----

const std::vector<std::string> kTitles = {
    "Go开发工程师",   "Java后端开发", "C++开发工程师", "前端开发工程师", "Python开发", "测试工程师",
    "运维工程师",     "数据分析师",   "产品经理",      "算法工程师",     "iOS开发",    "Android开发",
    "大数据开发",     "DBA",          "安全工程师",    "技术支持",       "嵌入式开发", "UI设计师",
    "项目经理",       "架构师"};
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

struct Filler {
  std::mt19937 rng{20240501};
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng); }

  std::string Desc(int i) {
    std::string d = "职位编号" + std::to_string(i) + "。";
    while (d.size() < kDescBytes) d += kSentences[Pick(static_cast<int>(kSentences.size()))];
    return d;
  }
};

void FillRemarks(orm::Database& db) {
  for (int i = 0; i < kCompanies; ++i) {
    models::CompanyRemark r;
    r.CompanyName = CompanyName(i);
    r.IsBigCompany = i < kBigCompanies;
    r.Visible = i % 3 != 2;  // some only cache fetched information
    r.Block = i == 49;
    r.Remark = i % 4 == 0 ? "外包" : "";
    db.Create(r);
  }
}

void FillPostings(orm::Database& db) {
  static const char* kColumns =
      "INSERT INTO `job_infos` (`task_id`,`job_name_query`,`job_name`,`job_href`,`boss_name`,`company_location`,"
      "`job_address_desc`,`desc`,`salary`,`boss_active_time`,`frequent`,`ai_complete`,`suggest`,`suggest_match`,"
      "`delivered`,`auto_apply`,`auto_apply_date`,`greeting_url`,`suggest_desc`,`remark`,`created_at`,`updated_at`)"
      " VALUES ";
  const std::string row = "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  Filler f;
  const timestamp::Time now = timestamp::Time::Now();
  db.Transaction([&] {
    for (int start = 0; start < kPostings; start += kRowsPerInsert) {
      std::string sql = kColumns;
      std::vector<orm::DbValue> params;
      for (int i = start; i < start + kRowsPerInsert; ++i) {
        if (i > start) sql += ',';
        sql += row;
        const int age = f.Pick(90 * 86400);  // collected over the last 90 days
        const std::string created = now.AddSeconds(-age).DbText();
        const bool judged = f.Chance(0.6);
        const bool suggest = judged && f.Chance(0.35);
        const std::string& title = kTitles[f.Pick(static_cast<int>(kTitles.size()))];
        params.insert(params.end(),
                      {int64_t{1 + age / 86400}, std::string("后端"), title,
                       "https://www.zhipin.com/job_detail/" + std::to_string(i) + ".html", CompanyName(f.Pick(kCompanies)),
                       kCities[f.Pick(static_cast<int>(kCities.size()))], std::string("园区大厦A座"), f.Desc(i),
                       std::to_string(15 + f.Pick(20)) + "-" + std::to_string(35 + f.Pick(20)) + "K",
                       kActive[f.Pick(static_cast<int>(kActive.size()))], int64_t{1 + f.Pick(5)}, int64_t{judged},
                       int64_t{suggest}, int64_t{judged ? f.Pick(101) : 0}, int64_t{f.Chance(0.2)}, int64_t{0},
                       orm::DbValue{}, std::string(), std::string(judged ? "技能与经验基本匹配" : ""), std::string(),
                       created, created});
      }
      db.Exec(sql, params);
    }
  });
  if (db.open_connections() != 1) throw std::runtime_error("the fill did not run on one connection");
  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// ---- the same two statements, straight through SQLite ----

class Direct {
 public:
  explicit Direct(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("open: " + std::string(sqlite3_errmsg(db_)));
    sqlite3_busy_timeout(db_, 5000);
    std::string in = "?";
    for (int i = 1; i < kBigCompanies; ++i) in += ",?";
    const std::string where = " WHERE job_name like ? AND delivered = ? AND suggest = ? AND suggest_match > ? AND "
                              "boss_name IN (" + in + ") AND ai_complete = ?";
    count_sql_ = "SELECT count(*) FROM `job_infos`" + where;
    list_sql_ = "SELECT * FROM `job_infos`" + where + " ORDER BY created_at desc LIMIT " + std::to_string(kPageLimit);
  }
  ~Direct() { sqlite3_close(db_); }

  int64_t Count() {
    int64_t n = 0;
    Run(count_sql_, [&](sqlite3_stmt* st) { n = sqlite3_column_int64(st, 0); });
    return n;
  }
  // Every column of each row, copied out as the record layer does.
  std::vector<int64_t> List() {
    std::vector<int64_t> ids;
    std::vector<std::string> texts;
    Run(list_sql_, [&](sqlite3_stmt* st) {
      ids.push_back(sqlite3_column_int64(st, 0));
      for (int c = 1, n = sqlite3_column_count(st); c < n; ++c) {
        if (sqlite3_column_type(st, c) == SQLITE_TEXT)
          texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, c)), sqlite3_column_bytes(st, c));
        else
          benchmark::DoNotOptimize(sqlite3_column_int64(st, c));
      }
    });
    benchmark::DoNotOptimize(texts.data());
    return ids;
  }
  std::string Plan(bool list) {
    // A plan alone does not reload a schema another connection changed; a read does.
    Count();
    std::string out;
    Run("EXPLAIN QUERY PLAN " + (list ? list_sql_ : count_sql_), [&](sqlite3_stmt* st) {
      out += "    ";
      out += reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
      out += '\n';
    });
    return out;
  }

 private:
  template <class F>
  void Run(const std::string& sql, F on_row) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error("prepare: " + std::string(sqlite3_errmsg(db_)));
    int i = 1;
    sqlite3_bind_text(st, i++, "%开发%", -1, SQLITE_TRANSIENT);
    if (sqlite3_bind_parameter_count(st) > 1) {
      sqlite3_bind_int64(st, i++, 0);
      sqlite3_bind_int64(st, i++, 1);
      sqlite3_bind_int64(st, i++, 60);
      for (int b = 0; b < kBigCompanies; ++b) sqlite3_bind_text(st, i++, CompanyName(b).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, i++, 1);
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) on_row(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error("step: " + std::string(sqlite3_errmsg(db_)));
  }

  sqlite3* db_ = nullptr;
  std::string count_sql_, list_sql_;
};

Direct* g_direct = nullptr;

// ---- the measured operations ----

void BM_Service(benchmark::State& state) {
  service::jobInfoServiceImpl jobs;
  const dto::JobInfoSearchParam search = CommonSearch();
  for (auto _ : state) {
    dto::JobInfoPage page = jobs.GetJobInfoPage(search);
    benchmark::DoNotOptimize(page.List.data());
  }
}

void BM_Direct(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(g_direct->Count());
    benchmark::DoNotOptimize(g_direct->List().data());
  }
}

// The two statements apart, to see which one an index helps.
void BM_DirectCount(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_direct->Count());
}
void BM_DirectList(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_direct->List().data());
}

// The auto-apply queue the client polls: a few postings queued among all the others.
void BM_AutoApplyList(benchmark::State& state) {
  service::jobInfoServiceImpl jobs;
  for (auto _ : state) {
    auto queue = jobs.GetAutoApplyList();
    if (queue.size() != kQueued) state.SkipWithError("the queue lost postings");
    benchmark::DoNotOptimize(queue.data());
  }
}

// One posting stored the way intake stores it: one INSERT in its own transaction.
void BM_Insert(benchmark::State& state) {
  Filler f;
  int i = kPostings;
  for (auto _ : state) {
    models::JobInfo j;
    j.TaskId = 1;
    j.JobName = "Go开发工程师";
    j.BossName = CompanyName(f.Pick(kCompanies));
    j.Desc = f.Desc(++i);
    j.BossActiveTime = "刚刚活跃";
    j.Frequent = 1;
    j.Delivered = true;  // keeps the search results unchanged
    dao::Db().Create(j);
  }
}

// Keeps the median of each benchmark (wall time, ms) beside the normal console table.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.aggregate_name == "median") {
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
        cpu_medians[r.run_name.function_name] = r.GetAdjustedCPUTime();
      }
  }
  std::map<std::string, double> medians;
  std::map<std::string, double> cpu_medians;  // this thread's CPU time
};

// Runs the benchmarks of one phase; `all` adds the two statements apart.
void RunPhase(const std::string& phase, MedianReporter& reporter, bool all, int repetitions) {
  benchmark::ClearRegisteredBenchmarks();
  std::vector<std::pair<const char*, void (*)(benchmark::State&)>> chosen = {
      {"service", &BM_Service}, {"direct", &BM_Direct}, {"insert", &BM_Insert}, {"auto_apply", &BM_AutoApplyList}};
  if (all) chosen.insert(chosen.end(), {{"direct_count", &BM_DirectCount}, {"direct_list", &BM_DirectList}});
  for (auto [name, fn] : chosen)
    benchmark::RegisterBenchmark((std::string(name) + "/" + phase).c_str(), fn)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->UseRealTime();
  std::cerr << "\n== " << phase << "\n  count plan:\n"
            << g_direct->Plan(false) << "  list plan:\n"
            << g_direct->Plan(true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
}

double TimedMs(orm::Database& db, const std::string& sql) {
  auto t0 = std::chrono::steady_clock::now();
  db.Exec(sql);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Repetitions of the compared benchmarks run interleaved, so that neither side alone
  // pays for a cold cache or a busy moment of the machine; a flag given on the command
  // line still wins.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
  bool explore = false;
  for (int i = 1; i < args_count; ++i) {
    if (std::string(args[static_cast<size_t>(i)]) == "--explore") {
      explore = true;
    } else {
      std::cerr << "usage: bench_search [--explore] [benchmark flags] > out.txt\n";
      return 2;
    }
  }
  const auto dir = std::filesystem::temp_directory_path() / ("kesa-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "test.db").string();
  int status = 0;
  try {
    auto db = dao::Init(path);
    bench::Migrate(*db);
    auto t0 = std::chrono::steady_clock::now();
    FillRemarks(*db);
    FillPostings(*db);
    std::cerr << "filled " << kPostings << " postings in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s, file "
              << std::filesystem::file_size(path) / (1024 * 1024) << " MiB\n";

    Direct direct(path);
    g_direct = &direct;
    // The reference must do the service's work: same total, same page.
    dto::JobInfoPage page = service::jobInfoServiceImpl{}.GetJobInfoPage(CommonSearch());
    std::vector<int64_t> service_ids;
    for (const auto& j : page.List) service_ids.push_back(j.Id);
    const int64_t total = direct.Count();
    if (page.Total != total || service_ids != direct.List())
      throw std::runtime_error("the direct statements do not return the service's page");
    std::cerr << "the common search matches " << total << " postings; page of " << service_ids.size() << "\n";

    // Queue a few postings the search does not find (it keeps its page unchanged).
    std::vector<int64_t> queued;
    for (const auto& row : db->Raw("SELECT id FROM job_infos WHERE delivered = 0 AND suggest = 0 LIMIT " +
                                   std::to_string(kQueued)))
      queued.push_back(std::get<int64_t>(row[0]));
    service::jobInfoServiceImpl{}.BatchUpdateAutoApply(queued);

    MedianReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    std::vector<std::string> phases = {"migrated", "no_index"};
    std::vector<std::pair<std::string, double>> builds;
    RunPhase("migrated", reporter, explore, 7);
    bench::DropJobIndexes(*db);
    RunPhase("no_index", reporter, explore, explore ? 7 : 5);
    if (explore) {
      builds.emplace_back("created_at", TimedMs(*db, "CREATE INDEX bench_created_at ON job_infos(created_at)"));
      RunPhase("created_at_index", reporter, true, 7);
      builds.emplace_back("filters", TimedMs(*db, "CREATE INDEX bench_filters ON job_infos(delivered, suggest, "
                                                  "ai_complete, suggest_match, boss_name, job_name)"));
      RunPhase("created_at_and_filter_index", reporter, true, 7);
      phases.insert(phases.end(), {"created_at_index", "created_at_and_filter_index"});
    }

    std::cerr << "\nmedians (ms)\n";
    std::cerr << "  phase                          service   direct  service/direct   count    list  insert  insert_cpu\n";
    for (const std::string& p : phases) {
      double s = reporter.medians["service/" + p], d = reporter.medians["direct/" + p],
             ins = reporter.medians["insert/" + p], count = reporter.medians["direct_count/" + p],
             list = reporter.medians["direct_list/" + p], ins_cpu = reporter.cpu_medians["insert/" + p];
      char line[200];
      std::snprintf(line, sizeof line, "  %-29s %8.2f %8.2f %15.2f %7.2f %7.2f %7.2f %11.3f\n", p.c_str(), s, d,
                    d > 0 ? s / d : 0.0, count, list, ins, ins_cpu);
      std::cerr << line;
    }
    for (const auto& [name, ms] : builds) std::cerr << "  building the " << name << " index: " << ms << " ms\n";

    auto& m = reporter.medians;
    auto& cpu = reporter.cpu_medians;
    const std::string what = "search on 100,000 postings (jobName part, delivered false, suggest true with aiComplete "
                             "and suggestMatch 60, isBigCompany true; page 1 of 20), median";
    const std::string ref = "same two statements straight through SQLite";
    bench::Print({.id = "3a", .what = what, .value = m["service/migrated"], .unit = "ms",
                  .reference = m["direct/migrated"], .reference_what = ref, .goal = bench::Goal::kRatioAtMost,
                  .bound = 1.3});
    bench::Print({.id = "3b", .what = "the same search without the job_infos indexes, median", .value = m["service/no_index"],
                  .unit = "ms", .reference = m["direct/no_index"], .reference_what = ref});
    bench::Print({.id = "3c", .what = "one posting inserted in its own transaction, with the job_infos indexes, median",
                  .value = m["insert/migrated"], .unit = "ms", .reference = m["insert/no_index"],
                  .reference_what = "without them"});
    bench::Print({.id = "3d", .what = "CPU time of that insert, with the job_infos indexes, median",
                  .value = cpu["insert/migrated"], .unit = "ms", .reference = cpu["insert/no_index"],
                  .reference_what = "without them", .decimals = 3});
    bench::Print({.id = "3e", .what = "the auto-apply queue (10 queued) on 100,000 postings, median",
                  .value = m["auto_apply/migrated"], .unit = "ms", .reference = m["auto_apply/no_index"],
                  .reference_what = "without the job_infos indexes", .decimals = 3});
    g_direct = nullptr;
  } catch (const std::exception& e) {
    std::cerr << "bench_search: " << e.what() << "\n";
    status = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  benchmark::Shutdown();
  return status;
}
