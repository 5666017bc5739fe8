// The user profile: how a stored document reads back, and the two profile endpoints.
#include <limits>

#include "api/harness.hpp"
#include "json/writer.hpp"
#include "models/json_obj.hpp"

namespace {

using testing_support::ApiTest;

// What a profile reads as when no field has a usable value. An exclusion list that was never given
// is null, which differs from a stored empty list. Tests compare whole texts, so the order of the
// keys counts.
constexpr const char* kEmptyProfile =
    R"({"basicInfo":"","limitInfo":"","greeting":"","autoAiAnalysis":false,"bossUrl":"","autoCollectWaitTime":0,"cozeToken":"","jobExclusion":null})";

class ProfileTest : public ApiTest {
 protected:
  // Replaces whatever is stored under "myInfo" with this exact text.
  void Store(const std::string& text) {
    // Deleting first leaves a single row under the key, so the read that follows cannot pick up an
    // older text.
    db().Table("json_objs").Where("key = ?", "myInfo").Delete();
    models::JsonObj row;
    row.Key = "myInfo";
    row.Data = text;
    db().Create(row);
  }
  std::vector<models::JsonObj> Rows() { return db().Where("key = ?", "myInfo").Find<models::JsonObj>(); }
  std::string StoredText() {
    auto rows = Rows();
    return rows.empty() ? "<none>" : rows[0].Data;
  }
  // The profile as GET answers it, written compactly; fails the test on an error reply.
  std::string Read() {
    auto r = http().Get("/api/myInfo/getMyInfo");
    EXPECT_EQ(Code(r), 200) << r.body;
    return json::ToString(Data(r));
  }
  testing_support::HttpReply Save(const std::string& body) { return http().Post("/api/myInfo/saveMyInfo", body); }
};

TEST_F(ProfileTest, StoredTextsReadFieldByField) {
  // The expected results for numbers beyond 64 bits: 99999999999999999999 reads as
  // 9223372036854775807, and its negative as the smallest value, instead of wrapping or falling
  // back to 0.
  const std::string max = std::to_string(std::numeric_limits<int64_t>::max());
  const std::string min = std::to_string(std::numeric_limits<int64_t>::min());
  // The default profile with two fields open, each passed as raw JSON text.
  auto profile = [](std::string wait, std::string exclusion) {
    return R"({"basicInfo":"","limitInfo":"","greeting":"","autoAiAnalysis":false,"bossUrl":"","autoCollectWaitTime":)" +
           wait + R"(,"cozeToken":"","jobExclusion":)" + exclusion + "}";
  };
  struct Case {
    std::string stored;
    std::string read;
  };
  // Rules worth noting: an unknown key is dropped; a number written as 30.0 or 3e1 is not taken as
  // an integer and gives 0; a null inside the exclusion list becomes "", but one element of
  // another type turns the whole list into null.
  const std::vector<Case> cases = {
      {R"({"basicInfo":"b","limitInfo":"l","greeting":"g","autoAiAnalysis":true,"bossUrl":"u","autoCollectWaitTime":30,"cozeToken":"t","jobExclusion":["a",null],"extra":1})",
       R"({"basicInfo":"b","limitInfo":"l","greeting":"g","autoAiAnalysis":true,"bossUrl":"u","autoCollectWaitTime":30,"cozeToken":"t","jobExclusion":["a",""]})"},
      // Another type never fails the read: that field alone takes its default.
      {R"({"basicInfo":1,"limitInfo":null,"greeting":["g"],"autoAiAnalysis":"true","bossUrl":{},"cozeToken":false,"autoCollectWaitTime":"30","jobExclusion":"w"})",
       kEmptyProfile},
      {R"({"autoAiAnalysis":1})", kEmptyProfile},
      {R"({"autoCollectWaitTime":30.0})", profile("0", "null")},
      {R"({"autoCollectWaitTime":3e1})", profile("0", "null")},
      {R"({"autoCollectWaitTime":-7})", profile("-7", "null")},
      {R"({"autoCollectWaitTime":99999999999999999999})", profile(max, "null")},
      {R"({"autoCollectWaitTime":-99999999999999999999})", profile(min, "null")},
      {R"({"jobExclusion":[]})", profile("0", "[]")},
      {R"({"jobExclusion":["a",1]})", profile("0", "null")},
      {R"({"jobExclusion":[true]})", profile("0", "null")},
      {R"({"jobExclusion":[["a"]]})", profile("0", "null")},
      {R"({"jobExclusion":[{}]})", profile("0", "null")},
      {R"([1,2])", kEmptyProfile},
      {R"("text")", kEmptyProfile},
      {R"(null)", kEmptyProfile},
      {R"({})", kEmptyProfile},
  };
  for (const auto& c : cases) {
    Store(c.stored);
    EXPECT_EQ(Read(), c.read) << "stored: " << c.stored;
  }
}

TEST_F(ProfileTest, MissingOrBrokenProfileIsAnError) {
  // Nothing has been stored yet in this test, so this is the answer for a user without a profile.
  // Clients see the exact message "EOF".
  auto fresh = http().Get("/api/myInfo/getMyInfo");
  EXPECT_EQ(Code(fresh), 500);
  EXPECT_EQ(Msg(fresh), "EOF");

  // Cut off in the middle of the object. Unlike a value of the wrong type, text that does not
  // parse fails the whole read; the message's wording is left open.
  Store("{\"basicInfo\":");
  auto broken = http().Get("/api/myInfo/getMyInfo");
  EXPECT_EQ(Code(broken), 500);
  EXPECT_NE(Msg(broken), "");
}

TEST_F(ProfileTest, SavedBodiesReadBack) {
  struct Case {
    std::string body;
    std::string read;
  };
  // The second text is expected both in the database and from GET: saving writes out every field,
  // including those the body left out. A null body or a null field counts as not given.
  const std::vector<Case> cases = {
      {"{}", kEmptyProfile},
      {"null", kEmptyProfile},
      {R"({"jobExclusion":[]})",
       R"({"basicInfo":"","limitInfo":"","greeting":"","autoAiAnalysis":false,"bossUrl":"","autoCollectWaitTime":0,"cozeToken":"","jobExclusion":[]})"},
      {R"({"jobExclusion":["w",null],"autoCollectWaitTime":null,"autoAiAnalysis":true,"cozeToken":"pat_1"})",
       R"({"basicInfo":"","limitInfo":"","greeting":"","autoAiAnalysis":true,"bossUrl":"","autoCollectWaitTime":0,"cozeToken":"pat_1","jobExclusion":["w",""]})"},
      {R"({"basicInfo":"我","limitInfo":"l","greeting":"hi","autoAiAnalysis":false,"bossUrl":"https://x/y?a=1","autoCollectWaitTime":-5,"jobExclusion":["销售"]})",
       R"({"basicInfo":"我","limitInfo":"l","greeting":"hi","autoAiAnalysis":false,"bossUrl":"https://x/y?a=1","autoCollectWaitTime":-5,"cozeToken":"","jobExclusion":["销售"]})"},
  };
  for (const auto& c : cases) {
    auto r = Save(c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Code(r), 200) << r.body;
    // A successful save answers with no data, so a client has to read the profile again to see the
    // result.
    EXPECT_TRUE(Data(r).is_null());
    EXPECT_EQ(StoredText(), c.read) << "body: " << c.body;
    EXPECT_EQ(Read(), c.read) << "body: " << c.body;
  }
}

TEST_F(ProfileTest, SecondSaveRewritesTheSameRow) {
  ASSERT_EQ(Code(Save(R"({"basicInfo":"first","greeting":"g"})")), 200);
  // Keeps the row's id, to tell an update in place from a delete followed by an insert.
  auto before = Rows();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(Code(Save(R"({"basicInfo":"second"})")), 200);
  auto after = Rows();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].Id, before[0].Id);
  // A key left out is stored empty: each save replaces the whole profile.
  EXPECT_EQ(Read(),
            R"({"basicInfo":"second","limitInfo":"","greeting":"","autoAiAnalysis":false,"bossUrl":"","autoCollectWaitTime":0,"cozeToken":"","jobExclusion":null})");
}

