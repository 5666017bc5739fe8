// Why postings were screened: the reasons intake keeps with each screened posting, the
// endpoints that read them, and proposed lists tried on the postings already collected.
#include "models/screening.hpp"

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "api/harness.hpp"
#include "controllers/params.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "models/company_remark.hpp"
#include "models/job_info.hpp"
#include "models/task.hpp"

// Records are built with designated initializers that name only the fields a case needs.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace {

using models::JobInfo;
using models::Screening;
using testing_support::HttpReply;

// Drives intake through its HTTP endpoint and reads the resulting rows straight from the database,
// so the tests see what was stored, not just what was answered.
class ScreeningTest : public testing_support::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Starts with an empty exclusion list, so a posting is screened by a word only after a test
    // sets one with Exclusions().
    StoreProfile(R"({"basicInfo":"b","limitInfo":"l","jobExclusion":[]})");
    models::Task t{.Name = "采集"};
    db().Create(t);
    // Create fills in the new row's id, which Intake() then gives to postings that name no task.
    task_ = t.Id;
  }
  // The harness's posting with the company last active as `active` says.
  static JobInfo ActiveAs(std::string job, std::string boss, std::string active) {
    JobInfo j = Posting(std::move(job), std::move(boss));
    j.BossActiveTime = std::move(active);
    return j;
  }
  // Sends a posting as a client would. A TaskId already set is kept, which is how the copy tests
  // place the same posting in another task.
  HttpReply Intake(JobInfo j) {
    if (j.TaskId == 0) j.TaskId = task_;
    controllers::RequestParams p;
    // Copies the posting into the JobInfo part of the request type, so the JSON gets the field
    // names that the endpoint's parameters use.
    static_cast<JobInfo&>(p) = j;
    json::Value v = json::Parse(json::ToJson(p)).value;
    // The three times are left out whatever they hold, and the id only when it is 0. An id set on
    // purpose is still sent; the case of an insert with a taken id depends on that.
    std::erase_if(v.as_object(), [](const auto& m) {
      return m.first == "createdAt" || m.first == "updatedAt" || m.first == "autoApplyDate" ||
             (m.first == "id" && m.second.AsInt64() == 0);
    });
    return http().Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch", json::ToString(v));
  }
  void Blacklist(const std::string& company) {
    models::CompanyRemark r{.CompanyName = company, .Visible = true, .Block = true};
    db().Create(r);
  }
  // Takes the list as raw JSON, so a case can pass null as well as an array.
  void Exclusions(const std::string& list) { StoreProfile(R"({"jobExclusion":)" + list + "}"); }
  // The row with the highest id. When intake stores nothing this is still an earlier posting, so
  // callers first make sure that a row was added.
  JobInfo Newest() {
    JobInfo j;
    db().Model<JobInfo>().Order("id desc").First(j);
    return j;
  }
  // The reasons of a posting as "rule:detail", in the order they were written.
  std::vector<std::string> Reasons(int64_t job) {
    std::vector<std::string> out;
    for (const auto& s : db().Model<Screening>().Where("job_id = ?", job).Order("id").Find<Screening>())
      out.push_back(s.Rule + ":" + s.Detail);
    return out;
  }
  int64_t ReasonCount() { return db().Model<Screening>().Count(); }

  int64_t task_ = 0;
};

