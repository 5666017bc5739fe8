// Company remark endpoints: one record per name, full-record updates, visible-only lists,
// the paged search and the lookup by name.
#include "support/latch.hpp"
#include <string>
#include <thread>
#include <vector>

#include "api/harness.hpp"
#include "service/company_remark_service.hpp"
#include "support/local_time.hpp"

namespace {

using models::CompanyRemark;
using testing_support::ApiTest;

// The result of Find is dereferenced unchecked here and in the two helpers below, so they suit
// only keys the reply is sure to hold. Int also needs the value to convert to an integer.
std::string Str(const json::Value& v, std::string_view key) { return v.Find(key)->as_string(); }
int64_t Int(const json::Value& v, std::string_view key) { return *v.Find(key)->AsInt64(); }
bool Bool(const json::Value& v, std::string_view key) { return v.Find(key)->as_bool(); }

// Keeps the order of the list, so comparing the result with an expected vector checks sorting as
// well as content.
std::vector<std::string> Names(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& e : list.as_array()) out.push_back(Str(e, "companyName"));
  return out;
}

// Rows are written and read straight through db(), past the endpoints. That lets a test set up
// states such as hidden or duplicate names and check what a request really stored.
class CompanyRemarkTest : public ApiTest {
 protected:
  CompanyRemark Insert(std::string name, bool visible, std::string info = "", timestamp::Time created = {}) {
    CompanyRemark r;
    r.CompanyName = std::move(name);
    r.Visible = visible;
    r.Info = std::move(info);
    // A record with info gets a fixed, non-zero date, so a test can tell whether a request kept or
    // cleared it.
    if (!r.Info.empty()) r.InfoDate = testing_support::LocalTime("2024-05-06 07:08:09");
    r.CreatedAt = created;
    db().Create(r);
    return r;
  }
  // Returns hidden and duplicate rows too, so the size of the result shows whether a name was
  // stored twice.
  std::vector<CompanyRemark> Rows(const std::string& name) {
    return db().Where("company_name = ?", name).Find<CompanyRemark>();
  }
  int64_t RowCount() { return db().Model<CompanyRemark>().Count(); }
};

TEST_F(CompanyRemarkTest, AddKeepsOneVisibleRecordPerName) {
  auto cached = Insert("Cached Co", false, "fetched text");

  struct {
    std::string body;
    std::string name;
    std::string remark;
    bool block;
    std::string info;  // stays what the agent fetched
  } cases[] = {
      {R"({"companyName":"New Co","visible":false,"remark":"r1","block":true})", "New Co", "r1", true, ""},
      {R"({"companyName":"New Co","remark":"r2","info":"ignored"})", "New Co", "r2", false, ""},
      {R"({"companyName":"Cached Co","remark":"nice","isBigCompany":true,"info":"other","infoDate":"2020-01-01 00:00:00"})",
       "Cached Co", "nice", false, "fetched text"},
  };
  // The cases share one database and their order matters. The first creates New Co, the second
  // finds that row and replaces r1 with r2, and the third lands on the hidden row inserted above.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    auto r = http().Post("/api/companyRemark/addCompanyRemark", tc.body);
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(Code(r), 200);
    EXPECT_EQ(Data(r).as_string(), "");
    auto rows = Rows(tc.name);
    ASSERT_EQ(rows.size(), 1u);
    // Adding a remark makes the record visible, even where the body says false (first case) or the
    // stored row was hidden (third case).
    EXPECT_TRUE(rows[0].Visible);
    EXPECT_EQ(rows[0].Remark, tc.remark);
    // The second body leaves block out, so the true stored by the first case must fall back to
    // false.
    EXPECT_EQ(rows[0].Block, tc.block);
    EXPECT_EQ(rows[0].Info, tc.info);
  }
  // The same id shows that the row was changed in place. The infoDate of 2020 in the body must not
  // replace the stored one.
  auto kept = Rows("Cached Co")[0];
  EXPECT_EQ(kept.Id, cached.Id);
  EXPECT_TRUE(kept.IsBigCompany);
  EXPECT_EQ(kept.InfoDate, cached.InfoDate);
  EXPECT_EQ(kept.CreatedAt, cached.CreatedAt);
  // Three posts, but only two names: New Co and Cached Co.
  EXPECT_EQ(RowCount(), 2);

  // A body that does not bind changes nothing.
  auto bad = http().Post("/api/companyRemark/addCompanyRemark", R"({"companyName":"Bad Co","block":"yes"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Msg(bad), "参数错误");
  EXPECT_EQ(RowCount(), 2);
}