TEST_F(ProfileTest, RejectedBodiesStoreNothing) {
  ASSERT_EQ(Code(Save(R"({"basicInfo":"kept"})")), 200);
  // A valid profile is stored first, so a rejected body that cleared or partly changed it would
  // show up below.
  const std::string kept = StoredText();
  // Saving is stricter than reading: a wrong type that falls back to its default in a stored text
  // is refused in a body. An array is refused as well, although a null body is accepted.
  for (std::string body : {R"({"autoCollectWaitTime":30.5})", R"({"autoCollectWaitTime":"30"})",
                           R"({"autoAiAnalysis":"true"})", R"({"basicInfo":1})", R"({"jobExclusion":[1]})",
                           R"({"jobExclusion":"w"})", R"([])", R"({"basicInfo":)"}) {
    auto r = Save(body);
    // The HTTP status is 400 while the code inside the reply is 500; both belong to the contract.
    // The message must say more than the general "参数错误".
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(Code(r), 500) << body;
    EXPECT_NE(Msg(r), "") << body;
    EXPECT_NE(Msg(r), "参数错误") << body;
    EXPECT_EQ(StoredText(), kept) << body;
  }
}

TEST_F(ProfileTest, StoredTextEscapesMarkup) {
  ASSERT_EQ(Code(Save("{\"basicInfo\":\"<b>&\\u2028\\\"\"}")), 200);
  const std::string stored = StoredText();
  EXPECT_EQ(stored.rfind(R"({"basicInfo":"\u003cb\u003e\u0026\u2028\"","limitInfo":")", 0), 0u) << stored;
  auto r = http().Get("/api/myInfo/getMyInfo");
  // The escapes belong to the stored text, not to the value: parsing gives the original characters
  // back, with U+2028 as the UTF-8 bytes E2 80 A8.
  EXPECT_EQ(Data(r).Find("basicInfo")->as_string(), "<b>&\xE2\x80\xA8\"");
}

}  // namespace
