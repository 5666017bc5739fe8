// Hostile and malformed requests: each gets its reply or a clean close, changes nothing it
// should not, and the service goes on serving everyone else.
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/harness.hpp"
#include "json/record.hpp"
#include "models/company_remark.hpp"
#include "models/job_info.hpp"
#include "models/json_obj.hpp"
#include "models/task.hpp"

// Records are built with designated initializers that name only the fields a case needs.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace {

using namespace std::chrono_literals;
using models::CompanyRemark;
using models::JobInfo;
using models::Task;
using testing_support::HttpClient;
using testing_support::HttpReply;
using testing_support::RawConnection;

// Each test starts from the same seeded rows and sends requests through the shared client, raw
// sockets or connections of its own. Two checks recur: Snapshot, compared before and after, shows
// that a refused request changed nothing, and ExpectServing asks an ordinary question on a new
// connection to show that the service still answers. Job reads the posting from the database, so a
// test does not have to rely on the reply.
class HostileTest : public testing_support::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The database is new for each test, so these get the ids 1 and 2 in this order; many targets
    // in the tests spell those ids out.
    Task first{.Name = "第一次"}, second{.Name = "第二次"};
    db().Create(first);
    db().Create(second);
    JobInfo job{.TaskId = first.Id, .JobName = "岗位", .BossName = "甲公司", .Remark = "原备注"};
    db().Create(job);
    job_ = job.Id;
    CompanyRemark company{.CompanyName = "甲公司", .Visible = true, .Remark = "老客户"};
    db().Create(company);
    models::JsonObj profile{.Key = "myInfo", .Data = R"({"basicInfo":"b","jobExclusion":[]})"};
    db().Create(profile);
  }

  // Everything a refused request must leave as it was.
  std::string Snapshot() {
    // Rows are read in id order, so equal contents give equal text. Postings, company remarks and
    // tasks go in as whole records, the profile by its Data alone.
    std::string out;
    for (const auto& j : db().Model<JobInfo>().Order("id").Find<JobInfo>())
      out += json::ToJson(j) + "\n";
    for (const auto& c : db().Model<CompanyRemark>().Order("id").Find<CompanyRemark>())
      out += json::ToJson(c) + "\n";
    for (const auto& t : db().Model<Task>().Order("id").Find<Task>()) out += json::ToJson(t) + "\n";
    for (const auto& o : db().Model<models::JsonObj>().Order("id").Find<models::JsonObj>()) out += o.Data + "\n";
    return out;
  }

  // A client on a connection of its own still gets a normal reply.
  void ExpectServing(const std::string& after) {
    // A new client, because the shared one may sit on a connection that the last request affected.
    // The name in the query is 甲公司, the seeded company.
    HttpClient other(port());
    HttpReply r = other.Get("/api/companyRemark/getCompanyByName?companyName=%E7%94%B2%E5%85%AC%E5%8F%B8");
    ASSERT_EQ(r.status, 200) << "after " << after;
    EXPECT_EQ(Data(r).Find("remark")->as_string(), "老客户") << "after " << after;
  }

  JobInfo Job() {
    JobInfo j;
    db().Where("id = ?", job_).First(j);
    return j;
  }

  int64_t job_ = 0;
};

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A body that does not bind answers with HTTP status 400 but envelope code 500, and the two are
// checked separately. Nothing may be stored, not even the fields that were valid.
TEST_F(HostileTest, BodiesThatDoNotBindAreRefusedAndChangeNothing) {
  const std::string update = "/api/jobInfo/updateRemark";
  const std::string add = "/api/companyRemark/addCompanyRemark";
  const std::string del = "/api/companyRemark/deleteCompanyRemark";
  const std::string deliver = "/api/jobInfo/batchUpdateDelivered";
  const std::string intake = "/api/jobInfo/addAndUpdateFrequentAndAiMatch";
  const std::string profile = "/api/myInfo/saveMyInfo";
  // With an id that exists, a body wrongly accepted would change a row and show up in Snapshot;
  // with an unknown id it could pass unnoticed.
  const std::string id = std::to_string(job_);
  struct Case {
    std::string what, path, body;
    std::string msg;  // the message, or its beginning when it ends in '*'
  };
  // Integers are judged by spelling as well as size: 1.0 and 1e2 are whole numbers and still
  // refused. The range cases sit right at the edge, since 9223372036854775808 is one above the
  // largest int64 and -9223372036854775809 one below the smallest. Deep nesting is refused even
  // under a key the target does not know, so unknown keys are parsed too.
  const std::vector<Case> cases = {
      // not JSON
      {"empty body", update, "", "参数错误"},
      {"plain text", update, "remark=x&id=" + id, "参数错误"},
      {"cut short", update, R"({"id":)" + id + R"(,"remark":"x)", "参数错误"},
      {"single quotes", update, "{'id':" + id + ",'remark':'x'}", "参数错误"},
      {"byte order mark", update, "\xEF\xBB\xBF{\"id\":" + id + ",\"remark\":\"x\"}", "参数错误"},
      {"array at the top", update, "[1,2]", "参数错误"},
      {"text at the top", update, R"("remark")", "参数错误"},
      {"bad byte between tokens", update, "{\"id\"\xFF:" + id + "}", "参数错误"},
      {"bad escape", update, R"({"id":)" + id + R"(,"remark":"\q"})", "参数错误"},
      {"raw control character in a string", update, "{\"id\":" + id + ",\"remark\":\"a\x01\"}", "参数错误"},
      // deeply nested
      {"100,000 brackets", update, std::string(100000, '['), "参数错误"},
      {"100,000 brackets in a field", update, R"({"id":)" + id + R"(,"remark":)" + std::string(100000, '['),
       "参数错误"},
      {"100,000 nested objects in an unknown key", update,
       R"({"id":)" + id + R"(,"remark":"x","deep":)" + Repeat(R"({"a":)", 100000) + "1" + std::string(100000, '}') +
           "}",
       "参数错误"},
      // numbers out of range or not integers
      {"int above int64", update, R"({"id":9223372036854775808,"remark":"x"})", "参数错误"},
      {"int below int64", update, R"({"id":-9223372036854775809,"remark":"x"})", "参数错误"},
      {"int with 400 digits", update, R"({"id":)" + std::string(400, '9') + R"(,"remark":"x"})", "参数错误"},
      {"int as 1e400", update, R"({"id":1e400,"remark":"x"})", "参数错误"},
      {"int with exponent", update, R"({"id":1e2,"remark":"x"})", "参数错误"},
      {"int with fraction", update, R"({"id":)" + id + R"(.5,"remark":"x"})", "参数错误"},
      {"int written 1.0", update, R"({"id":1.0,"remark":"x"})", "参数错误"},
      {"leading zero", update, R"({"id":01,"remark":"x"})", "参数错误"},
      {"plus sign", update, R"({"id":+1,"remark":"x"})", "参数错误"},
      {"NaN", update, R"({"id":NaN,"remark":"x"})", "参数错误"},
      // wrong kinds: integer
      {"int as text", update, R"({"id":")" + id + R"(","remark":"x"})", "参数错误"},
      {"int as bool", del, R"({"id":true})", "参数错误"},
      {"int as list", del, R"({"id":[1]})", "参数错误"},
      {"int as object", del, R"({"id":{"v":1}})", "参数错误"},
      // boolean
      {"bool as number", add, R"({"companyName":"乙","block":1})", "参数错误"},
      {"bool as text", add, R"({"companyName":"乙","block":"true"})", "参数错误"},
      {"bool as list", deliver, R"({"ids":[)" + id + R"(],"value":[true]})", "参数错误"},
      // text
      {"text as number", add, R"({"companyName":7})", "参数错误"},
      {"text as bool", update, R"({"id":)" + id + R"(,"remark":false})", "参数错误"},
      {"text as list", update, R"({"id":)" + id + R"(,"remark":["x"]})", "参数错误"},
      {"text as object", add, R"({"companyName":{"name":"乙"}})", "参数错误"},
      // list
      {"list as text", deliver, R"({"ids":")" + id + R"(","value":true})", "参数错误"},
      {"list as number", deliver, R"({"ids":)" + id + R"(,"value":true})", "参数错误"},
      {"list as object", deliver, R"({"ids":{"0":)" + id + R"(},"value":true})", "参数错误"},
      {"list element as text", deliver, R"({"ids":[")" + id + R"("],"value":true})", "参数错误"},
      {"list element as fraction", deliver, R"({"ids":[)" + id + R"(.5],"value":true})", "参数错误"},
      {"list element out of range", deliver, R"({"ids":[)" + id + R"(,99999999999999999999],"value":true})",
       "参数错误"},
      // time
      {"time as number", add, R"({"companyName":"乙","infoDate":1715000000})", "参数错误"},
      {"time as null", add, R"({"companyName":"乙","infoDate":null})", "参数错误"},
      {"time as empty text", add, R"({"companyName":"乙","infoDate":""})", "参数错误"},
      {"time with T", add, R"({"companyName":"乙","infoDate":"2024-05-06T07:08:09"})", "参数错误"},
      {"time on 30 February", add, R"({"companyName":"乙","infoDate":"2024-02-30 07:08:09"})", "参数错误"},
      {"time at hour 24", add, R"({"companyName":"乙","infoDate":"2024-05-06 24:00:00"})", "参数错误"},
      {"time with a zone", add, R"({"companyName":"乙","infoDate":"2024-05-06 07:08:09+08:00"})", "参数错误"},
      {"time in year 99999", add, R"({"companyName":"乙","infoDate":"99999-05-06 07:08:09"})", "参数错误"},
      // endpoints that carry the binding error in their message
      {"intake with a numeric job name", intake, R"({"jobName":1})", "参数解析失败: *"},
      {"intake of 100,000 brackets", intake, std::string(100000, '['), "参数解析失败: *"},
      {"profile with a text flag", profile, R"({"cozeToken":"t","autoAiAnalysis":"yes"})", "json: cannot unmarshal*"},
  };
  const std::string before = Snapshot();
  for (const auto& c : cases) {
    HttpReply r = http().Post(c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(Code(r), 500) << c.what;
    // The empty check comes first because back() on an empty string is undefined. For "参数解析失败: *"
    // the star is dropped and the rest must start the message; what follows it is free to vary.
    if (!c.msg.empty() && c.msg.back() == '*') {
      EXPECT_EQ(Msg(r).rfind(c.msg.substr(0, c.msg.size() - 1), 0), 0u) << c.what << ": " << Msg(r);
    } else {
      EXPECT_EQ(Msg(r), c.msg) << c.what;
    }
    EXPECT_TRUE(Data(r).is_null()) << c.what;
    EXPECT_EQ(Snapshot(), before) << c.what;
    ExpectServing(c.what);
  }
}

// The counterpart of the refusals: these bodies look wrong but bind. The remark is checked twice,
// in the database and in the listing, so trouble in storing it and trouble in encoding the reply
// show up separately.
TEST_F(HostileTest, StrangeButValidBodiesAreStoredAsSent) {
  const std::string id = std::to_string(job_);
  const std::string huge(5 * 1024 * 1024, 'x');
  const std::string fraction(10000, '7');
  struct Case {
    std::string what, body;
    std::string remark;  // what the posting's remark reads afterwards
  };
  // In these cases each invalid byte becomes its own U+FFFD: C0 AF gives two, and a lone surrogate
  // escape gives one. The literal "\xFF" "b" is split because the hex escape would otherwise take
  // the b as another digit, and the NUL case passes a length of 3 because a plain C string would
  // end at the NUL.
  const std::vector<Case> cases = {
      {"a 5 MiB string", R"({"id":)" + id + R"(,"remark":")" + huge + R"("})", huge},
      {"invalid UTF-8 in a string", "{\"id\":" + id + ",\"remark\":\"a\xFF" "b\xC3\"}", "a\uFFFDb\uFFFD"},
      {"overlong encoding", "{\"id\":" + id + ",\"remark\":\"\xC0\xAF\"}", "\uFFFD\uFFFD"},
      {"lone surrogate escapes", R"({"id":)" + id + R"(,"remark":"\ud800x\udc00"})", "\uFFFDx\uFFFD"},
      {"escaped NUL", R"({"id":)" + id + R"(,"remark":"a\u0000b"})", std::string("a\0b", 3)},
      {"markup and line separators", R"({"id":)" + id + R"(,"remark":"<script>&\u2028"})", "<script>&\u2028"},
      {"SQL in a string", R"({"id":)" + id + R"(,"remark":"x'); DROP TABLE job_infos; --"})",
       "x'); DROP TABLE job_infos; --"},
      {"text after the first value", R"({"id":)" + id + R"(,"remark":"尾"} {"id":0} garbage)", "尾"},
      {"repeated key: the last counts", R"({"id":)" + id + R"(,"remark":"a","remark":"b"})", "b"},
      {"keys in another case", R"({"ID":)" + id + R"(,"REMARK":"大写"})", "大写"},
      {"nesting up to the limit in an unknown key",
       R"({"id":)" + id + R"(,"remark":"深","deep":)" + std::string(500, '[') + std::string(500, ']') + "}", "深"},
      {"100,000 unknown keys", R"({"id":)" + id + R"(,"remark":"多")" + [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
         return s;
       }() + "}",
       "多"},
  };
  for (const auto& c : cases) {
    // The cases write to the same posting in turn and no two neighbours expect the same remark, so
    // a success that stored nothing would still show the previous text.
    HttpReply r = http().Post("/api/jobInfo/updateRemark", c.body);
    ASSERT_EQ(r.status, 200) << c.what << ": " << r.body.substr(0, 200);
    EXPECT_EQ(Code(r), 200) << c.what;
    EXPECT_EQ(Job().Remark, c.remark) << c.what;
    // The reply that lists it is valid JSON carrying the same text.
    HttpReply list = http().Get("/api/jobInfo/getListByTaskId?taskId=" + std::to_string(Job().TaskId));
    auto rows = Data(list);
    // Fatal, because the first row is indexed below. The seeded posting is the only one of its
    // task, hence exactly one row.
    ASSERT_TRUE(rows.is_array()) << c.what;
    ASSERT_EQ(rows.as_array().size(), 1u) << c.what;
    EXPECT_EQ(rows.as_array()[0].Find("remark")->as_string(), c.remark) << c.what;
    ExpectServing(c.what);
  }
  // Integer and time edges that do bind.
  HttpReply zero = http().Post("/api/companyRemark/deleteCompanyRemark", R"({"id":-0})");
  // -0 binds as 0, and the smallest int64 still fits. No record has either id, and deleting
  // nothing still counts as success.
  EXPECT_EQ(Code(zero), 200);
  HttpReply lowest = http().Post("/api/companyRemark/deleteCompanyRemark", R"({"id":-9223372036854775808})");
  EXPECT_EQ(Code(lowest), 200);
  HttpReply long_fraction = http().Post("/api/companyRemark/addCompanyRemark",
                                        R"({"companyName":"时间","infoDate":"2024-05-06 07:08:09.)" + fraction + "\"}");
  EXPECT_EQ(Code(long_fraction), 200) << long_fraction.body;
  CompanyRemark timed;
  ASSERT_TRUE(db().Where("company_name = ?", "时间").First(timed));
  EXPECT_EQ(json::ToJson(timed.InfoDate), "\"2024-05-06 07:08:09\"");
  EXPECT_EQ(db().Model<CompanyRemark>().Count(), 2);  // nothing was deleted
}