TEST_F(CompanyRemarkTest, ConcurrentAddsOfOneNewNameLeaveOneRecord) {
  std::vector<std::thread> clients;
  // Each thread writes only its own element, so no lock is needed. The joins below come before the
  // first read.
  std::vector<int64_t> codes(20);
  // The count must equal the number of threads, because nobody passes the latch until all 20 have
  // arrived.
  testing_support::Latch connected(static_cast<std::ptrdiff_t>(codes.size()));
  for (size_t i = 0; i < codes.size(); ++i)
    clients.emplace_back([&, i] {
      // A client per thread gives each add its own connection; one shared client could send them
      // one after another and hide the race.
      testing_support::HttpClient own(port());
      own.Get("/api/companyRemark/getCompanyByName?companyName=Racing%20Co");  // connect first
      connected.arrive_and_wait();  // then all adds leave together
      auto r = own.Post("/api/companyRemark/addCompanyRemark",
                        R"({"companyName":"Racing Co","remark":"r)" + std::to_string(i) + R"("})");
      codes[i] = Code(r);
    });
  for (auto& t : clients) t.join();
  // Requests that lose the race must still report success, not a duplicate-name error.
  for (auto c : codes) EXPECT_EQ(c, 200);
  EXPECT_EQ(Rows("Racing Co").size(), 1u);
}

