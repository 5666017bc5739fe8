// Who reaches the service: the Host a request names, the origin it comes from when config.yml
// lists origins (and every origin when it does not), and the headers of the service's own pages.
#include <string>
#include <vector>

#include "api/harness.hpp"
#include "models/job_info.hpp"
#include "models/json_obj.hpp"

// Records are built with designated initializers that name only the fields a case needs.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace {

using testing_support::HeaderList;
using testing_support::HttpReply;

// Marks the stored profile: Run searches each reply for this text to learn whether the profile was
// given out.
constexpr const char* kToken = "coze-secret-token";
constexpr const char* kProfile = R"({"basicInfo":"mine","cozeToken":"coze-secret-token","jobExclusion":[]})";
// What a forged save would leave behind. It has no token, so a profile replaced by it can be told
// from the stored one.
constexpr const char* kPlanted = R"({"basicInfo":"planted","cozeToken":"","jobExclusion":[]})";

// One request of a table: what it sends and what must come back.
struct Case {
  const char* name;
  const char* method;
  std::string path;  // "{job}" stands for the stored posting's id
  std::string body;
  HeaderList headers;
  int status;
  std::string msg;           // the refusal's msg; empty for a reply that is not refused
  std::string allow_origin;  // Access-Control-Allow-Origin expected, "" for none
};

// Every test starts with one profile and one posting. Run sends a table of cases against them and
// checks the reply, the rows and whether the token came back.
class TrustTest : public testing_support::ApiTest {
 protected:
  void SetUp() override {
    // Must come first, since the rows below are written through the database that the base class
    // provides.
    ApiTest::SetUp();
    StoreProfile(kProfile);
    models::JobInfo job{.JobName = "岗位", .BossName = "甲公司"};
    db().Create(job);
    job_ = job.Id;
  }

  // The profile and the postings: what a refused request must leave as it was.
  std::string Snapshot() {
    // Ordered by id, so two snapshots of unchanged tables are equal as text.
    std::string out;
    for (const auto& o : db().Model<models::JsonObj>().Order("id").Find<models::JsonObj>()) out += o.Data + "\n";
    for (const auto& j : db().Model<models::JobInfo>().Order("id").Find<models::JobInfo>())
      out += std::to_string(j.Id) + " " + j.JobName + "\n";
    return out;
  }

  // For each case, fills in the posting's id, takes a snapshot, sends the request on a new client,
  // checks the reply and puts the profile back.
  void Run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::string path = c.path;
      // The 5 is the length of "{job}". Only the first occurrence is replaced, so a path or body
      // may name the id once.
      if (auto at = path.find("{job}"); at != std::string::npos) path.replace(at, 5, std::to_string(job_));
      std::string body = c.body;
      if (auto at = body.find("{job}"); at != std::string::npos) body.replace(at, 5, std::to_string(job_));
      const std::string before = Snapshot();
      testing_support::HttpClient client(port());
      HttpReply r = client.Request(c.method, path, body, c.headers);
      EXPECT_EQ(r.status, c.status) << r.body;
      EXPECT_EQ(r.header("access-control-allow-origin"), c.allow_origin);
      // A non-empty msg marks a refusal. Its body is compared whole, so nothing else may come
      // along, and the rows must equal the snapshot taken before the request.
      if (!c.msg.empty()) {
        EXPECT_EQ(r.body, R"({"code":403,"msg":")" + c.msg + R"(","data":null})");
        EXPECT_EQ(Snapshot(), before) << "a refused request changed something";
      }
      // Checked both ways: an accepted read of the profile must contain the token, and any other
      // reply must not.
      EXPECT_EQ(r.body.find(kToken) != std::string::npos, c.status == 200 && c.path == "/api/myInfo/getMyInfo")
          << r.body;
      // An accepted post may have replaced the profile, and the next read expects the token again.
      StoreProfile(kProfile);
    }
  }

  int64_t job_ = 0;
};

const std::string kRead = "/api/myInfo/getMyInfo";
const std::string kSave = "/api/myInfo/saveMyInfo";
const std::string kDelete = "/api/jobInfo/batchDelete";
// With a posting of id 1 this is sent as {"ids":[1],"value":true}.
const std::string kDeleteBody = R"({"ids":[{job}],"value":true})";
// Browsers send a cross-origin post of this type without a preflight, so a refusal has to come on
// the post itself.
const HeaderList kPlain = {{"Content-Type", "text/plain;charset=UTF-8"}};

// Works on its own copy of the first list and appends the second; a name given in both is kept
// twice.
HeaderList With(HeaderList headers, const HeaderList& more) {
  headers.insert(headers.end(), more.begin(), more.end());
  return headers;
}

