// The dashboard's files as the service serves them: the page under /ui/, every file it loads,
// and no address outside the machine in any of them.
#include <regex>
#include <set>
#include <string>

#include "api/harness.hpp"
#include "ui/page_files.hpp"

namespace {

using testing_support::ApiTest;

class DashboardTest : public ApiTest {};

TEST_F(DashboardTest, RoutesOfThePage) {
  struct Case {
    const char* path;
    int status;
    const char* type;      // content type, when the reply has a body worth typing
    const char* location;  // redirect target
  };
  const Case cases[] = {
      {"/ui/", 200, "text/html; charset=utf-8", ""},
      {"/ui/index.html", 200, "text/html; charset=utf-8", ""},
      {"/ui/style.css", 200, "text/css; charset=utf-8", ""},
      {"/ui/main.js", 200, "application/javascript", ""},
      {"/ui", 301, "", "/ui/"},
      {"/ui/missing.js", 404, "text/plain", ""},
      {"/ui/index.html/", 404, "text/plain", ""},
      {"/", 404, "text/plain", ""},
      {"/index.html", 404, "text/plain", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = http().Get(c.path);
    EXPECT_EQ(r.status, c.status);
    if (*c.type) {
      EXPECT_EQ(r.header("content-type"), c.type);
    }
    if (*c.location) {
      EXPECT_EQ(r.header("location"), c.location);
    }
  }
  EXPECT_EQ(http().Get("/ui/").body, http().Get("/ui/index.html").body);
}

// A page file that the page loads but the build left out shows only as a broken page: every
// file named by the page (its stylesheet, its scripts and their imports) must be served.
TEST_F(DashboardTest, EveryFileThePageLoadsIsServed) {
  const std::regex reference(R"((?:src|href)="([a-z_]+\.(?:js|css))\"|from '\./([a-z_]+\.js)')");
  std::set<std::string> wanted{"index.html"}, seen;
  while (wanted.size() > seen.size()) {
    for (const std::string& name : std::set<std::string>(wanted)) {
      if (!seen.insert(name).second) continue;
      SCOPED_TRACE(name);
      auto r = http().Get("/ui/" + name);
      ASSERT_EQ(r.status, 200);
      for (std::sregex_iterator m(r.body.begin(), r.body.end(), reference), end; m != end; ++m)
        wanted.insert((*m)[1].matched ? (*m)[1].str() : (*m)[2].str());
    }
  }
  // The page, its stylesheet, the entry module and the seven panels at least.
  EXPECT_GE(seen.size(), 10u);
  EXPECT_TRUE(seen.count("style.css"));
  EXPECT_TRUE(seen.count("profile.js"));
  // Nothing embedded that the page never loads.
  for (const auto& f : ui::PageFiles()) EXPECT_TRUE(seen.count(std::string(f.name))) << f.name << " is never loaded";
}

TEST_F(DashboardTest, NoPageFileNamesAnOutsideAddress) {
  // The SVG namespace is a name inside the drawing, never fetched.
  const std::regex address(R"((?:https?:)?//[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
  for (const auto& f : ui::PageFiles()) {
    std::string text(f.data);
    for (std::sregex_iterator m(text.begin(), text.end(), address), end; m != end; ++m)
      EXPECT_EQ(m->str(), "http://www.w3.org") << f.name;
  }
}

}  // namespace