TEST_F(CompanyRemarkTest, UpdateOverwritesEveryColumnButCreationTime) {
  timestamp::Time created = testing_support::LocalTime("2024-01-02 03:04:05");
  auto stored = Insert("Edited Co", true, "fetched", created);
  // Run in order: the first body omits visible and so hides the row, the second shows it again,
  // and the third uses an id with no row, which creates one under that id.
  struct {
    std::string body;
    int64_t id;  // of the row the body lands in
    bool visible;
    std::string info;
  } cases[] = {
      // Left-out keys are stored empty: the client always sends the whole record.
      {R"({"id":)" + std::to_string(stored.Id) + R"(,"companyName":"Edited Co","remark":"r","createdAt":"2020-01-01 00:00:00"})",
       stored.Id, false, ""},
      {R"({"id":)" + std::to_string(stored.Id) + R"(,"companyName":"Edited Co","visible":true,"info":"back"})",
       stored.Id, true, "back"},
      {R"({"id":777,"companyName":"Unknown id Co","visible":true})", 777, true, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    auto r = http().Post("/api/companyRemark/updateCompanyRemark", tc.body);
    ASSERT_EQ(Code(r), 200);
    EXPECT_EQ(Data(r).as_string(), "");
    CompanyRemark row;
    ASSERT_TRUE(db().Where("id = ?", tc.id).First(row));
    EXPECT_EQ(row.Visible, tc.visible);
    EXPECT_EQ(row.Info, tc.info);
    // Insert gave the stored row an info date and no body sends one, so the full overwrite must
    // clear it.
    EXPECT_TRUE(row.InfoDate.IsZero());
    EXPECT_FALSE(row.CreatedAt.IsZero());
    // The first body sends a createdAt of 2020, which must not reach the stored row. The row
    // created for id 777 only has to have some creation time.
    if (tc.id == stored.Id) {
      EXPECT_EQ(row.CreatedAt, created);
    }
  }
  // A hidden record drops out of the user's list.
  auto all = http().Post("/api/companyRemark/updateCompanyRemark",
                         R"({"id":)" + std::to_string(stored.Id) + R"(,"companyName":"Edited Co"})");
  ASSERT_EQ(Code(all), 200);
  // The second case had left Edited Co visible; the post above omits visible, so only the row with
  // id 777 is still listed.
  EXPECT_EQ(Names(Data(http().Get("/api/companyRemark/getAllCompanyRemark"))), std::vector<std::string>{"Unknown id Co"});
  EXPECT_EQ(RowCount(), 2);
}

TEST_F(CompanyRemarkTest, PagedSearchListsVisibleMatchesNewestFirst) {
  auto base = testing_support::LocalTime("2024-06-01 12:00:00");
  Insert("Other", true, "", base);
  // Each record is one minute newer than the one before, so Acme 12 comes first and Other, created
  // at base, comes last.
  for (int i = 1; i <= 12; ++i) Insert(i < 10 ? "Acme 0" + std::to_string(i) : "Acme " + std::to_string(i), true, "",
                                       base.AddSeconds(i * 60));
  // An hour after base makes this the newest row, so it would head the first page if hidden rows
  // were not filtered out.
  Insert("Acme hidden", false, "", base.AddSeconds(3600));

  // Both ends are included and the names run downwards: acme(7, 3) gives Acme 07 to Acme 03.
  auto acme = [](int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i >= to; --i) out.push_back(i < 10 ? "Acme 0" + std::to_string(i) : "Acme " + std::to_string(i));
    return out;
  };
  auto everything = acme(12, 1);
  everything.push_back("Other");
  auto first_ten = acme(12, 3);
  // The total counts all matches, not the page: page 3 with limit 5 skips ten of 12 and lists two.
  // Pages below 1 act as page 1. A limit of 0 or none lists nothing but still counts, and -1 lists
  // everything whatever the page.
  struct {
    std::string query;
    std::vector<std::string> names;
    int64_t total;
  } cases[] = {
      {"?companyName=acme&page=1&limit=5", acme(12, 8), 12},
      {"?companyName=ACME&page=2&limit=5", acme(7, 3), 12},
      {"?companyName=acme&page=3&limit=5", acme(2, 1), 12},
      {"?page=0&limit=10", first_ten, 13},
      {"?page=-3&limit=10", first_ten, 13},
      {"?companyName=acme&page=2&limit=0", {}, 12},
      {"", {}, 13},
      {"?limit=-1&page=4", everything, 13},
      {"?companyName=Acme_0&limit=-1", acme(9, 1), 9},  // _ stays a one-character wildcard
      {"?companyName=nobody&page=1&limit=10", {}, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    auto r = http().Get("/api/companyRemark/getCompanyRemarkByPage" + tc.query);
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(Code(r), 200);
    auto d = Data(r);
    EXPECT_EQ(Names(*d.Find("list")), tc.names);
    EXPECT_EQ(Int(d, "total"), tc.total);
  }
  // Values that are not whole numbers are refused with HTTP status 200 and an error message,
  // unlike a bad POST body, which gets status 400.
  for (std::string bad : {"?page=abc", "?limit=1.5", "?page=1&limit=ten"}) {
    auto r = http().Get("/api/companyRemark/getCompanyRemarkByPage" + bad);
    EXPECT_EQ(r.status, 200) << bad;
    EXPECT_EQ(Msg(r), "参数错误") << bad;
  }
}

TEST_F(CompanyRemarkTest, LookupsAndCountsSeeHiddenRecords) {
  service::companyRemarkServiceImpl remarks;
  // An empty table must give an empty array; as_array() would not suit a null.
  EXPECT_EQ(Data(http().Get("/api/companyRemark/getAllCompanyRemark")).as_array().size(), 0u);
  EXPECT_EQ(remarks.GetCount(), 0);

  auto hidden = Insert("Hidden Co", false, "cached");
  Insert("Hidden Co", true);  // a duplicate from older data: the lowest id answers
  // Built by hand because Insert has no parameter for IsBigCompany. Visible keeps its default,
  // which the last check expects to be false.
  CompanyRemark big;
  big.CompanyName = "Big Hidden Co";
  big.IsBigCompany = true;
  db().Create(big);

  // An unknown name and a missing parameter both answer with code 200 and a blank record of id 0,
  // not with an error.
  struct {
    std::string query;
    int64_t id;
    std::string name;
    std::string info;
  } cases[] = {
      {"?companyName=Hidden%20Co", hidden.Id, "Hidden Co", "cached"},
      {"?companyName=Nobody", 0, "", ""},
      {"", 0, "", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    auto r = http().Get("/api/companyRemark/getCompanyByName" + tc.query);
    ASSERT_EQ(Code(r), 200);
    auto d = Data(r);
    EXPECT_EQ(Int(d, "id"), tc.id);
    EXPECT_EQ(Str(d, "companyName"), tc.name);
    EXPECT_EQ(Str(d, "info"), tc.info);
  }
  // Both Hidden Co rows and the big company count, whether visible or not.
  EXPECT_EQ(remarks.GetCount(), 3);
  auto bigs = remarks.GetBigCompany();
  ASSERT_EQ(bigs.size(), 1u);
  EXPECT_EQ(bigs[0].CompanyName, "Big Hidden Co");
  // The name appears once because only the visible duplicate is listed, while the lookup above
  // answered with the hidden one.
  EXPECT_EQ(Names(Data(http().Get("/api/companyRemark/getAllCompanyRemark"))), std::vector<std::string>{"Hidden Co"});
  EXPECT_FALSE(Bool(Data(http().Get("/api/companyRemark/getCompanyByName?companyName=Big%20Hidden%20Co")), "visible"));
}

TEST_F(CompanyRemarkTest, DeleteRemovesOnlyThatRecord) {
  auto keep = Insert("Keep Co", true);
  auto gone = Insert("Gone Co", true);
  // Deleting an unknown id succeeds and leaves both rows. An id that is text does not bind, so the
  // row left by the second case stays.
  struct {
    std::string body;
    int status;
    int64_t code;
    int64_t rows_after;
  } cases[] = {
      {R"({"id":9999})", 200, 200, 2},
      {R"({"id":)" + std::to_string(gone.Id) + "}", 200, 200, 1},
      {R"({"id":"one"})", 400, 500, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    auto r = http().Post("/api/companyRemark/deleteCompanyRemark", tc.body);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(Code(r), tc.code);
    EXPECT_EQ(RowCount(), tc.rows_after);
  }
  EXPECT_EQ(Rows("Keep Co").size(), 1u);
  EXPECT_EQ(Rows("Keep Co")[0].Id, keep.Id);
}

}  // namespace