// The Host check holds whether or not origins are configured.
TEST_F(TrustTest, HostMustNameThisMachine) {
  auto host = [](const char* value) { return HeaderList{{"Host", value}}; };
  // Any numeric address and localhost in any case pass, with or without a port. The whole host is
  // judged, so 127.0.0.1.nip.io fails despite its beginning, as do the short 127.1 and the port
  // 99x. The refusal quotes the header as sent, port included.
  Run({
      {"IPv4 with port", "GET", kRead, "", host("127.0.0.1:9999"), 200, "", ""},
      {"IPv4 without port", "GET", kRead, "", host("127.0.0.1"), 200, "", ""},
      {"a network address", "GET", kRead, "", host("192.168.1.20:9999"), 200, "", ""},
      {"IPv6", "GET", kRead, "", host("[::1]:9999"), 200, "", ""},
      {"localhost", "GET", kRead, "", host("localhost:9999"), 200, "", ""},
      {"localhost in capitals", "GET", kRead, "", host("LocalHost"), 200, "", ""},
      {"a rebound name", "GET", kRead, "", host("rebind.attacker.example:9999"), 403,
       "不允许的主机名: rebind.attacker.example:9999", ""},
      {"a name that starts like an address", "GET", kRead, "", host("127.0.0.1.nip.io:9999"), 403,
       "不允许的主机名: 127.0.0.1.nip.io:9999", ""},
      {"a name that starts like localhost", "GET", kRead, "", host("localhost.attacker.example"), 403,
       "不允许的主机名: localhost.attacker.example", ""},
      {"a short address form", "GET", kRead, "", host("127.1:9999"), 403, "不允许的主机名: 127.1:9999", ""},
      {"an address with a bad port", "GET", kRead, "", host("127.0.0.1:99x"), 403, "不允许的主机名: 127.0.0.1:99x", ""},
      {"an unclosed IPv6 address", "GET", kRead, "", host("[::1:9999"), 403, "不允许的主机名: [::1:9999", ""},
      {"a name not listed", "GET", kRead, "", host("mypc.lan:9999"), 403, "不允许的主机名: mypc.lan:9999", ""},
      {"a refused post changes nothing", "POST", kSave, kPlanted, With(kPlain, host("rebind.attacker.example")), 403,
       "不允许的主机名: rebind.attacker.example", ""},
      {"a refused preflight", "OPTIONS", kSave, "",
       {{"Host", "rebind.attacker.example"}, {"Origin", "http://rebind.attacker.example"}}, 403,
       "不允许的主机名: rebind.attacker.example", ""},
  });
}

TEST_F(TrustTest, NoHostAtAllPasses) {
  // Written by hand because HTTP/1.1 requires a Host header, while 1.0 allows a request without
  // one.
  testing_support::RawConnection raw(port());
  raw.Send("GET /api/myInfo/getMyInfo HTTP/1.0\r\n\r\n");
  std::string reply = raw.ReadUntil(kToken);
  // Searching backwards from position 0 tests only whether the reply starts with this text. The
  // status line says 1.1 although the request was 1.0.
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  EXPECT_NE(reply.find(kToken), std::string::npos) << reply;
}

// Without `origins` every origin is served as before, "*" and all.
TEST_F(TrustTest, WithoutOriginsEveryOriginIsServed) {
  const HeaderList evil = {{"Origin", "http://evil.example"}};
  // The star is sent only in answer to an Origin header. The last case has none, so it is served
  // without Access-Control-Allow-Origin.
  Run({
      {"a read from another origin", "GET", kRead, "", evil, 200, "", "*"},
      {"a read from a file page", "GET", kRead, "", {{"Origin", "null"}}, 200, "", "*"},
      {"a preflight from another origin", "OPTIONS", kSave, "", evil, 204, "", "*"},
      {"a form post without Origin", "GET", kRead, "", {{"Sec-Fetch-Site", "cross-site"}}, 200, "", ""},
  });
  // Sent outside Run, which puts the profile back after each case; here the planted one must still
  // be found in the rows.
  auto r = http().Post(kSave, kPlanted, With(kPlain, {{"Origin", "http://evil.example"}}));
  EXPECT_EQ(Code(r), 200) << r.body;
  // The answer is the same star for every origin, so it does not vary by Origin.
  EXPECT_EQ(r.header("vary"), "");
  EXPECT_NE(Snapshot().find("planted"), std::string::npos);
}

// The same rows and the same Run, but with hosts and origins listed, so the origin check applies
// as well.
class TrustWithListsTest : public TrustTest {
 protected:
  void ConfigureBeforeStart() override {
    // This name is refused in the Host test above, which runs without the list.
    config::Conf.Hosts = {"mypc.lan"};
    config::Conf.Origins = {"chrome-extension://*", "moz-extension://*", "https://*.example.com"};
  }
};