TEST_F(ScreeningTest, IntakeKeepsOneReasonPerRuleThatHit) {
  Blacklist("黑名单公司");
  struct Case {
    std::string name;
    std::string exclusions;
    JobInfo posting;
    std::vector<std::string> reasons;
  };
  // Reasons are written in a fixed order: blacklist, activity, anonymous, then the exclusion words
  // in the order of the list. A word that does not occur in the posting, like "测试" in the fifth
  // case, leaves no reason.
  const std::vector<Case> cases = {
      {"blacklist", "[]", Posting("开发1", "黑名单公司"), {"blacklist:黑名单公司"}},
      {"activity", "[]", ActiveAs("开发2", "正常公司", "3月内活跃"), {"activity:3月内活跃"}},
      {"anonymous", "[]", Posting("开发3", "某科技公司"), {"anonymous:某科技公司"}},
      {"exclusion", R"(["外包"])", Posting("外包开发4", "正常公司"), {"exclusion:外包"}},
      {"two exclusion words, an empty one skipped",
       R"(["", "外包", "驻场", "测试"])",
       Posting("外包驻场开发5", "正常公司"),
       {"exclusion:外包", "exclusion:驻场"}},
      {"every rule at once",
       R"(["外包"])",
       ActiveAs("外包开发6", "黑名单公司", "本周活跃"),
       {"blacklist:黑名单公司", "activity:本周活跃", "exclusion:外包"}},
      {"anonymous and stale",
       "null",
       ActiveAs("开发7", "某公司", "半年前活跃"),
       {"activity:半年前活跃", "anonymous:某公司"}},
      // Bytes, not meanings: another case or a full-width letter is another word.
      {"no rule", R"(["java", "Ｃ++"])", ActiveAs("Java C++ 开发8", "正常公司", "今日活跃"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is read at intake, so it has to be in place before the posting is sent.
    Exclusions(c.exclusions);
    ASSERT_EQ(Code(Intake(c.posting)), 200);
    JobInfo stored = Newest();
    // Makes sure that the newest row belongs to this case and is not left over from the one
    // before.
    ASSERT_EQ(stored.JobName, c.posting.JobName);
    // Being screened is stored as the delivered mark, so the mark must be set exactly when there
    // is at least one reason.
    EXPECT_EQ(stored.Delivered, !c.reasons.empty());
    EXPECT_EQ(Reasons(stored.Id), c.reasons);
    // A reason carries the creation time of its posting, not a time of its own, so both fall on
    // the same day when counted.
    for (const auto& s : db().Model<Screening>().Where("job_id = ?", stored.Id).Find<Screening>())
      EXPECT_EQ(s.CreatedAt.DbText(), stored.CreatedAt.DbText());
  }
}

TEST_F(ScreeningTest, CopiesInheritOnlyAScreenedMarkAndUnstoredPostingsLeaveNoReason) {
  models::Task other{.Name = "另一次采集"};
  db().Create(other);
  ASSERT_EQ(Code(Intake(Posting("开发", "某公司"))), 200);
  const int64_t screened = Newest().Id;
  ASSERT_EQ(Code(Intake(Posting("开发", "正常公司"))), 200);
  const int64_t applied = Newest().Id;
  // Now both rows are marked delivered, but only the first has reasons. That difference is what
  // separates a screened posting from one the user applied for.
  db().Model<JobInfo>().Where("id = ?", applied).Update("delivered", true);  // the user applied

  struct Case {
    std::string name;
    std::function<JobInfo()> posting;
    // Whether intake adds a row. If not, the number of reasons must stay the same as well, or a
    // reason would point at a posting that does not exist.
    bool stored;
    std::vector<std::string> reasons;  // of the new row
  };
  const std::vector<Case> cases = {
      {"same-task repeat", [&] { return Posting("开发", "某公司"); }, false, {}},
      {"insert refused: the id is taken",
       [&] {
         JobInfo j = Posting("另一个开发", "某公司");
         // The id of an existing row, so the insert hits the primary key and fails. The company
         // would have been screened as anonymous, so a reason written before the insert would be
         // left behind.
         j.Id = applied;
         return j;
       },
       false,
       {}},
      {"copy of a screened posting",
       [&] {
         // Same job and company in another task: stored as a new row that takes over the delivered
         // mark. It gets an "inherited" reason naming the source row, followed by whatever the
         // rules find in the copy itself.
         JobInfo j = Posting("开发", "某公司");
         j.TaskId = other.Id;
         return j;
       },
       true,
       {"inherited:" + std::to_string(screened), "anonymous:某公司"}},
      {"copy of a posting the user applied for",
       [&] {
         // This copy takes over the delivered mark too, but its source was never screened and no
         // rule hits it, so it must have no reasons at all.
         JobInfo j = Posting("开发", "正常公司");
         j.TaskId = other.Id;
         return j;
       },
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t rows_before = db().Model<JobInfo>().Count();
    const int64_t reasons_before = ReasonCount();
    Intake(c.posting());  // a refused insert answers as it does; what counts is what is stored
    EXPECT_EQ(db().Model<JobInfo>().Count(), rows_before + (c.stored ? 1 : 0));
    if (!c.stored) {
      EXPECT_EQ(ReasonCount(), reasons_before);
      continue;
    }
    JobInfo copy = Newest();
    // Holds for both stored copies; the reasons below are what tells them apart.
    EXPECT_TRUE(copy.Delivered);
    EXPECT_EQ(Reasons(copy.Id), c.reasons);
  }
  // A copy of the copy names the copy it took the mark from.
  models::Task third{.Name = "第三次采集"};
  db().Create(third);
  db().Model<models::CompanyRemark>().Where("1 = 1").Delete();
  JobInfo j = Posting("开发", "某公司");
  j.TaskId = third.Id;
  // Rests on the order of the cases above: the last two stored one row each, so the newest is the
  // copy of the applied posting and the id before it the copy of the screened one. It must be read
  // before the next intake adds a row.
  const int64_t copy = Newest().Id - 1;  // the copy of the screened posting
  ASSERT_EQ(Code(Intake(j)), 200);
  EXPECT_EQ(Reasons(Newest().Id), (std::vector<std::string>{"inherited:" + std::to_string(copy), "anonymous:某公司"}));
}

TEST_F(ScreeningTest, ReasonsOfGivenPostingsAndBadIds) {
  Exclusions(R"(["外包", "驻场"])");
  ASSERT_EQ(Code(Intake(Posting("外包驻场开发", "某公司"))), 200);
  const int64_t a = Newest().Id;
  ASSERT_EQ(Code(Intake(Posting("后端开发", "正常公司"))), 200);
  const int64_t b = Newest().Id;

  // Three kinds of id: one with reasons, one stored without reasons and one that does not exist.
  // The last two are left out of the answer without an error.
  auto r = http().Get(fmt::format("/api/screening/getByJobIds?ids={},{},999", a, b));
  ASSERT_EQ(Code(r), 200) << r.body;
  // Kept in a variable because the pointer returned by Find points into it; searching a temporary
  // would leave the pointer dangling.
  const json::Value data = Data(r);
  ASSERT_TRUE(data.is_object()) << r.body;
  ASSERT_EQ(data.as_object().size(), 1u) << r.body;  // only postings that have reasons
  // The answer is an object keyed by posting id, and JSON keys are text, hence the conversion.
  const json::Value* list = data.Find(std::to_string(a));
  ASSERT_TRUE(list && list->is_array()) << r.body;
  std::vector<std::string> got;
  JobInfo screened;
  ASSERT_TRUE(db().Where("id = ?", a).First(screened));
  // Passed through the same JSON writer as a posting in a reply, so the two times can be compared
  // as text.
  const std::string posted_at = json::Parse(json::ToJson(screened)).value.Find("createdAt")->as_string();
  for (const auto& reason : list->as_array()) {
    got.push_back(reason.Find("rule")->as_string() + ":" + reason.Find("detail")->as_string());
    EXPECT_EQ(reason.Find("createdAt")->as_string(), posted_at);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"anonymous:某公司", "exclusion:外包", "exclusion:驻场"}));

  // One bad entry fails the whole request instead of being skipped. The escaped ones arrive as "1
  // ,2" and "+1": neither spaces nor a plus sign is accepted. The last is too large for 64 bits.
  for (std::string bad : {"", "x", "1,,2", "1,", "-1", "0", "1.5", "1%20,2", "%2B1", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    auto e = http().Get("/api/screening/getByJobIds?ids=" + bad);
    EXPECT_EQ(Code(e), 500);
    EXPECT_EQ(Msg(e), "参数错误");
  }
  // Every id from 1 to 1001 is valid in itself, so the length of the list is what gets it refused.
  std::string many = "1";
  for (int i = 2; i <= 1001; ++i) many += "," + std::to_string(i);
  EXPECT_EQ(Msg(http().Get("/api/screening/getByJobIds?ids=" + many)), "参数错误");
  EXPECT_EQ(Msg(http().Get("/api/screening/getByJobIds")), "参数错误");

  // Deleting postings deletes their reasons, and only theirs.
  ASSERT_EQ(Code(http().Post("/api/jobInfo/batchDelete", fmt::format(R"({{"ids":[{}]}})", a))), 200);
  // All three reasons belonged to the deleted posting, and the other one had none, so the table
  // must be empty.
  EXPECT_EQ(ReasonCount(), 0);
}

TEST_F(ScreeningTest, SummaryCountsReasonsPerDayAndRule) {
  // Taken once, so that the rows and the expected dates count from the same moment.
  const timestamp::Time now = timestamp::Time::Now();
  auto add = [&](int days_ago, std::string rule, int64_t job) {
    // Reasons are inserted directly, without postings behind them: the summary has to count from
    // the reasons alone.
    Screening s{.JobId = job, .Rule = std::move(rule), .Detail = "d", .CreatedAt = now.AddDays(-days_ago)};
    db().Create(s);
  };
  add(0, "exclusion", 1);
  add(0, "exclusion", 1);  // two words of one posting count two
  add(0, "blacklist", 2);
  add(0, "inherited", 3);
  add(2, "activity", 4);
  add(7, "anonymous", 5);  // outside a 7-day window
  auto day = [&](int ago) { return now.AddDays(-ago).DateText(); };
  struct Case {
    std::string days;
    std::vector<std::string> want;  // "date rule count"
  };
  // The window includes today: 7 days reach back to six days ago, so the reason from seven days
  // ago first appears with 8. Days run from oldest to newest, rules alphabetically within a day,
  // and days without reasons are not listed.
  const std::vector<Case> cases = {
      {"1", {day(0) + " blacklist 1", day(0) + " exclusion 2", day(0) + " inherited 1"}},
      {"7", {day(2) + " activity 1", day(0) + " blacklist 1", day(0) + " exclusion 2", day(0) + " inherited 1"}},
      {"8",
       {day(7) + " anonymous 1", day(2) + " activity 1", day(0) + " blacklist 1", day(0) + " exclusion 2",
        day(0) + " inherited 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    auto r = http().Get("/api/screening/getSummary?days=" + c.days);
    ASSERT_EQ(Code(r), 200) << r.body;
    std::vector<std::string> got;
    // The loop below refers into this value, so it must outlive the loop.
    const json::Value days = Data(r);
    for (const auto& e : days.as_array())
      got.push_back(e.Find("date")->as_string() + " " + e.Find("rule")->as_string() + " " +
                    std::to_string(*e.Find("count")->AsInt64()));
    EXPECT_EQ(got, c.want);
  }
  for (std::string bad : {"0", "-3", "x", "1.5"}) {
    SCOPED_TRACE(bad);
    auto e = http().Get("/api/screening/getSummary?days=" + bad);
    EXPECT_EQ(Code(e), 500);
    EXPECT_EQ(Msg(e), "参数错误");
  }
}

TEST_F(ScreeningTest, PreviewCountsAsIntakeWouldScreenAndChangesNothing) {
  // Postings collected through intake with the words turned on: what intake kept is what
  // the preview must count, word by word.
  const std::vector<std::string> words = {"外包", "Java", "java", "驻场 ", "", "Ｃ++", "测试"};
  // Left without its closing bracket, which is added at both places that use it, the stored
  // profile and the preview body.
  std::string list = "[";
  // A length of 1 means that only the opening bracket is there, so the first word gets no comma.
  for (const auto& w : words) list += (list.size() > 1 ? "," : "") + json::Quote(w);
  Exclusions(list + "]");
  const std::vector<std::pair<std::string, std::string>> postings = {
      {"外包Java开发", "甲"},  {"java 外包", "乙"},  {"驻场 运维", "丙"}, {"驻场运维", "丁"},
      {"Ｃ++ 工程师", "某厂"}, {"C++ 工程师", "戊"}, {"外包测试", "己"},  {"后端", "甲"},
      {"外包一", "甲"},        {"外包二", "甲"},     {"外包三", "甲"},    {"外包四", "甲"}};
  // Collected a minute apart, the last newest; "外包四" before the window.
  const timestamp::Time now = timestamp::Time::Now();
  // Intake sets the creation time itself, so each posting is moved back by SQL right after it is
  // stored. The first of the twelve ends up twelve minutes old and "外包三" two. Their reasons keep
  // the intake time, so the preview's window must go by the posting's time.
  for (size_t i = 0; i < postings.size(); ++i) {
    ASSERT_EQ(Code(Intake(Posting(postings[i].first, postings[i].second))), 200);
    const timestamp::Time at =
        postings[i].first == "外包四" ? now.AddDays(-40) : now.AddSeconds(-60 * int64_t(postings.size() - i));
    db().Exec("UPDATE job_infos SET created_at = ? WHERE id = ?", {at.DbText(), Newest().Id});
  }
  // Counted before the first preview, to show at the end that trying out lists stores nothing.
  const int64_t rows_before = db().Model<JobInfo>().Count();
  const int64_t reasons_before = ReasonCount();
  const int64_t old = db().Model<Screening>().Where("detail = ?", "外包").Count();

  // "甲 " with a trailing space is a different company from "甲" and must match no posting.
  std::string body = R"({"jobExclusion":)" + list + R"(],"blacklist":["甲","甲 ","某厂"],"days":30})";
  auto r = http().Post("/api/screening/preview", body);
  ASSERT_EQ(Code(r), 200) << r.body;
  const json::Value data = Data(r);
  const auto& got_words = data.Find("words")->as_array();
  // One entry per proposed word in the order given, including the empty word, which counts 0.
  ASSERT_EQ(got_words.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    SCOPED_TRACE(words[i]);
    EXPECT_EQ(got_words[i].Find("word")->as_string(), words[i]);
    // The expected count comes from the reasons intake really kept, so the preview and intake
    // cannot drift apart unnoticed.
    int64_t kept = words[i].empty()
                       ? 0
                       : db().Model<Screening>().Where("rule = ?", "exclusion").Where("detail = ?", words[i]).Count();
    // Seven reasons name this word, one of them for "外包四", forty days old and so outside the
    // 30-day window; the preview must count six.
    if (words[i] == "外包") kept -= 1;  // the one from before the window
    EXPECT_EQ(*got_words[i].Find("count")->AsInt64(), kept) << r.body;
  }
  ASSERT_EQ(old, 7);
  // Up to five examples, the newest first.
  const auto& examples = got_words[0].Find("examples")->as_array();
  // Six postings in the window contain the word, so the list is cut at five, and the oldest match
  // is the one missing.
  ASSERT_EQ(examples.size(), 5u);
  EXPECT_EQ(examples[0].Find("jobName")->as_string(), "外包三");
  EXPECT_EQ(examples[0].Find("bossName")->as_string(), "甲");

  std::vector<std::string> companies;
  for (const auto& c : data.Find("companies")->as_array())
    companies.push_back(c.Find("companyName")->as_string() + " " + std::to_string(*c.Find("count")->AsInt64()));
  // "甲" has six postings, one of them before the window. The second entry shows two spaces, the
  // one in the name and the separator. The total is then twelve postings minus the old one and the
  // two that nothing hits; "外包Java开发" matches two words and a company but counts once.
  EXPECT_EQ(companies, (std::vector<std::string>{"甲 5", "甲  0", "某厂 1"}));
  // Hit by a word or a company, each posting once: all in the window but "驻场运维" and "C++ 工程师".
  EXPECT_EQ(*data.Find("total")->AsInt64(), 9) << r.body;

  // Nothing changed, and the defaults: no lists screen nothing.
  EXPECT_EQ(db().Model<JobInfo>().Count(), rows_before);
  EXPECT_EQ(ReasonCount(), reasons_before);
  // An empty object is a valid request, whereas a window of zero or fewer days, a list of the
  // wrong type or text that is not JSON is refused further down.
  auto empty = http().Post("/api/screening/preview", "{}");
  ASSERT_EQ(Code(empty), 200);
  EXPECT_EQ(json::ToString(Data(empty)), R"({"words":[],"companies":[],"total":0})");
  // Sixty days reach the old posting.
  auto wide = http().Post("/api/screening/preview", R"({"jobExclusion":["外包"],"days":60})");
  // The six from the 30-day window and "外包四", now inside the longer one.
  EXPECT_EQ(*Data(wide).Find("total")->AsInt64(), 7);

  for (std::string bad : {R"({"days":0})", R"({"days":-1})", R"({"jobExclusion":"外包"})", "{not json"}) {
    SCOPED_TRACE(bad);
    auto e = http().Post("/api/screening/preview", bad);
    EXPECT_EQ(Code(e), 500);
    EXPECT_EQ(Msg(e), "参数错误");
  }
}

TEST_F(ScreeningTest, ScreenedPostingsPageByPageNewestFirst) {
  // Odd numbers get an anonymous company and are screened, so 1, 3 and 5 belong in the list and 2
  // and 4 do not.
  for (int i = 1; i <= 5; ++i)
    ASSERT_EQ(Code(Intake(Posting("开发" + std::to_string(i), i % 2 ? "某公司" : "正常"))), 200);
  auto r = http().Get("/api/screening/getScreenedPage?page=1&limit=2");
  ASSERT_EQ(Code(r), 200) << r.body;
  // The total covers all pages: three screened postings, though this page holds two.
  EXPECT_EQ(*Data(r).Find("total")->AsInt64(), 3);
  std::vector<std::string> names;
  const json::Value first = Data(r);
  for (const auto& j : first.Find("list")->as_array()) names.push_back(j.Find("jobName")->as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"开发5", "开发3"}));
  auto second = http().Get("/api/screening/getScreenedPage?page=2&limit=2");
  // The last page is shorter than the limit and must hold the one posting left, with none repeated
  // from the first page.
  ASSERT_EQ(Data(second).Find("list")->as_array().size(), 1u);
  EXPECT_EQ(Data(second).Find("list")->as_array()[0].Find("jobName")->as_string(), "开发1");
}

}  // namespace