TEST_F(HostileTest, HugeIdListsGetATruthfulReply) {
  // The database caps the parameters of one statement (how far depends on its build): a
  // list it takes is applied, one it refuses is reported, never a success that did nothing.
  for (int n : {100000, 300000}) {
    // The first round may have set the flag; without this reset the second could not tell a list
    // that was applied from one that was refused.
    db().Model<JobInfo>().Where("id = ?", job_).Update("delivered", false);
    std::string ids = std::to_string(job_);
    for (int i = 1; i < n; ++i) ids.append(",").append(std::to_string(job_ + i));
    HttpReply r = http().Post("/api/jobInfo/batchUpdateDelivered", R"({"ids":[)" + ids + R"(],"value":true})");
    ASSERT_EQ(r.status, 200) << n << ": " << r.body.substr(0, 200);
    // Both outcomes pass, and the HTTP status is 200 for both. What is fixed is that the envelope
    // and the row agree: code 200 with the flag set, or code 500 with a message and the flag still
    // clear.
    if (Code(r) == 200) {
      EXPECT_TRUE(Job().Delivered) << n;
    } else {
      EXPECT_EQ(Code(r), 500) << n;
      EXPECT_FALSE(Msg(r).empty()) << n;
      EXPECT_FALSE(Job().Delivered) << n;
    }
    ExpectServing(std::to_string(n) + " ids");
  }
}

