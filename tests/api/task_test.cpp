// Task endpoints: creation, lookup, edits of name and counters, the newest task, the trend.
#include <stdexcept>
#include <string>
#include <vector>

#include "api/harness.hpp"
#include "service/task_service.hpp"
#include "support/local_time.hpp"

namespace {

using testing_support::ApiTest;

// Str and Int dereference what they find, so they are only for keys the reply must carry with that
// type. A test of an absent key has to call Find itself.
std::string Str(const json::Value& v, std::string_view key) { return v.Find(key)->as_string(); }
int64_t Int(const json::Value& v, std::string_view key) { return *v.Find(key)->AsInt64(); }

// Rows are written and read directly through the database, while most tests make the change itself
// over HTTP. That keeps the starting values and the check independent of the endpoints under test.
class TaskTest : public ApiTest {
 protected:
  // Stores a task with exactly these counters and times, which the add endpoint would not allow,
  // and returns it with its new id. Both timestamps get the same value, so a later change of
  // UpdatedAt stands out.
  models::Task Insert(std::string name, timestamp::Time created, int64_t total = 0, int64_t fresh = 0,
                      int64_t suggest = 0, int64_t current = 0) {
    models::Task t;
    t.Name = std::move(name);
    t.TotalNum = total;
    t.NewNum = fresh;
    t.SuggestNum = suggest;
    t.CurrentSuggestNum = current;
    t.CreatedAt = created;
    t.UpdatedAt = created;
    db().Create(t);
    return t;
  }
  models::Task Stored(int64_t id) {
    models::Task t;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. After a miss the test is marked failed but carries on.
    EXPECT_TRUE(db().Where("id = ?", id).First(t));
    return t;
  }
  int64_t Rows() { return db().Model<models::Task>().Count(); }
};

TEST_F(TaskTest, RecentTaskOfAnEmptyTableIsAnUnstoredPlaceholder) {
  auto r = http().Get("/api/task/getRecentTask");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(Code(r), 200);
  auto d = Data(r);
  EXPECT_EQ(Int(d, "id"), 0);
  EXPECT_EQ(Str(d, "name"), timestamp::Time::Now().DateText());
  for (auto key : {"totalNum", "newNum", "suggestNum", "currentSuggestNum"}) EXPECT_EQ(Int(d, key), 0) << key;
  // The lookup must not store the placeholder it answers with.
  EXPECT_EQ(Rows(), 0);

  // With tasks stored, the one with the highest id wins, whatever its creation time.
  auto now = timestamp::Time::Now();
  Insert("older id, newer time", now);
  // Stored second, so it has the higher id, yet dated three days earlier. Choosing by creation
  // time would return the other task.
  auto newest = Insert("newer id, older time", now.AddDays(-3));
  EXPECT_EQ(Int(Data(http().Get("/api/task/getRecentTask")), "id"), newest.Id);
}

TEST_F(TaskTest, AddTaskStartsWithEmptyCountersButKeepsCurrentSuggestions) {
  // Status is the HTTP status, not the envelope's code. The two differ in the second case, where
  // HTTP says 400 while the envelope says 200 and the task is stored all the same.
  struct {
    std::string body;
    int status;
    std::string name;
    int64_t current;
  } cases[] = {
      {R"({"name":"run","totalNum":5,"newNum":4,"suggestNum":3,"currentSuggestNum":2})", 200, "run", 2},
      // A field of the wrong type is logged; the rest is still taken, under the 400.
      {R"({"name":"partly","totalNum":5,"currentSuggestNum":"many"})", 400, "partly", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    auto r = http().Post("/api/task/addTask", tc.body);
    EXPECT_EQ(r.status, tc.status);
    ASSERT_EQ(Code(r), 200);
    auto d = Data(r);
    int64_t id = Int(d, "id");
    ASSERT_GT(id, 0);
    EXPECT_EQ(Str(d, "name"), tc.name);
    // Both bodies send a totalNum of 5, so a 0 here shows that the client's value was dropped.
    EXPECT_EQ(Int(d, "totalNum"), 0);
    EXPECT_EQ(Int(d, "currentSuggestNum"), tc.current);
    EXPECT_FALSE(Str(d, "createdAt").empty());
    auto row = Stored(id);
    EXPECT_EQ(row.Name, tc.name);
    EXPECT_EQ(row.TotalNum + row.NewNum + row.SuggestNum, 0);
    // The first case keeps the 2 it sent. In the second the text "many" cannot be taken as a
    // number, so the counter stays 0.
    EXPECT_EQ(row.CurrentSuggestNum, tc.current);
    // The time in the reply must be the one in the row, in the same text form.
    EXPECT_EQ(Str(d, "createdAt"), row.CreatedAt.String());
  }
  // The log must name the field that did not bind.
  std::string all = LogText();
  EXPECT_NE(all.find("currentSuggestNum"), std::string::npos) << all;
}

TEST_F(TaskTest, GetByIdNeedsANumber) {
  auto task = Insert("kept", timestamp::Time::Now(), 7);
  struct {
    std::string query;
    // The envelope's code; the HTTP status is 200 in every case, refusals included. A missing,
    // empty or non-numeric id is refused with 500, but an unknown number such as 999 gives 200
    // with an empty record.
    int64_t code;
    int64_t id;  // of the reply's record
  } cases[] = {
      {"", 500, 0},
      {"?id=", 500, 0},
      {"?id=abc", 500, 0},
      {"?id=999", 200, 0},
      {"?id=" + std::to_string(task.Id), 200, task.Id},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    auto r = http().Get("/api/task/getById" + tc.query);
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(Code(r), tc.code);
    // A refusal has only its message to check, so the record checks are skipped.
    if (tc.code != 200) {
      EXPECT_EQ(Msg(r), "参数错误");
      continue;
    }
    auto d = Data(r);
    EXPECT_EQ(Int(d, "id"), tc.id);
    EXPECT_EQ(Int(d, "totalNum"), tc.id ? 7 : 0);
    EXPECT_EQ(Str(d, "name"), tc.id ? "kept" : "");
  }
}

TEST_F(TaskTest, UpdatePropertyChangesOnlyWhatIsSetAndNonZero) {
  // Each row gives the state expected after the change, starting from orig, 10, 4, 3, 2. In the
  // first, the totalNum of 0 leaves 10 in place; in the second, the empty name leaves "orig".
  struct {
    std::string changes;  // appended after the id
    std::string name;
    int64_t total, fresh, suggest, current;
  } cases[] = {
      {R"("name":"renamed","totalNum":0)", "renamed", 10, 4, 3, 2},
      {R"("name":"","newNum":9,"suggestNum":8,"totalNum":20)", "orig", 20, 9, 8, 2},
      // The current-suggestion count and the timestamps are not the client's to set.
      {R"("currentSuggestNum":99,"createdAt":"2020-01-01 00:00:00")", "orig", 10, 4, 3, 2},
  };
  // A fixed date well in the past, so the update time must come out later however coarse the
  // stored time is.
  timestamp::Time old = testing_support::LocalTime("2024-03-01 09:00:00");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.changes);
    // A fresh task for every case, so one case's changes do not show up in the next.
    auto task = Insert("orig", old, 10, 4, 3, 2);
    auto r = http().Post("/api/task/updateProperty", "{\"id\":" + std::to_string(task.Id) + "," + tc.changes + "}");
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(Code(r), 200);
    EXPECT_TRUE(Data(r).is_null());
    auto row = Stored(task.Id);
    EXPECT_EQ(row.Name, tc.name);
    EXPECT_EQ(row.TotalNum, tc.total);
    EXPECT_EQ(row.NewNum, tc.fresh);
    EXPECT_EQ(row.SuggestNum, tc.suggest);
    EXPECT_EQ(row.CurrentSuggestNum, tc.current);
    EXPECT_EQ(row.CreatedAt, old);
    // The update time moves in every case, even the last, where nothing the client sent is taken.
    EXPECT_GT(row.UpdatedAt, old);
  }

