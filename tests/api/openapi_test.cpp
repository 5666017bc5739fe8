// The complete API document at /swagger/openapi.json: it describes exactly the routes the
// engine has, and requests made as it describes them get replies of the shapes it gives.
#include <cctype>
#include <map>
#include <set>

#include "api/harness.hpp"
#include "service/ai_call_service.hpp"
#include "support/schema_check.hpp"

namespace {

using testing_support::ApiTest;
using testing_support::HttpReply;
using testing_support::SchemaCheck;

// Takes its own copy, so the caller's string stays as it was. The cast to unsigned char matters
// because std::tolower is undefined for negative values, which a plain char can hold for bytes
// above 127.
std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// "/swagger/*any" as a path template: "/swagger/{any}".
std::string Templated(const std::string& path) {
  size_t star = path.rfind("/*");
  return star == std::string::npos ? path : path.substr(0, star + 1) + "{" + path.substr(star + 2) + "}";
}

// Works on bytes, so a UTF-8 character becomes several escapes: "乙" goes out as %E4%B9%99.
// Encoding '+' is needed too: "C++" becomes C%2B%2B, where a bare plus in a query is commonly read
// as a space.
std::string PercentEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      // High four bits first, then the low four: '+' is 0x2B, giving "2" and then "B". The loop
      // variable is an unsigned char, so both indexes stay within 0 to 15.
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

// On a parse error this returns a default-built value and drops the message, so callers cannot
// tell bad text from that value by the result alone.
json::Value ParseOrNull(std::string_view text) {
  auto p = json::Parse(text);
  return p.ok() ? p.value : json::Value();
}

// Shared by the tests that need a running server. Each test fetches the document over HTTP through
// Document(), so what is checked is what a client would receive.
class OpenApiDocument : public ApiTest {
 protected:
  // Dify without its address: batch analysis stops at once with a failure, so the recovery
  // reply can be met without any AI service.
  void ConfigureBeforeStart() override { config::Conf.Jobmatchplatform = "dify"; }

  // Uses EXPECT rather than ASSERT because GoogleTest's ASSERT macros need a function that returns
  // void. After a failure the caller therefore still gets p.value and runs on.
  json::Value Document() {
    HttpReply r = http().Get("/swagger/openapi.json");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    auto p = json::Parse(r.body);
    EXPECT_TRUE(p.ok()) << p.error;
    return p.value;
  }

  // The path is one key in the lookup, slashes included, and the method is lowered because the
  // document's keys are lower case. Returns nullptr when either is absent; otherwise the pointer
  // leads into doc, which must outlive it.
  static const json::Value* Operation(const json::Value& doc, const std::string& method, const std::string& path) {
    const json::Value* item = doc.At({"paths", path});
    return item ? item->Find(Lower(method)) : nullptr;
  }
};

TEST_F(OpenApiDocument, ListsEveryRegisteredRouteOnceAndNothingElse) {
  json::Value doc = Document();
  // Has to stop the test on failure, since the next line dereferences the same lookup.
  ASSERT_TRUE(doc.Find("openapi"));
  EXPECT_TRUE(doc.Find("openapi")->as_string().starts_with("3.0."));

  std::map<std::pair<std::string, std::string>, int> registered;
  for (const auto& r : engine_->Routes()) ++registered[{Lower(r.method), Templated(r.path)}];
  // A floor against an empty or truncated route list, with which the loop over registered routes
  // below would pass without checking much.
  ASSERT_GE(registered.size(), 30u);

  // Walks the document's own members: a path or method written twice shows as a count of 2.
  std::map<std::pair<std::string, std::string>, int> documented;
  // Gathered across the whole document, not per path: an operationId has to be unique among all
  // operations.
  std::set<std::string> operation_ids;
  static const std::set<std::string> kMethods = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};
  for (const auto& [path, item] : doc.Find("paths")->as_object()) {
    for (const auto& [method, op] : item.as_object()) {
      SCOPED_TRACE(method + " " + path);
      // Any other key directly under a path, such as parameters shared by its operations, ends the
      // test here. Parameters are therefore expected on each operation, which is also where the
      // code below looks for them.
      ASSERT_TRUE(kMethods.count(method)) << "not an operation";
      ++documented[{method, path}];
      EXPECT_FALSE(op.Find("summary")->as_string().empty());
      EXPECT_FALSE(op.Find("description")->as_string().empty());
      EXPECT_TRUE(operation_ids.insert(op.Find("operationId")->as_string()).second) << "operationId repeated";
      // Every {segment} of the path is a declared path parameter, and no other is.
      std::set<std::string> in_template, declared;
      // For "/swagger/{any}" the brace opens at 9 and closes at 13, so substr(10, 3) yields "any".
      // The search then resumes one past the opening brace, which finds further segments of the
      // same path.
      for (size_t open = path.find('{'); open != std::string::npos; open = path.find('{', open + 1))
        in_template.insert(path.substr(open + 1, path.find('}', open) - open - 1));
      // An operation may leave out "parameters". The declared set then stays empty, which is right
      // only for a path without braces.
      if (const json::Value* params = op.Find("parameters"))
        for (const auto& p : params->as_array())
          if (p.Find("in")->as_string() == "path") declared.insert(p.Find("name")->as_string());
      // Comparing whole sets catches both directions at once: a segment nobody declared and a
      // declared path parameter the path does not contain.
      EXPECT_EQ(in_template, declared);
    }
  }
  for (const auto& [route, count] : registered) {
    EXPECT_EQ(count, 1) << route.first << " " << route.second << " is registered more than once";
    // Indexing adds a zero entry for a route the document lacks, so the expectation fails with 0
    // against 1. The added entry does not disturb the next loop, because its key came from the
    // registered map.
    EXPECT_EQ(documented[route], 1) << route.first << " " << route.second;
  }
  // The opposite direction: an operation left in the document after its route was removed or
  // renamed shows up here.
  for (const auto& [op, count] : documented)
    EXPECT_TRUE(registered.count(op)) << op.first << " " << op.second << " is documented but not registered";
}