TEST_F(HostileTest, QueryStringsBindTheFirstDecodedValue) {
  struct Case {
    std::string target;
    std::string name;  // the task's name in the reply; "" for the bad-parameter reply
  };
  // A plus sign in a query stands for a space, so id=+2 reads as a space and a 2 and is refused,
  // while %2B2 decodes to +2 and binds as 2. A pair with a broken escape is dropped, which lets
  // the second id count in id=%&id=2. Letter case matters in these keys, unlike in JSON bodies:
  // ID=1 is refused.
  const std::vector<Case> cases = {
      {"/api/task/getById?id=1&id=2", "第一次"},
      {"/api/task/getById?id=2&id=1", "第二次"},
      {"/api/task/getById?%69%64=2", "第二次"},
      {"/api/task/getById?id=%32", "第二次"},
      {"/api/task/getById?id=%2B2", "第二次"},
      {"/api/task/getById?id=%&id=2", "第二次"},
      {"/api/task/getById?id=%zz&id=2", "第二次"},
      {"/api/task/getById?x=1&&&id=2&", "第二次"},
      {"/api/task/getById?id=+2", ""},
      {"/api/task/getById?id=1;x=2", ""},
      {"/api/task/getById?id=", ""},
      {"/api/task/getById?id", ""},
      {"/api/task/getById?ID=1", ""},
      {"/api/task/getById?id=1%00", ""},
      {"/api/task/getById?id=0x1", ""},
      {"/api/task/getById?id=99999999999999999999", ""},
      {"/api/task/getById?id=" + std::string(60000, '1'), ""},
  };
  for (const auto& c : cases) {
    HttpReply r = http().Get(c.target);
    // Unlike a body that does not bind, a bad query parameter leaves the HTTP status at 200 and
    // reports through the envelope code alone.
    ASSERT_EQ(r.status, 200) << c.target.substr(0, 80);
    if (c.name.empty()) {
      EXPECT_EQ(Code(r), 500) << c.target.substr(0, 80);
      EXPECT_EQ(Msg(r), "参数错误") << c.target.substr(0, 80);
    } else {
      EXPECT_EQ(Code(r), 200) << c.target;
      EXPECT_EQ(Data(r).Find("name")->as_string(), c.name) << c.target;
    }
  }
  struct NameCase {
    std::string target;
    int64_t code;
    std::string remark;  // of the record found
  };
  // The ends of the int64 range are legal for page, limit and days and still get code 200, while
  // 1e3 and yes do not bind. An unknown company is no error: it answers 200 with an empty remark.
  // The target with %27%20OR%201%3D1%20-- decodes to the text ' OR 1=1 -- and finds nothing, like
  // other unknown names.
  const std::vector<NameCase> names = {
      {"/api/companyRemark/getCompanyByName?companyName=%E7%94%B2%E5%85%AC%E5%8F%B8&companyName=x", 200, "老客户"},
      {"/api/companyRemark/getCompanyByName?companyName=%FF%FE", 200, ""},
      {"/api/companyRemark/getCompanyByName?companyName=%27%20OR%201%3D1%20--", 200, ""},
      {"/api/companyRemark/getCompanyByName?companyName=" + std::string(60000, 'a'), 200, ""},
      {"/api/companyRemark/getCompanyRemarkByPage?page=9223372036854775807&limit=9223372036854775807", 200, ""},
      {"/api/companyRemark/getCompanyRemarkByPage?page=-9223372036854775808&limit=-9223372036854775808", 200, ""},
      {"/api/companyRemark/getCompanyRemarkByPage?page=1e3", 500, ""},
      {"/api/jobInfo/getJobInfoPage?page=9223372036854775807&limit=9223372036854775807", 200, ""},
      {"/api/jobInfo/getJobInfoPage?frequent=-9223372036854775808&suggestMatch=9223372036854775807", 200, ""},
      {"/api/task/getTrendData?days=9223372036854775807", 200, ""},
      {"/api/task/getTrendData?days=-9223372036854775808", 200, ""},
      {"/api/companyRemark/getCompanyInfoFromAgent?companyName=x&forceQuery=yes", 500, ""},
  };
  for (const auto& c : names) {
    HttpReply r = http().Get(c.target);
    ASSERT_EQ(r.status, 200) << c.target.substr(0, 80);
    EXPECT_EQ(Code(r), c.code) << c.target.substr(0, 80) << ": " << r.body.substr(0, 200);
    if (c.target.find("getCompanyByName") != std::string::npos) {
      EXPECT_EQ(Data(r).Find("remark")->as_string(), c.remark) << c.target.substr(0, 80);
    }
  }
  // Paging far beyond the rows gives an empty page and the true total.
  auto beyond = Data(http().Get("/api/jobInfo/getJobInfoPage?page=9223372036854775807&limit=10"));
  EXPECT_TRUE(beyond.Find("list")->as_array().empty());
  EXPECT_EQ(beyond.Find("total")->AsInt64(), 1);
  EXPECT_EQ(db().Model<CompanyRemark>().Count(), 1);
}

