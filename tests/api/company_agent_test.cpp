// Company information from the company bot, cached in the company's remark record.
#include <cctype>
#include <functional>
#include "support/latch.hpp"
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/harness.hpp"
#include "models/company_remark.hpp"
#include "models/json_obj.hpp"
#include "service/ai_settings.hpp"
#include "support/fake_ai.hpp"
#include "support/local_time.hpp"

// Records are built with designated initializers that name only the fields a case needs.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace {

using namespace std::chrono_literals;
using models::CompanyRemark;
using testing_support::FakeCoze;
using testing_support::HttpReply;

// Insert stamps this on its rows. A test that finds it again as the update time knows the record
// was not written, and a newer InfoDate shows that the information was renewed.
const timestamp::Time kOld = testing_support::LocalTime("2020-01-01 08:00:00");

// Percent-encodes a query value byte by byte, keeping ASCII letters, digits and - _ . ~ as they
// are. A space becomes %20, and 腾, three bytes in UTF-8, becomes %E8%85%BE.
std::string Encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes have to be unsigned: with a signed char, those of Chinese text would be negative,
  // which isalnum does not allow and which would give a negative index into hex.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Fixture with a profile that holds a Coze token and a bot that answers 一家科技公司 until a test
// scripts something else. The tests compare three things: the reply, the stored record and the
// requests the bot received.
class CompanyAgentTest : public testing_support::ApiTest {
 protected:
  void ConfigureBeforeStart() override {
    config::Conf.Cozeurl = coze_.base_url();
  }
  void SetUp() override {
    ApiTest::SetUp();
    StoreProfile(R"({"cozeToken":"pat_abc"})");
    coze_.messages(FakeCoze::Finished({"一家科技公司"}));
  }

  // An empty force or keywords leaves the parameter out of the address altogether, so a test can
  // tell an absent forceQuery from "false". The force text is not encoded and must be plain ASCII.
  static std::string Query(const std::string& name, const std::string& force = "", const std::string& keywords = "") {
    std::string q = "/api/companyRemark/getCompanyInfoFromAgent?companyName=" + Encode(name);
    if (!force.empty()) q += "&forceQuery=" + force;
    if (!keywords.empty()) q += "&keywords=" + Encode(keywords);
    return q;
  }
  HttpReply Ask(const std::string& name, const std::string& force = "", const std::string& keywords = "") {
    return http().Get(Query(name, force, keywords));
  }
  // Takes the record by value and returns the copy after Create, so the caller has its id and
  // creation time. An UpdatedAt set by the caller is replaced.
  CompanyRemark Insert(CompanyRemark r) {
    r.UpdatedAt = kOld;
    db().Create(r);
    return r;
  }
  std::vector<CompanyRemark> Rows(const std::string& name) {
    return db().Where("company_name = ?", name).Find<CompanyRemark>();
  }
  // Str, Int and Bool dereference what Find returns without a check, so the key has to be present
  // with the right type. Where presence itself is in question, the tests call Find directly.
  static std::string Str(const json::Value& v, std::string_view key) { return v.Find(key)->as_string(); }
  static int64_t Int(const json::Value& v, std::string_view key) { return *v.Find(key)->AsInt64(); }
  static bool Bool(const json::Value& v, std::string_view key) { return v.Find(key)->as_bool(); }

  FakeCoze coze_;
};

// Without force, the reply comes from the record or, when there is none, has id 0 and empty
// information. The two names starting with 某 are not asked about even when forced.
TEST_F(CompanyAgentTest, WithoutAskingNothingIsStored) {
  CompanyRemark stored = Insert({.CompanyName = "某信息公司", .Visible = true, .Remark = "匿名", .Info = "旧信息",
                                 .InfoDate = kOld});
  struct Case {
    std::string name;
    std::string force;
    int64_t id;
    bool visible;
    std::string info;
  };
  const std::vector<Case> cases = {
      {"新公司", "", 0, false, ""},
      {"新公司", "false", 0, false, ""},
      {"某某科技", "true", 0, false, ""},
      {"某信息公司", "true", stored.Id, true, "旧信息"},
      {"某信息公司", "", stored.Id, true, "旧信息"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " force=" + c.force);
    auto r = Ask(c.name, c.force);
    ASSERT_EQ(Code(r), 200) << r.body;
    json::Value d = Data(r);
    EXPECT_EQ(Int(d, "id"), c.id);
    EXPECT_EQ(Str(d, "companyName"), c.name);
    EXPECT_EQ(Bool(d, "visible"), c.visible);
    EXPECT_EQ(Str(d, "info"), c.info);
    // The reply must carry these fields for a company without a record too, so that clients see
    // one shape in both cases.
    for (const char* key : {"isBigCompany", "block", "remark", "infoDate", "createdAt", "updatedAt"})
      EXPECT_NE(d.Find(key), nullptr) << key;
  }
  EXPECT_EQ(db().Model<CompanyRemark>().Count(), 1);
  EXPECT_EQ(Rows("某信息公司")[0].UpdatedAt, kOld);
  EXPECT_TRUE(coze_.requests().empty());
}