// Selects which variant of the reply schema a row must meet. This is separate from the HTTP
// status: most Failure and all Recovery rows still expect status 200.
enum class Reply { Success, Failure, Recovery };

// Members carry initializers so that a row may stop after its body.
struct Call {
  // "GET" is sent as a GET; any other text is sent as a POST, so a row for another method would
  // need a change in the sending code.
  std::string method{};
  // Serves both as the key into the document's paths and as the request target, so a row cannot
  // use a path with a {segment} in it.
  std::string path{};
  // Values are written plainly here and percent-encoded when the target is built; names are sent
  // as they stand.
  std::vector<std::pair<std::string, std::string>> query{};
  // Empty means the operation must document no request body at all, as with the testAi row.
  std::string body{};
  Reply reply = Reply::Success;
  std::string contains{};  // a piece of the reply that shows the data is really there
  // Also picks the response entry whose schema the reply is checked against, so the document must
  // describe this status as JSON.
  int status = 200;
  // Turns off only the checks of the request's values, required parameters and body. Parameter
  // names and the whole reply are checked all the same.
  bool as_documented = true;  // false: a deliberately bad request
};

// Calls in order on one fresh database; ids follow from that order.
const std::vector<Call> kCalls = {
    {"GET", "/api/myInfo/getMyInfo", {}, "", Reply::Recovery, R"("msg":"EOF")"},
    {"POST",
     "/api/myInfo/saveMyInfo",
     {},
     R"({"basicInfo":"五年 C++","limitInfo":"上海","greeting":"您好","autoAiAnalysis":false,"bossUrl":"",)"
     R"("autoCollectWaitTime":3,"cozeToken":"","jobExclusion":["外包"]})",
     Reply::Success,
     R"("data":null)"},
    {"GET", "/api/myInfo/getMyInfo", {}, "", Reply::Success, R"("jobExclusion":["外包"])"},
    {"POST", "/api/task/addTask", {}, R"({"name":"晚间采集"})", Reply::Success, R"("id":1,"name":"晚间采集")"},
    {"POST",
     "/api/jobInfo/addAndUpdateFrequentAndAiMatch",
     {},
     R"({"taskId":1,"jobName":"C++ 工程师","jobHref":"https://jobs.invalid/1","bossName":"甲公司",)"
     R"("salary":"20-30K","needAiAnalysis":false})",
     Reply::Success,
     R"("data":"")"},
    {"GET",
     "/api/jobInfo/getJobInfoPage",
     {{"page", "1"}, {"limit", "10"}, {"delivered", "false"}, {"jobName", "C++"}},
     "",
     Reply::Success,
     R"("total":1)"},
    {"GET", "/api/jobInfo/getListByTaskId", {{"taskId", "1"}}, "", Reply::Success, R"("jobName":"C++ 工程师")"},
    {"POST", "/api/jobInfo/updateRemark", {}, R"({"id":1,"remark":"待复试"})"},
    {"POST", "/api/jobInfo/batchUpdateAutoApply", {}, R"({"ids":[1]})"},
    {"GET", "/api/jobInfo/getAutoApplyList", {}, "", Reply::Success, R"("remark":"待复试")"},
    {"GET", "/api/jobInfo/getAutoApplyJobInfoById", {{"id", "1"}}, "", Reply::Success, R"("autoApply":1)"},
    {"POST", "/api/jobInfo/updateGreetingUrl", {}, R"({"id":1,"greetingUrl":"https://jobs.invalid/chat/1"})"},
    {"POST", "/api/jobInfo/autoApplySuccess", {}, R"({"id":1,"autoApply":2})"},
    {"POST", "/api/jobInfo/batchUpdateDelivered", {}, R"({"ids":[1],"value":false})"},
    {"POST", "/api/jobInfo/batchSetAiComplete", {}, R"({"ids":[1],"forceMatch":true})"},
    {"GET", "/api/task/getById", {{"id", "1"}}, "", Reply::Success, R"("totalNum":1)"},
    {"POST", "/api/task/updateProperty", {}, R"({"id":1,"name":"改名的任务"})", Reply::Success, R"("data":null)"},
    {"GET", "/api/task/getRecentTask", {}, "", Reply::Success, R"("name":"改名的任务")"},
    {"GET", "/api/task/getTrendData", {{"days", "7"}}, "", Reply::Success, R"("totalSum":1)"},
    {"POST",
     "/api/companyRemark/addCompanyRemark",
     {},
     R"({"companyName":"乙公司","remark":"外包","block":true,"isBigCompany":false})"},
    {"GET", "/api/companyRemark/getAllCompanyRemark", {}, "", Reply::Success, R"("companyName":"乙公司")"},
    {"GET",
     "/api/companyRemark/getCompanyRemarkByPage",
     {{"companyName", "乙"}, {"page", "1"}, {"limit", "5"}},
     "",
     Reply::Success,
     R"("total":1)"},
    {"POST",
     "/api/companyRemark/updateCompanyRemark",
     {},
     R"({"id":1,"companyName":"乙公司","remark":"已核实","visible":true,"infoDate":"2024-05-06 7:08:09.250"})"},
    {"GET",
     "/api/companyRemark/getCompanyByName",
     {{"companyName", "乙公司"}},
     "",
     Reply::Success,
     R"("infoDate":"2024-05-06 07:08:09")"},
    {"GET",
     "/api/companyRemark/getCompanyInfoFromAgent",
     {{"companyName", "乙公司"}, {"forceQuery", "false"}},
     "",
     Reply::Success,
     R"("remark":"已核实")"},
    {"POST", "/api/companyRemark/deleteCompanyRemark", {}, R"({"id":1})"},
    {"POST", "/api/jobInfo/batchAiMatchJob", {}, R"({"ids":[1],"forceMatch":false})", Reply::Recovery, "difyurl"},
    {"POST", "/api/jobInfo/batchAiMatchJobByTaskId", {}, R"({"taskId":1})", Reply::Recovery, "difyurl"},
    {"POST", "/api/jobInfo/batchAiMatchJob", {}, R"({"ids":[]})", Reply::Failure, "请至少选择一个职位"},
    {"POST", "/api/jobInfo/batchDelete", {}, R"({"ids":[1]})"},
    {"GET", "/api/aiCall/getSummary", {{"days", "7"}}, "", Reply::Success, R"("calls":2,"failures":1)"},
    {"GET", "/api/aiCall/getPage", {{"page", "1"}, {"limit", "10"}}, "", Reply::Success, R"("tokensIn":null)"},
    {"GET", "/api/aiCall/getSummary", {{"days", "0"}}, "", Reply::Failure, "参数错误"},
    {"GET", "/api/selfCheck/get", {}, "", Reply::Success, R"("key":"version","level":"ok")"},
    {"POST", "/api/selfCheck/testAi", {}, "", Reply::Success, R"("key":"aiTest","level":"fail")"},
    // A screened posting (the profile's word 外包) and its reasons.
    {"POST",
     "/api/jobInfo/addAndUpdateFrequentAndAiMatch",
     {},
     R"({"taskId":1,"jobName":"外包 C++ 工程师","bossName":"乙公司","salary":"20-30K","needAiAnalysis":false})",
     Reply::Success,
     R"("data":"")"},
    {"GET", "/api/screening/getByJobIds", {{"ids", "1,2,3,4,5,6,7,8,9"}}, "", Reply::Success,
     R"([{"rule":"exclusion","detail":"外包","createdAt":")"},
    {"GET", "/api/screening/getSummary", {{"days", "7"}}, "", Reply::Success, R"("rule":"exclusion","count":1)"},
    {"GET", "/api/screening/getScreenedPage", {{"page", "1"}, {"limit", "10"}}, "", Reply::Success,
     R"("jobName":"外包 C++ 工程师")"},
    {"POST", "/api/screening/preview", {}, R"({"jobExclusion":["外包"],"blacklist":["乙公司"],"days":30})",
     Reply::Success, R"("total":1})"},
    {"GET", "/api/screening/getSummary", {{"days", "0"}}, "", Reply::Failure, "参数错误"},
    {"GET", "/api/screening/getByJobIds", {{"ids", "1,x"}}, "", Reply::Failure, "参数错误"},
    {"GET", "/api/task/getById", {{"id", "x"}}, "", Reply::Failure, "参数错误", 200, false},
    {"POST", "/api/jobInfo/updateRemark", {}, "{not json", Reply::Failure, "参数错误", 400, false},
};

// A query value in the JSON form its parameter's schema describes.
json::Value QueryValueAsJson(const json::Value& schema, const std::string& text) {
  // Query text has no type of its own, so the schema decides how it is read. A schema without a
  // "type" leaves the value a string.
  std::string type = schema.Find("type") ? schema.Find("type")->as_string() : "";
  if (type == "integer" || type == "number") {
    // With an integer schema "7" becomes the number 7, while "x" stays a string, so the schema
    // check reports a wrong type instead of the value being lost here.
    json::Value v = ParseOrNull(text);
    return v.is_number() ? v : json::Value(text);
  }
  if (type == "boolean" && (text == "true" || text == "false")) return json::Value(text == "true");
  return json::Value(text);
}

// Runs the kCalls table in order against one server. Each row is checked first as a request
// against the document, then sent, then its reply is checked against the documented schema. Rows
// build on earlier ones: a row inserted in the middle can shift ids and totals that later rows
// expect.
TEST_F(OpenApiDocument, RequestsMadeAsDocumentedGetRepliesOfTheDocumentedShape) {
  // Two recorded AI calls: one with the tokens its service reported, one failed without them.
  service::StoreAiCall({"dify", "jobmatch", 1}, timestamp::Time::Now(), std::chrono::milliseconds(900),
                       {.in = 100, .out = 20, .total = 120}, true, "");
  // The empty usage is what the getPage row's "tokensIn":null relies on, and the false flag gives
  // the getSummary row its one failure. That row also expects 2 calls in total after the batch
  // rows have run, so those must not add to the count.
  service::StoreAiCall({"coze", "company", std::nullopt}, timestamp::Time::Now(), std::chrono::milliseconds(2000), {},
                       false, "超时");

  json::Value doc = Document();
  SchemaCheck schemas(doc);
  std::set<std::string> exercised;
  for (const Call& call : kCalls) {
    SCOPED_TRACE(call.method + " " + call.path + " " + call.body);
    const json::Value* op = Operation(doc, call.method, call.path);
    // Ends the whole table, not just this row: op is dereferenced below, and later rows depend on
    // data this call would have stored.
    ASSERT_TRUE(op) << "not in the document";
    exercised.insert(call.method + " " + call.path);

    // The request: only documented parameters, each as its schema says; the body likewise.
    std::string target = call.path;
    const json::Value* params = op->Find("parameters");
    for (const auto& [name, value] : call.query) {
      const json::Value* param = nullptr;
      // The place is matched as well as the name, so a path parameter of the same name does not
      // count as documenting a query value.
      if (params)
        for (const auto& p : params->as_array())
          if (p.Find("name")->as_string() == name && p.Find("in")->as_string() == "query") param = &p;
      ASSERT_TRUE(param) << name << " is not a documented query parameter";
      if (call.as_documented) {
        // Check returns a description of the misfit, and an empty string means the value fits. All
        // checks in these tests compare against "" for that reason.
        EXPECT_EQ(schemas.Check(*param->Find("schema"), QueryValueAsJson(*param->Find("schema"), value)), "") << name;
      }
      // The target still equals the path only before the first parameter, which picks "?" once and
      // "&" afterwards: page and limit give "?page=1&limit=10".
      target += (target == call.path ? "?" : "&") + name + "=" + PercentEncode(value);
    }
    if (params && call.as_documented)
      for (const auto& p : params->as_array()) {
        // The reverse of the loop above: that one finds values the document does not know, this
        // one finds required parameters the row forgot. The "required" flag is read only for
        // parameters not given.
        bool given = std::any_of(call.query.begin(), call.query.end(),
                                 [&](const auto& q) { return q.first == p.Find("name")->as_string(); });
        EXPECT_TRUE(given || !p.Find("required")->as_bool()) << p.Find("name")->as_string() << " is required";
      }
    const json::Value* body_schema = op->At({"requestBody", "content", "application/json", "schema"});
    // Applies to deliberately bad rows too: "{not json" is still a body, sent to a route that
    // documents one.
    ASSERT_EQ(body_schema != nullptr, !call.body.empty()) << "a body is documented exactly where one is sent";
    if (body_schema && call.as_documented) {
      auto body = json::Parse(call.body);
      // A failure here means the table's own JSON is mistyped, before anything has been sent.
      ASSERT_TRUE(body.ok()) << body.error;
      EXPECT_EQ(schemas.Check(*body_schema, body.value), "");
    }

    HttpReply r = call.method == "GET" ? http().Get(target) : http().Post(target, call.body);
    // Stops on a mismatch because the status selects the schema just below. The unparsable body is
    // the row that expects 400; a bad query value such as id=x still expects 200 with a failure in
    // the body.
    ASSERT_EQ(r.status, call.status) << r.body;
    const json::Value* schema =
        op->At({"responses", std::to_string(r.status), "content", "application/json", "schema"});
    ASSERT_TRUE(schema) << "status " << r.status << " is not documented as JSON";
    // Rows without a "contains" text pass here, since searching for an empty string succeeds at
    // position 0.
    EXPECT_NE(r.body.find(call.contains), std::string::npos) << r.body;

    json::Value reply = ParseOrNull(r.body);
    EXPECT_EQ(schemas.Check(*schema, reply), "") << r.body;
    // The documented variants: success (code 200 with the data schema), failure, recovery.
    const json::Value& success = schema->Find("oneOf")->as_array().front();
    // The check against the full schema accepts any one variant, so a failure reply would pass it
    // where success was expected. The switch pins down the variant this row is meant to get.
    switch (call.reply) {
      case Reply::Success:
        EXPECT_EQ(schemas.Check(*success.At({"properties", "data"}), *reply.Find("data")), "") << r.body;
        EXPECT_EQ(Code(r), 200);
        break;
      case Reply::Failure:
        EXPECT_EQ(schemas.Check(*schemas.Resolve("#/components/schemas/FailureReply"), reply), "") << r.body;
        break;
      case Reply::Recovery:
        EXPECT_EQ(schemas.Check(*schemas.Resolve("#/components/schemas/RecoveryReply"), reply), "") << r.body;
        break;
    }
  }

  // Every JSON operation of the document is in the table.
  for (const auto& [path, item] : doc.Find("paths")->as_object())
    for (const auto& [method, op] : item.as_object())
      if (op.At({"responses", "200", "content", "application/json"}) && !path.starts_with("/swagger/")) {
        // Rebuilds the key in the form the loop stored, "GET " or "POST " and the path. A newly
        // documented JSON operation fails here until kCalls has a row for it.
        EXPECT_TRUE(exercised.count(Lower(method) == "get" ? "GET " + path : "POST " + path)) << method << " " << path;
      }
}

// Covers what the table cannot: the event stream, the viewer's files, and the 413, 403 and 404
// replies. For 413 and 403 it checks that the operations list the status, then provokes the reply
// and compares it with the shared component schema.
TEST_F(OpenApiDocument, RepliesOutsideTheEnvelopeHaveTheirDocumentedTypes) {
  json::Value doc = Document();
  SchemaCheck schemas(doc);

  const json::Value* channel = Operation(doc, "GET", "/api/task/getChanel");
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->At({"responses", "200", "content", "text/event-stream"}));
  // A raw connection lets the test read up to the first event and then hang up, so it does not
  // depend on the stream ending by itself.
  testing_support::RawConnection stream(port());
  stream.Send("GET /api/task/getChanel HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string head = stream.ReadUntil("data:hello");
  // Matched on the raw header bytes, so letter case counts, and the line break right after the
  // type leaves no room for a charset suffix.
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
  stream.Close();

  // One templated operation describes all the viewer's files; its "content" map tells them apart
  // by media type.
  const json::Value* viewer = Operation(doc, "GET", "/swagger/{any}");
  ASSERT_TRUE(viewer);
  struct File {
    std::string name, type;
  } files[] = {{"index.html", "text/html"},
               {"openapi.json", "application/json"},
               {"swagger-ui-bundle.js", "application/javascript"},
               {"favicon-16x16.png", "image/png"}};
  for (const auto& f : files) {
    HttpReply r = http().Get("/swagger/" + f.name);
    EXPECT_EQ(r.status, 200) << f.name;
    // Only the start is compared because a charset may follow, as in "application/json;
    // charset=utf-8". The lookup below uses the bare type as its key.
    EXPECT_TRUE(r.header("content-type").starts_with(f.type)) << r.header("content-type");
    const json::Value* documented = viewer->At({"responses", "200", "content", f.type, "schema"});
    ASSERT_TRUE(documented) << f.type << " is not documented";
    // The documents are checked as what they are: JSON objects, not text.
    json::Value reply(r.body);
    if (f.type == "application/json") reply = json::Parse(r.body).value;
    EXPECT_EQ(schemas.Check(*documented, reply), "") << f.name;
  }

  // A body over the limit: the documented 413 and its failure reply, on every route that reads a body.
  const json::Value* too_large = doc.At({"components", "responses", "TooLarge", "content", "application/json", "schema"});
  ASSERT_TRUE(too_large);
  for (const auto& [path, item] : doc.Find("paths")->as_object()) {
    for (const auto& [method, op] : item.as_object()) {
      if (op.Find("requestBody")) {
        // Only the presence of the entry is checked per operation; the reply's shape is checked
        // once, against the shared component.
        EXPECT_TRUE(op.At({"responses", "413"})) << method << " " << path;
      }
    }
  }
  // 9 MiB of spaces, 9,437,184 bytes, must stay above the server's limit for this to hold. Blank
  // text is not valid JSON either, so getting 413 rather than 400 shows that the size was judged
  // first.
  HttpReply big = http().Post("/api/companyRemark/addCompanyRemark", std::string(9 * 1024 * 1024, ' '));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(schemas.Check(*too_large, json::Parse(big.body).value), "") << big.body;

  // A Host that names another machine (a page on a rebound DNS name): the documented 403 on
  // every operation, and its reply on a JSON route and on the viewer's files alike.
  const json::Value* refused = doc.At({"components", "responses", "Refused", "content", "application/json", "schema"});
  ASSERT_TRUE(refused);
  for (const auto& [path, item] : doc.Find("paths")->as_object())
    for (const auto& [method, op] : item.as_object()) EXPECT_TRUE(op.At({"responses", "403"})) << method << " " << path;
  for (const char* target : {"/api/task/getRecentTask", "/swagger/index.html"}) {
    // The connection still goes to the local test server; only the Host header differs.
    HttpReply r = http().Get(target, {{"Host", "rebound.example:9999"}});
    EXPECT_EQ(r.status, 403) << target;
    EXPECT_EQ(schemas.Check(*refused, json::Parse(r.body).value), "") << r.body;
  }

  // A name the viewer does not have: the documented not-found reply.
  HttpReply missing = http().Get("/swagger/missing.js");
  EXPECT_EQ(missing.status, 404);
  ASSERT_TRUE(viewer->At({"responses", "404"}));
  const json::Value* not_found = doc.At({"components", "responses", "NotFound", "content", "text/plain", "schema"});
  ASSERT_TRUE(not_found);
  // Compared exactly, unlike the viewer's files above: a charset suffix would fail.
  EXPECT_EQ(missing.header("content-type"), "text/plain");
  // The body is plain text, so it is wrapped as a JSON string for the checker instead of being
  // parsed.
  EXPECT_EQ(schemas.Check(*not_found, json::Value(missing.body)), "") << missing.body;
}

// The checker the tests above rely on catches what it must.
TEST(SchemaCheck, RefusesValuesThatDoNotFit) {
  // The raw string keeps both backslashes and JSON parsing reduces them to one, so the pattern is
  // ^\d{4}$: "2024" fits and "24" does not.
  auto doc = json::Parse(R"({"components":{"schemas":{"Rec":{"type":"object","required":["id","at"],
      "properties":{"id":{"type":"integer","format":"int64"},"at":{"type":"string","pattern":"^\\d{4}$"},
      "tags":{"type":"array","items":{"type":"string"}},"note":{"type":"string","nullable":true}},
      "additionalProperties":false}}}})");
  ASSERT_TRUE(doc.ok()) << doc.error;
  SchemaCheck check(doc.value);
  struct Case {
    // Both are JSON text, parsed in the loop below; "fits" says whether the checker must accept
    // the pair.
    std::string schema, value;
    bool fits;
  } cases[] = {
      {R"({"$ref":"#/components/schemas/Rec"})", R"({"id":1,"at":"2024","tags":["a"],"note":null})", true},
      {R"({"$ref":"#/components/schemas/Rec"})", R"({"id":1})", false},                         // missing key
      {R"({"$ref":"#/components/schemas/Rec"})", R"({"id":1,"at":"2024","x":0})", false},       // undocumented key
      {R"({"$ref":"#/components/schemas/Rec"})", R"({"id":"1","at":"2024"})", false},           // wrong type
      {R"({"$ref":"#/components/schemas/Rec"})", R"({"id":1.5,"at":"2024"})", false},           // not an integer
      {R"({"$ref":"#/components/schemas/Rec"})", R"({"id":1,"at":"24"})", false},               // pattern
      {R"({"$ref":"#/components/schemas/Rec"})", R"({"id":1,"at":"2024","tags":[1]})", false},  // item type
      {R"({"$ref":"#/components/schemas/Rec"})", R"(null)", false},                             // not nullable
      {R"({"$ref":"#/components/schemas/Nope"})", R"({})", false},                              // unresolved
      {R"({"nullable":true,"allOf":[{"$ref":"#/components/schemas/Rec"}]})", R"(null)", true},
      {R"({"type":"string","enum":[""]})", R"("")", true},
      {R"({"type":"string","enum":[""]})", R"("x")", false},
      {R"({"type":"integer","format":"int32"})", R"(4294967296)", false},
      {R"({"oneOf":[{"type":"string"},{"type":"string","enum":["a"]}]})", R"("a")", false},  // matches two
      {R"({"oneOf":[{"type":"string"},{"type":"integer"}]})", R"(7)", true},
      {R"({"type":"string","maxLength":3})", R"("a")", false},  // unknown keyword
      {R"({})", R"(null)", true},
  };
  for (const auto& c : cases) {
    auto schema = json::Parse(c.schema);
    auto value = json::Parse(c.value);
    // Without this a mistyped case could look like a proper refusal, since most rows expect one.
    ASSERT_TRUE(schema.ok() && value.ok()) << c.schema << " " << c.value;
    // Only acceptance or refusal is compared, not the wording. 4294967296 is 2^32, beyond the
    // int32 maximum of 2147483647, so it must be refused. The maxLength row is refused although
    // "a" is short enough: a keyword the checker does not know counts as a misfit, so using a new
    // one in the API document means teaching it to the checker first.
    EXPECT_EQ(check.Check(schema.value, value.value).empty(), c.fits) << c.schema << " with " << c.value;
  }
}

}  // namespace