TEST_F(HostileTest, PathsAreMatchedAsDecodedWithoutResolvingDotSegments) {
  struct Case {
    std::string target;
    int status;
  };
  // Decoding comes before routing, and dot segments are left as they stand:
  // /api/task%2FgetRecentTask reaches its handler, but /api/task/../task/getRecentTask matches no
  // route, though it would resolve to the same path. Letter case, a doubled slash and a trailing
  // space or NUL make a path differ as well.
  const std::vector<Case> cases = {
      {"/api/task%2FgetRecentTask", 200},  // routing sees the decoded path
      {"/api/task/../task/getRecentTask", 404},
      {"/api/task/./getRecentTask", 404},
      {"/api/x/..%2Ftask%2FgetRecentTask", 404},
      {"//api/task/getRecentTask", 404},
      {"/API/task/getRecentTask", 404},
      {"/api/task/getRecentTask%00", 404},
      {"/api/task/getRecentTask%20", 404},
      {"/swagger/../../../../etc/passwd", 404},
      {"/swagger/..%2F..%2F..%2F..%2Fetc%2Fpasswd", 404},
      {"/swagger/%2e%2e/%2e%2e/%2e%2e/etc/passwd", 404},
      {"/swagger/..\\..\\..\\etc\\passwd", 404},
      {"/swagger/" + std::string(60000, 'a'), 404},
      {"?x", 404},  // an empty path
      {"?", 404},
  };
  for (const auto& c : cases) {
    HttpReply r = http().Get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target.substr(0, 80);
    if (c.status == 404) {
      EXPECT_EQ(r.body, "404 page not found") << c.target.substr(0, 80);
    } else {
      EXPECT_EQ(Code(r), 200) << c.target;
    }
  }
}