TEST_F(CompanyAgentTest, ForcedQueryCachesAHiddenRecord) {
  auto asked = Ask("字节跳动", "true");
  ASSERT_EQ(Code(asked), 200) << asked.body;
  json::Value d = Data(asked);
  EXPECT_GT(Int(d, "id"), 0);
  EXPECT_EQ(Str(d, "companyName"), "字节跳动");
  EXPECT_EQ(Str(d, "info"), "一家科技公司");
  EXPECT_FALSE(Bool(d, "visible"));
  EXPECT_FALSE(Bool(d, "block"));
  EXPECT_EQ(Str(d, "remark"), "");

  auto rows = Rows("字节跳动");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].Visible);
  EXPECT_EQ(rows[0].Info, "一家科技公司");
  EXPECT_FALSE(rows[0].InfoDate.IsZero());
  // The reply has to show the date that was stored, not one taken separately. The later cached
  // reply is compared with the same text.
  EXPECT_EQ(Str(d, "infoDate"), rows[0].InfoDate.String());
  EXPECT_EQ(Int(d, "id"), rows[0].Id);

  // Hidden from the user's remarks.
  auto all = http().Get("/api/companyRemark/getAllCompanyRemark");
  ASSERT_EQ(Code(all), 200);
  EXPECT_TRUE(Data(all).as_array().empty()) << all.body;

  // Served from the cache afterwards, without asking.
  auto cached = Ask("字节跳动");
  ASSERT_EQ(Code(cached), 200);
  EXPECT_EQ(Int(Data(cached), "id"), rows[0].Id);
  EXPECT_EQ(Str(Data(cached), "info"), "一家科技公司");
  EXPECT_EQ(Str(Data(cached), "infoDate"), Str(d, "infoDate"));
  // Still one chat after two requests: the forced one asked the bot, and the second was served
  // from the record.
  EXPECT_EQ(coze_.requests_to("/v3/chat").size(), 1u);
}

TEST_F(CompanyAgentTest, ForcedQueryOfARemarkedCompanyChangesOnlyTheInformation) {
  CompanyRemark stored = Insert({.CompanyName = "腾讯", .IsBigCompany = true, .Visible = true, .Block = true,
                                 .Remark = "加班多", .Info = "旧信息", .InfoDate = kOld});
  coze_.messages(FakeCoze::Finished({"新信息"}));

  auto r = Ask("腾讯", "true");
  ASSERT_EQ(Code(r), 200) << r.body;
  json::Value d = Data(r);
  EXPECT_EQ(Int(d, "id"), stored.Id);
  EXPECT_EQ(Str(d, "remark"), "加班多");
  EXPECT_EQ(Str(d, "info"), "新信息");

  auto rows = Rows("腾讯");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].Visible);
  EXPECT_TRUE(rows[0].Block);
  EXPECT_TRUE(rows[0].IsBigCompany);
  EXPECT_EQ(rows[0].Remark, "加班多");
  EXPECT_EQ(rows[0].Info, "新信息");
  EXPECT_GT(rows[0].InfoDate, kOld);
  // An unchanged creation time, together with the same id, shows that the record was updated in
  // place and not replaced by a new one.
  EXPECT_EQ(rows[0].CreatedAt, stored.CreatedAt);
}

TEST_F(CompanyAgentTest, QuestionIsTheNameAndTheKeywords) {
  struct Case {
    std::string keywords;
    std::string question;
  };
  const std::vector<Case> cases = {{"", "腾讯"}, {"深圳 后端", "腾讯 深圳 后端"}};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].keywords);
    // Both rounds ask about the same company, yet each must reach the bot, because force passes
    // over the cached information. The fake keeps earlier requests, so round i is found at index
    // i.
    ASSERT_EQ(Code(Ask("腾讯", "true", cases[i].keywords)), 200);
    auto created = coze_.requests_to("/v3/chat");
    ASSERT_EQ(created.size(), i + 1);
    json::Value body = created[i].json();
    EXPECT_EQ(Str(body, "bot_id"), service::CozeCompanyBotId());
    EXPECT_EQ(Str(body, "user_id"), "123");
    const auto& messages = body.Find("additional_messages")->as_array();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Str(messages[0], "content"), cases[i].question);
  }
  EXPECT_EQ(Rows("腾讯").size(), 1u);
}

