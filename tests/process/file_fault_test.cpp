// The database file changed under the running service, as a cleaner, a sync tool or the
// user's permissions do on Linux: nothing is acknowledged into a file that is gone, and
// the service recovers by itself once the file can be used again. Linux only: Windows
// refuses to delete an open file and has no immutable attribute.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "json/parse.hpp"
#include "json/writer.hpp"
#include "process/process_support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const char* kConfig = "difyurl: http://127.0.0.1:1/run\ntoken: Bearer t\njobmatchplatform: dify\n";

int64_t Code(const HttpReply& r) {
  const json::ParseResult parsed = json::Parse(r.body);
  const json::Value* code = parsed.value.Find("code");
  return code && code->AsInt64() ? *code->AsInt64() : -1;
}

HttpReply SaveProfile(HttpClient& http) {
  return http.Post("/api/myInfo/saveMyInfo", R"({"basicInfo":"b","jobExclusion":[]})");
}

HttpReply PostPosting(HttpClient& http, const std::string& job_name) {
  return http.Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch",
                   R"({"jobName":)" + json::Quote(job_name) +
                       R"(,"bossName":"ACME","salary":"10-20K","desc":"d","needAiAnalysis":false})");
}

std::vector<std::string> StoredNames(const fs::path& db) {
  std::vector<std::string> names;
  for (const auto& row : Query(db, "SELECT job_name FROM job_infos ORDER BY id")) names.push_back(row[0]);
  return names;
}

TEST(FileFaults, DeletedDatabaseFailsTheNextPostingAndIsStartedAnew) {
  struct {
    const char* name;
    std::vector<std::string> deleted;
  } cases[] = {
      {"test.db alone", {"test.db"}},
      {"test.db with its -wal and -shm", {"test.db", "test.db-wal", "test.db-shm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = MakeTempDir();
    std::ofstream(dir / "config.yml") << kConfig;
    ServiceProcess service(dir);
    service.Start();
    ASSERT_TRUE(service.WaitServing()) << service.Stdout() << service.Stderr();
    HttpClient http(9999);
    ASSERT_EQ(Code(SaveProfile(http)), 200);
    ASSERT_EQ(Code(PostPosting(http, "before")), 200);

    for (const auto& f : c.deleted) ASSERT_TRUE(fs::remove(dir / f)) << f;
    // Acknowledging this one would put it into the deleted file.
    HttpReply lost = PostPosting(http, "lost");
    EXPECT_NE(Code(lost), 200) << lost.body;
    EXPECT_NE(lost.body.find("moved or deleted"), std::string::npos) << lost.body;

    // The next requests work on a new file with the tables of a first start.
    EXPECT_EQ(Code(SaveProfile(http)), 200);
    EXPECT_EQ(Code(PostPosting(http, "after")), 200);
    service.Kill();
    EXPECT_EQ(StoredNames(dir / "test.db"), std::vector<std::string>{"after"});
    auto check = Query(dir / "test.db", "PRAGMA integrity_check");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0][0], "ok");
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

// Sets or clears the immutable attribute, which refuses writes to root as well.
bool SetImmutable(const fs::path& file, bool on) {
  int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

TEST(FileFaults, DatabaseStartedReadOnlyWorksOnceWritable) {
  struct {
    const char* name;
    bool earlier_run;  // else an empty file, as a first start finds it
  } cases[] = {{"empty file", false}, {"file of an earlier run", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = MakeTempDir();
    const fs::path db = dir / "test.db";
    std::ofstream(dir / "config.yml") << kConfig;
    ServiceProcess service(dir);
    if (c.earlier_run) {
      service.Start();
      ASSERT_TRUE(service.WaitServing()) << service.Stdout() << service.Stderr();
      HttpClient http(9999);
      ASSERT_EQ(Code(SaveProfile(http)), 200);
      ASSERT_EQ(Code(PostPosting(http, "earlier")), 200);
      service.Kill();
    } else {
      std::ofstream{db};
    }
    if (!SetImmutable(db, true)) GTEST_SKIP() << "the file system or the user cannot make a file immutable here";
    struct Writable {
      fs::path file;
      ~Writable() { SetImmutable(file, false); }
    } writable_at_end{db};

    service.Start();
    ASSERT_TRUE(service.WaitServing()) << service.Stdout() << service.Stderr();
    HttpClient http(9999);
    EXPECT_NE(Code(PostPosting(http, "refused")), 200);

    ASSERT_TRUE(SetImmutable(db, false));
    EXPECT_EQ(Code(SaveProfile(http)), 200);
    HttpReply later = PostPosting(http, "later");
    EXPECT_EQ(Code(later), 200) << later.body;
    service.Kill();
    std::vector<std::string> expected{"later"};
    if (c.earlier_run) expected.insert(expected.begin(), "earlier");
    EXPECT_EQ(StoredNames(db), expected) << service.Stdout();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

}  // namespace