TEST_F(HostileTest, DecodedControlCharactersCannotForgeLogLines) {
  // Decoded, this holds a line break followed by [WEB] forged, another followed by time="x"
  // level=error, an escape sequence that clears a terminal, and U+2028, the Unicode line
  // separator.
  const std::string forged =
      "/api/x%0D%0A%5BWEB%5D%20forged%0Atime=%22x%22%20level=error%20msg=forged%1B%5B2J%E2%80%A8";
  EXPECT_EQ(http().Get(forged).status, 404);
  // The posting is screened for its anonymous company name, which puts that name in the log.
  HttpReply r = http().Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch",
                            R"({"jobName":"岗位","taskId":2,"bossName":"某\nlevel=error msg=forged\r\u001b[2J"})");
  ASSERT_EQ(Code(r), 200) << r.body;
  // Counts the lines that begin with start. A last line without a line break counts as well: in
  // "a\nb" the search from position 2 finds no break, end becomes 3, and b is compared before pos
  // moves to 4 and ends the loop.
  auto lines_with = [](const std::string& text, std::string_view start) {
    size_t n = 0, pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      if (text.compare(pos, start.size(), start) == 0) ++n;
      pos = end + 1;
    }
    return n;
  };
  const std::string console = console_.str();
  EXPECT_EQ(lines_with(console, "[WEB] forged"), 0u) << console;
  EXPECT_EQ(console.find('\x1b'), std::string::npos);
  EXPECT_EQ(console.find("\u2028"), std::string::npos);
  const std::string app_log = LogText();
  // Shows that the screening did write to the log; without it the checks for absent text would
  // pass on a log that never mentioned the posting.
  EXPECT_NE(app_log.find("原因：职位名包含某"), std::string::npos) << app_log;
  EXPECT_EQ(lines_with(app_log, "level=error"), 0u) << app_log;
  EXPECT_EQ(app_log.find('\x1b'), std::string::npos);
  // Walks the log line by line: a line break let through from the name would leave a line that
  // does not begin with the six characters time=".
  for (size_t pos = 0; pos < app_log.size();) {
    size_t end = app_log.find('\n', pos);
    EXPECT_EQ(app_log.compare(pos, 6, "time=\""), 0) << app_log.substr(pos, end - pos);
    // The last line may lack its line break; then pos jumps to the end, since npos + 1 would wrap
    // to 0 and start over.
    pos = end == std::string::npos ? app_log.size() : end + 1;
  }
}