TEST_F(CompanyAgentTest, AnswersThatAreAllObjectsStoreEmptyInformation) {
  CompanyRemark stored = Insert({.CompanyName = "腾讯", .Info = "旧信息", .InfoDate = kOld});
  // An answer that is itself a JSON object does not count as information. The exchange still
  // succeeds, so the old text is replaced by an empty one and the date is renewed.
  coze_.messages({{"answer", R"({"company":"腾讯"})"}, {"verbose", R"({"msg_type":"generate_answer_finish"})"}});

  auto r = Ask("腾讯", "true");
  ASSERT_EQ(Code(r), 200) << r.body;
  EXPECT_EQ(Str(Data(r), "info"), "");
  auto rows = Rows("腾讯");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Id, stored.Id);
  EXPECT_EQ(rows[0].Info, "");
  EXPECT_GT(rows[0].InfoDate, kOld);
}

TEST_F(CompanyAgentTest, ForceQueryMustBeABoolean) {
  auto r = http().Get("/api/companyRemark/getCompanyInfoFromAgent?companyName=ACME&forceQuery=maybe");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Code(r), 500);
  EXPECT_EQ(Msg(r), "参数错误");
  EXPECT_TRUE(Data(r).is_null());
  EXPECT_TRUE(coze_.requests().empty());
  // The value is refused before anything else happens: the bot gets no request and no record is
  // made for ACME.
  EXPECT_EQ(db().Model<CompanyRemark>().Count(), 0);
}

TEST_F(CompanyAgentTest, FailuresGiveTheRecoveryReplyAndChangeNothing) {
  CompanyRemark stored = Insert({.CompanyName = "腾讯", .Info = "旧信息", .InfoDate = kOld});
  struct Case {
    std::string name;
    std::function<void(FakeCoze&)> arrange;
    std::string msg;
  };
  const std::vector<Case> cases = {
      {"no token", [this](FakeCoze&) { StoreProfile(R"({"basicInfo":"b"})"); }, "请先配置coze token"},
      {"chat refused", [](FakeCoze& f) { f.create_error(4100, "token 无效"); }, "token 无效"},
      {"chat failed",
       [](FakeCoze& f) {
         f.statuses({"failed"});
         f.last_error(5000, "bot down");
       },
       "Agent请求失败: bot down"},
      {"list not an array", [](FakeCoze& f) { f.list_reply(R"({"code":0,"msg":"","data":{}})"); },
       "请求错误,从Agent获取公司信息失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case keeps one scripted failure from reaching the next. The address is
    // set again because each fake has its own.
    FakeCoze fake;
    config::Conf.Cozeurl = fake.base_url();
    // The token is stored again before arrange runs, since the first case overwrites the profile
    // with one that has no token.
    StoreProfile(R"({"cozeToken":"pat_abc"})");
    c.arrange(fake);
    // One company with a record and one without: a failure must neither change the old information
    // nor leave a new record behind.
    for (const char* company : {"腾讯", "新公司"}) {
      auto r = Ask(company, "true");
      EXPECT_EQ(Code(r), 500) << company;
      EXPECT_EQ(Msg(r), c.msg) << company;
    }
  }
  auto rows = Rows("腾讯");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Info, "旧信息");
  EXPECT_EQ(rows[0].UpdatedAt, kOld);
  EXPECT_TRUE(Rows("新公司").empty());
  EXPECT_EQ(stored.Id, rows[0].Id);
}

TEST_F(CompanyAgentTest, SimultaneousAsksAndRemarksKeepOneRecordAndTheRemark) {
  coze_.delay(5ms);  // keeps several exchanges open while the remarks arrive
  const size_t n = 8;
  // Sized before the threads start, so each client writes its own element and no lock is needed.
  // Of the 16 clients, those with an odd index ask the bot and those with an even one save the
  // remark.
  std::vector<int64_t> codes(2 * n);
  testing_support::Latch connected(static_cast<std::ptrdiff_t>(codes.size()));
  std::vector<std::thread> clients;
  for (size_t i = 0; i < codes.size(); ++i)
    clients.emplace_back([&, i] {
      testing_support::HttpClient own(port());
      // Opens the connection ahead of the latch, so that connecting does not spread out the
      // requests that are meant to collide.
      own.Get("/api/companyRemark/getCompanyByName?companyName=x");  // connect first
      connected.arrive_and_wait();
      auto r = i % 2 ? own.Get(Query("并发公司", "true"))
                     : own.Post("/api/companyRemark/addCompanyRemark",
                                R"({"companyName":"并发公司","remark":"用户备注","block":true})");
      codes[i] = Code(r);
    });
  for (auto& t : clients) t.join();
  for (auto c : codes) EXPECT_EQ(c, 200);
  auto rows = Rows("并发公司");
  // Whichever request creates the record, the others must find and update it. An ask that ends
  // after a remark must not hide the record again or clear its remark and block.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].Visible);
  EXPECT_TRUE(rows[0].Block);
  EXPECT_EQ(rows[0].Remark, "用户备注");
  // Only a lower bound, because the number of chats that the simultaneous asks lead to is not
  // fixed by this test.
  EXPECT_GE(coze_.requests_to("/v3/chat").size(), 1u);
}

}  // namespace