  // No task with that id: nothing is written, not even a new row.
  int64_t before = Rows();
  auto r = http().Post("/api/task/updateProperty", R"({"id":4242,"name":"ghost","totalNum":1})");
  EXPECT_EQ(Code(r), 200);
  // The count is compared because an update that falls back to inserting would also answer 200.
  EXPECT_EQ(Rows(), before);
}

TEST_F(TaskTest, UpdateTaskWritesRecountedZeros) {
  // The recounted names are the columns to write even when their value is 0. The change itself
  // carries 0 for both the total and the current suggestions.
  struct {
    std::vector<std::string_view> recounted;
    int64_t total, current;
  } cases[] = {
      {{}, 5, 3},                        // zeros mean "unchanged"
      {{"total_num"}, 0, 3},             // a recount of 0 is written
      {{"TotalNum", "current_suggest_num"}, 0, 0},
  };
  // The service is called directly here, because the recounted list is an argument of the method
  // and not part of a request.
  service::taskServiceImpl tasks;
  for (const auto& tc : cases) {
    auto task = Insert("t", timestamp::Time::Now(), 5, 1, 1, 3);
    models::Task change;
    change.Id = task.Id;
    change.NewNum = 6;
    // Held to the end of each pass, so the update and the read back of the row happen under one
    // hold of the service's lock.
    std::lock_guard hold(service::mu);
    // The names are passed as a braced list, whose length is fixed in the source, so a separate
    // call is needed for none, one and two names.
    switch (tc.recounted.size()) {
      case 0: tasks.UpdateTask(change); break;
      case 1: tasks.UpdateTask(change, {tc.recounted[0]}); break;
      default: tasks.UpdateTask(change, {tc.recounted[0], tc.recounted[1]}); break;
    }
    auto row = Stored(task.Id);
    EXPECT_EQ(row.TotalNum, tc.total);
    EXPECT_EQ(row.CurrentSuggestNum, tc.current);
    // NewNum was not listed but is written because it is not zero.
    EXPECT_EQ(row.NewNum, 6);
    EXPECT_EQ(row.Name, "t");
  }
  models::Task any;
  any.Id = 1;
  // A misspelt column is refused with an exception, so a recount cannot be silently left out.
  EXPECT_THROW(tasks.UpdateTask(any, {"totl_num"}), std::invalid_argument);
}