TEST_F(TrustWithListsTest, OnlyListedOriginsAndOwnPagesPass) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port());
  auto from = [](std::string origin) { return HeaderList{{"Origin", std::move(origin)}}; };
  const HeaderList evil = from("http://evil.example");
  // A listed origin is echoed in the reply, while the service's own pages pass without the header.
  // With no Origin, Sec-Fetch-Site decides: none, same-origin or no header at all pass, and
  // cross-site and same-site are refused with that value in the message.
  Run({
      {"an extension", "GET", kRead, "", from("chrome-extension://abcdefghijklmnop"), 200, "",
       "chrome-extension://abcdefghijklmnop"},
      {"a Firefox extension", "GET", kRead, "", from("moz-extension://0b5a-41c2"), 200, "", "moz-extension://0b5a-41c2"},
      {"one label for the star", "GET", kRead, "", from("https://www.example.com"), 200, "", "https://www.example.com"},
      {"an extension's preflight", "OPTIONS", kSave, "", from("chrome-extension://abc"), 204, "",
       "chrome-extension://abc"},
      {"the service's own page", "GET", kRead, "", from(own), 200, "", ""},
      {"the service's own page posting", "POST", kSave, kPlanted, With(kPlain, from(own)), 200, "", ""},
      {"a listed host name", "GET", kRead, "", {{"Host", "mypc.lan:9999"}}, 200, "", ""},
      {"no Origin, typed address", "GET", kRead, "", {{"Sec-Fetch-Site", "none"}}, 200, "", ""},
      {"no Origin, own page", "GET", kRead, "", {{"Sec-Fetch-Site", "same-origin"}}, 200, "", ""},
      {"no Origin, not a browser", "GET", kRead, "", {}, 200, "", ""},
      {"another site's read", "GET", kRead, "", evil, 403, "不允许的来源: http://evil.example", ""},
      {"another loopback origin", "GET", kRead, "", from("http://127.0.0.1:8000"), 403,
       "不允许的来源: http://127.0.0.1:8000", ""},
      {"a file page", "GET", kRead, "", from("null"), 403, "不允许的来源: null", ""},
      {"two labels for one star", "GET", kRead, "", from("https://a.b.example.com"), 403,
       "不允许的来源: https://a.b.example.com", ""},
      {"the bare domain", "GET", kRead, "", from("https://example.com"), 403, "不允许的来源: https://example.com", ""},
      {"another scheme", "GET", kRead, "", from("http://www.example.com"), 403, "不允许的来源: http://www.example.com",
       ""},
      {"another site's preflight", "OPTIONS", kSave, "", evil, 403, "不允许的来源: http://evil.example", ""},
      {"a text/plain post replacing the profile", "POST", kSave, kPlanted, With(kPlain, evil), 403,
       "不允许的来源: http://evil.example", ""},
      {"a no-cors post deleting postings", "POST", kDelete, kDeleteBody, With(kPlain, evil), 403,
       "不允许的来源: http://evil.example", ""},
      {"a form post without Origin", "POST", kDelete, kDeleteBody, {{"Sec-Fetch-Site", "cross-site"}}, 403,
       "不允许的来源: cross-site", ""},
      {"an image from a neighbour port", "GET", kRead, "", {{"Sec-Fetch-Site", "same-site"}}, 403,
       "不允许的来源: same-site", ""},
      {"the Host is checked first", "GET", kRead, "", {{"Host", "evil.example"}, {"Origin", "chrome-extension://a"}},
       403, "不允许的主机名: evil.example", ""},
  });
  auto r = http().Get(kRead, {{"Origin", "chrome-extension://abc"}});
  // The reply now repeats the caller's origin, so a cache must not reuse it for another one.
  EXPECT_EQ(r.header("vary"), "Origin");
}

// The API viewer and the dashboard may not be framed or fed scripts from elsewhere.
TEST_F(TrustTest, OwnPagesCarryTheirProtection) {
  // Missing files are listed too, as the headers must be on error replies as well; the status is
  // not checked here.
  for (const char* path : {"/ui/", "/ui/main.js", "/ui/missing.js", "/swagger/index.html", "/swagger/doc.json",
                           "/swagger/swagger-initializer.js", "/swagger/missing.js"}) {
    SCOPED_TRACE(path);
    auto r = http().Get(path);
    // Tests that the policy begins with this directive; what follows it may differ.
    EXPECT_EQ(r.header("content-security-policy").rfind("default-src 'self'; ", 0), 0u)
        << r.header("content-security-policy");
    EXPECT_NE(r.header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(r.header("x-frame-options"), "DENY");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
  }
  // The policy allows no inline script, so the viewer's page has none.
  auto page = http().Get("/swagger/index.html");
  // Only a bare script tag is searched for, so scripts loaded with a src attribute do not count.
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  // Without a script-src, default-src 'self' governs scripts too: own files run and inline code
  // does not.
  EXPECT_EQ(page.header("content-security-policy").find("script-src"), std::string::npos);
}

}  // namespace