// Bytes that are not a valid request: a 400 (or 413 / 431) and the connection closes. The
// reply reaches the client even when it has sent more than the server read.
TEST_F(HostileTest, MalformedRequestsGetAnErrorAndAClose) {
  struct Case {
    std::string what, bytes;
    std::string status;  // expected status code
  };
  const std::string post = "POST /api/companyRemark/addCompanyRemark HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // The TLS bytes contain zeros, so their length of 11 is given; the zero in the header case is
  // appended as a character for the same reason. A length over the limit is refused from the head
  // alone, with no body sent: 9000000000 gives 413, while a length too large for 64 bits counts as
  // malformed and gives 400.
  const std::vector<Case> cases = {
      {"not HTTP", "HELLO\r\n\r\n", "400"},
      {"TLS hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(64, '\x5a'), "400"},
      {"bare line feeds", "GET /api/task/getRecentTask HTTP/1.1\nHost: 127.0.0.1\n\n", "400"},
      {"unknown version", "GET /api/task/getRecentTask HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n", "400"},
      {"header without colon", "GET /api/task/getRecentTask HTTP/1.1\r\nHost x\r\n\r\n", "400"},
      {"control byte in a header",
       std::string("GET /api/task/getRecentTask HTTP/1.1\r\nX-A: a") + '\0' + "b\r\n\r\n", "400"},
      {"space in the target", "GET /api/task/get Recent HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "400"},
      {"bad escape in the path", "GET /api/task/getRecentTask%zz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "400"},
      {"negative length", post + "Content-Length: -1\r\n\r\n", "400"},
      {"length with letters", post + "Content-Length: 12abc\r\n\r\n", "400"},
      {"length beyond 64 bits", post + "Content-Length: 99999999999999999999999\r\n\r\n", "400"},
      {"two lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "400"},
      {"length over the body limit", post + "Content-Length: 9000000000\r\n\r\n", "413"},
      // the client sends it all before it reads, and must still get to read the reply
      {"body over the limit, sent whole",
       post + "Content-Length: " + std::to_string(9 * 1024 * 1024) + "\r\n\r\n" + std::string(9 * 1024 * 1024, 'x'),
       "413"},
      {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nZZ\r\n{}\r\n0\r\n\r\n", "400"},
      {"chunk size beyond 64 bits", post + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFF\r\n", "400"},
      {"unknown transfer coding", post + "Transfer-Encoding: gzip\r\n\r\n{}", "400"},
  };
  const std::string before = Snapshot();
  for (const auto& c : cases) {
    // A new connection for each case, since the server closes it after the error.
    RawConnection raw(port());
    // Sending must succeed even for the 9 MiB body: the server has to go on taking bytes it will
    // not use, or the client would fail here and never read its reply.
    EXPECT_NO_THROW(raw.Send(c.bytes)) << c.what;
    std::string reply = raw.ReadUntil("\r\n\r\n", 5s);
    EXPECT_EQ(reply.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << c.what << ": " << reply;
    EXPECT_TRUE(raw.WaitClosed(5s)) << c.what;
    EXPECT_EQ(Snapshot(), before) << c.what;
    ExpectServing(c.what);
  }
}

TEST_F(HostileTest, OddButValidRequestsAreServed) {
  struct Case {
    std::string what, bytes, expect;  // `expect` must appear in the reply
  };
  // Routes are bound to a method, so BREW and POST on getById get the plain 404; the chunked body
  // of that POST is three bytes, abc, closed by the zero chunk. The two pipelined requests go out
  // in one write.
  const std::vector<Case> cases = {
      {"absolute target", "GET http://evil.example/api/task/getById?id=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "第二次"},
      {"HTTP/1.0 without a host", "GET /api/task/getById?id=2 HTTP/1.0\r\n\r\n", "第二次"},
      {"unknown method", "BREW /api/task/getById?id=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "404 page not found"},
      {"chunked body", "POST /api/task/getById?id=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "3\r\nabc\r\n0\r\n\r\n", "404 page not found"},
      {"pipelined requests",
       "GET /api/task/getById?id=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /api/task/getById?id=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "第二次"},
  };
  for (const auto& c : cases) {
    RawConnection raw(port());
    raw.Send(c.bytes);
    std::string reply = raw.ReadUntil(c.expect, 5s);
    EXPECT_NE(reply.find(c.expect), std::string::npos) << c.what << ": " << reply;
    if (c.what == "pipelined requests") {
      // Replies must keep the order of the requests. If the first were missing, find would give
      // npos, which is not less than any position, so the check fails then too.
      EXPECT_LT(reply.find("第一次"), reply.find("第二次")) << reply;
    }
    ExpectServing(c.what);
  }
}

TEST_F(HostileTest, HeaderFloodsAreRefusedOrServed) {
  // A line is 13 bytes plus the digits of its number: 1,000 lines make 15,890 bytes and 10,000
  // make 168,890.
  auto headers = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "X-Flood-" + std::to_string(i) + ": v\r\n";
    return s;
  };
  const std::string get = "GET /api/task/getById?id=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct Case {
    std::string what, bytes;
    bool served;  // false: refused with 431
  };
  // The sizes lie on both sides of what the server takes: a 60 KiB cookie passes, a 100 KiB target
  // does not. Many small headers are refused like one huge one, and the long target gets the same
  // 431, not a status of its own.
  const std::vector<Case> cases = {
      {"1,000 small headers", get + headers(1000) + "\r\n", true},
      {"a 60 KiB cookie", get + "Cookie: " + std::string(60 * 1024, 'c') + "\r\n\r\n", true},
      {"100 origins", get + Repeat("Origin: http://o.example\r\n", 100) + "\r\n", true},
      {"10,000 small headers", get + headers(10000) + "\r\n", false},
      {"a 1 MiB header", get + "X-Big: " + std::string(1024 * 1024, 'h') + "\r\n\r\n", false},
      {"a 100 KiB target", "GET /api/task/getById?id=2&pad=" + std::string(100 * 1024, 'p') +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    RawConnection raw(port());
    EXPECT_NO_THROW(raw.Send(c.bytes)) << c.what;  // the refused too: the rest is read and dropped
    if (c.served) {
      std::string reply = raw.ReadUntil("第二次", 5s);
      EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << c.what << ": " << reply.substr(0, 200);
      EXPECT_NE(reply.find("第二次"), std::string::npos) << c.what;
    } else {
      std::string reply = raw.ReadUntil("\r\n\r\n", 5s);
      EXPECT_EQ(reply.rfind("HTTP/1.1 431 ", 0), 0u) << c.what << ": " << reply;
      EXPECT_TRUE(raw.WaitClosed(5s)) << c.what;
    }
    ExpectServing(c.what);
  }
}

// No read time limit: a half-sent request waits for its rest and holds up no one else.
TEST_F(HostileTest, StalledHalfRequestsHoldUpNobody) {
  // Gives head and body apart. Content-Length is that of the whole body, so sending a part of it
  // leaves the server waiting for a known number of bytes.
  auto add = [](const std::string& name) {
    std::string body = R"({"companyName":")" + name + R"(","remark":"r"})";
    return std::pair<std::string, std::string>(
        "POST /api/companyRemark/addCompanyRemark HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n",
        body);
  };
  auto [head_b, body_b] = add("半截正文");
  auto [head_c, body_c] = add("分块正文");
  auto [head_g, body_g] = add("中途离开");

  // The harness runs the server with one I/O thread, so a read that blocked on one of these
  // unfinished requests would keep the clients below from being served. The connections are named
  // objects, which keeps them open until the rest is sent.
  RawConnection headers_only(port());
  headers_only.Send("GET /api/task/getById?id=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  RawConnection half_body(port());
  half_body.Send(head_b + body_b.substr(0, 10));
  RawConnection chunked(port());
  const std::string chunked_head = "POST /api/companyRemark/addCompanyRemark HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are written in hexadecimal: the 43 bytes of the 分块正文 body become 2b. The buffer of
  // 20 holds the 16 digits of a 64-bit size and the closing zero.
  auto hex = [](size_t n) {
    char b[20];
    std::snprintf(b, sizeof b, "%zx", n);
    return std::string(b);
  };
  // One whole chunk, but without the closing zero chunk: the body has been sent and the request is
  // still unfinished.
  chunked.Send(chunked_head + hex(body_c.size()) + "\r\n" + body_c + "\r\n");
  {
    RawConnection gone(port());
    gone.Send(head_g + body_g.substr(0, 10));
  }  // closed with half a body

  // Others are served meanwhile, from several connections at once.
  std::vector<std::thread> clients;
  // Sized before the threads start and not resized while they run, and each thread writes its own
  // element, so no lock is needed; the results are read after the joins.
  std::vector<int> ok(8, 0);
  for (size_t i = 0; i < ok.size(); ++i)
    clients.emplace_back([&, i] {
      HttpClient own(port());
      for (int k = 0; k < 20; ++k) ok[i] += own.Get("/api/task/getById?id=1").status == 200;
      HttpReply r = own.Post("/api/companyRemark/addCompanyRemark",
                             R"({"companyName":"旁人)" + std::to_string(i) + R"(","remark":"r"})");
      ok[i] += Code(r) == 200;
    });
  for (auto& t : clients) t.join();
  for (int n : ok) EXPECT_EQ(n, 21);

  // The rest arrives: each request gets its one reply, as if it had come whole (an
  // earlier refusal or close would show up here).
  headers_only.Send("\r\n");
  std::string got = headers_only.ReadUntil("第二次");
  EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
  EXPECT_NE(got.find("第二次"), std::string::npos) << got;
  half_body.Send(body_b.substr(10));
  got = half_body.ReadUntil("操作成功");
  EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
  EXPECT_NE(got.find("操作成功"), std::string::npos) << got;
  chunked.Send("0\r\n\r\n");
  got = chunked.ReadUntil("操作成功");
  EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
  EXPECT_NE(got.find("操作成功"), std::string::npos) << got;

  for (const char* name : {"半截正文", "分块正文", "旁人0", "旁人7"})
    EXPECT_EQ(db().Model<CompanyRemark>().Where("company_name = ?", std::string(name)).Count(), 1) << name;
  // The client that left after 10 bytes of its body must leave no record: a body cut short is not
  // handled as a whole one.
  EXPECT_EQ(db().Model<CompanyRemark>().Where("company_name = ?", std::string("中途离开")).Count(), 0);
}

// Raises this process's descriptor limit so that both ends of `connections` sockets fit.
bool RoomForConnections(size_t connections) {
#ifdef _WIN32
  (void)connections;  // Windows sets no per-process limit on sockets
  return true;
#else
  // Client and server live in this process, so a connection takes two descriptors; 1,000
  // connections need 2,000, plus 256 to spare for everything else, 2,256 in all.
  const rlim_t needed = connections * 2 + 256;
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= needed) return true;
  // The soft limit can rise as far as the hard one; without room there the function gives false
  // and the test is skipped. RLIM_INFINITY is tested by itself, as a marker and not an amount.
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < needed) return false;
  lim.rlim_cur = needed;
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
#endif
}

TEST_F(HostileTest, ThousandIdleKeepAliveConnectionsStayUsable) {
  constexpr size_t kIdle = 1000;
  if (!RoomForConnections(kIdle)) GTEST_SKIP() << "the descriptor limit cannot hold " << kIdle << " connections";
  namespace http = boost::beast::http;
  // Declared before the sockets, so it is destroyed after them, as they need it. The calls on them
  // are synchronous, so it is never run.
  boost::asio::io_context ioc;
  const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), port());
  // Sends one request and reads its whole reply, which leaves the connection ready for the next.
  // Version 11 means HTTP/1.1, where a connection is kept alive unless a side says otherwise. A
  // socket the server has closed makes the write or the read throw, which fails the test.
  auto ask = [](boost::asio::ip::tcp::socket& s, const std::string& target) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(s, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return res;
  };
  std::vector<boost::asio::ip::tcp::socket> idle;
  idle.reserve(kIdle);
  for (size_t i = 0; i < kIdle; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect(ep);
    // Each has been used once, so it is a kept-alive connection between requests.
    ASSERT_EQ(ask(idle.back(), "/api/task/getById?id=1").result_int(), 200u) << "connection " << i;
  }

  // While they all sit open, new clients are served.
  ExpectServing("1,000 idle connections");
  HttpClient fresh(port());
  EXPECT_EQ(Code(fresh.Post("/api/companyRemark/addCompanyRemark", R"({"companyName":"新来的"})")), 200);
  EXPECT_EQ(db().Model<CompanyRemark>().Where("company_name = ?", std::string("新来的")).Count(), 1);

  // And every idle one still answers.
  size_t answered = 0;
  // Asks for task 2 where the first round asked for task 1, so a reply left over from then would
  // not count.
  for (auto& s : idle) {
    auto res = ask(s, "/api/task/getById?id=2");
    answered += res.result_int() == 200 && res.body().find("第二次") != std::string::npos;
  }
  EXPECT_EQ(answered, kIdle);
}

}  // namespace