TEST_F(TaskTest, TrendCoversDaysBackToTheSameClockTime) {
  // Today is Sunday 10 March 2024, at noon: the week starts on Monday the 4th at noon.
  timestamp::Time::PinClock(testing_support::LocalTime("2024-03-10 12:00:00"));
  // Frees the clock on every way out, including the early return of a failed ASSERT. Otherwise
  // later tests in this process would still see the pinned time.
  struct FreeClock {
    ~FreeClock() { timestamp::Time::FreeClock(); }
  } free_clock;
  Insert("a month ago", testing_support::LocalTime("2024-02-19 12:00:00"), 100, 100, 100);
  // One hour before the week's start at noon on the 4th, while the next task falls one hour after
  // it. The large, distinct counters make a wrongly included task obvious in the sums.
  Insert("just out of the week", testing_support::LocalTime("2024-03-04 11:00:00"), 1000, 1000, 1000);
  auto edge = Insert("just in the week", testing_support::LocalTime("2024-03-04 13:00:00"), 1, 2, 3);
  auto first = Insert("today, first", testing_support::LocalTime("2024-03-10 00:00:00"), 10, 20, 30);
  auto second = Insert("today, second", testing_support::LocalTime("2024-03-10 00:00:01"), 5, 0, 1);

  // Each item is named after its own creation day.
  struct Item {
    std::string date, weekday;
  };
  struct Expect {
    std::vector<Item> items;
    int64_t total, fresh, suggest;
  };
  // The sums are those of the three tasks in the week: 1 + 10 + 5 = 16, 2 + 20 + 0 = 22 and 3 + 30
  // + 1 = 34. The month adds 100 + 1000 to each, giving 1116, 1122 and 1134.
  Expect week{{{"03-04", "周一"}, {"03-10", "周日"}, {"03-10", "周日"}}, 16, 22, 34};
  Expect month{{{"02-19", "周一"}, {"03-04", "周一"}, {"03-04", "周一"}, {"03-10", "周日"}, {"03-10", "周日"}},
               1116,
               1122,
               1134};
  // Of these queries only 30 widens the range. A missing value, 14, 0 and a word all give the
  // week.
  struct {
    std::string query;
    const Expect& want;
  } cases[] = {
      {"", week}, {"?days=7", week}, {"?days=14", week}, {"?days=0", week}, {"?days=week", week}, {"?days=30", month},
  };

  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    auto r = http().Get("/api/task/getTrendData" + tc.query);
    ASSERT_EQ(Code(r), 200);
    auto d = Data(r);
    // This refers into d, so d has to outlive it.
    const auto& list = d.Find("list")->as_array();
    // Must hold before the loop, which indexes the expected items by the reply's length.
    ASSERT_EQ(list.size(), tc.want.items.size()) << r.body;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(Str(list[i], "date"), tc.want.items[i].date) << i;
      EXPECT_EQ(Str(list[i], "dayOfWeek"), tc.want.items[i].weekday) << i;
    }
    auto s = *d.Find("summary");
    EXPECT_EQ(Int(s, "totalSum"), tc.want.total);
    EXPECT_EQ(Int(s, "newSum"), tc.want.fresh);
    EXPECT_EQ(Int(s, "suggestSum"), tc.want.suggest);
  }

  // Two tasks of one day are two items of that day, in creation order, counters as stored.
  auto list = Data(http().Get("/api/task/getTrendData?days=7")).Find("list")->as_array();
  // Here list is a copy of the array, because the reply's data was a temporary that is already
  // gone.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(Int(list[0], "suggestNum"), edge.SuggestNum);
  EXPECT_EQ(Str(list[1], "date"), Str(list[2], "date"));
  EXPECT_EQ(Str(list[1], "dayOfWeek"), Str(list[2], "dayOfWeek"));
  EXPECT_EQ(Int(list[1], "totalNum"), first.TotalNum);
  EXPECT_EQ(Int(list[2], "totalNum"), second.TotalNum);
}

TEST_F(TaskTest, TrendOfAnEmptyRangeIsAnEmptyList) {
  Insert("long ago", timestamp::Time::Now().AddDays(-40), 3, 3, 3);
  auto r = http().Get("/api/task/getTrendData?days=30");
  ASSERT_EQ(Code(r), 200);
  // Matched as raw text, so the empty list must be written as [] and not null, and the sums must
  // be present as zeros.
  auto at = r.body.find(R"("data":{"list":[],"summary":{"totalSum":0,"newSum":0,"suggestSum":0}})");
  EXPECT_NE(at, std::string::npos) << r.body;
}

}  // namespace
