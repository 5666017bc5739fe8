// A thousand kept-alive clients and then some, against the service under the usual limit
// of 1024 open descriptors: at the limit newcomers wait their turn, the service does not
// spin, and once descriptors free up the waiting clients are served.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "process/process_support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// The service started from `dir`: the process whose working directory it is.
pid_t ServicePid(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "cwd", ec) == dir && fs::read_symlink(e.path() / "exe", ec) == KESA_BINARY)
      return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

// CPU time the process has used, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

// What a failure needs to tell: the process's descriptor limit and how many it holds.
std::string DescriptorsOf(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::ifstream limits(proc / "limits");
  std::string line, limit = "limit unknown";
  while (std::getline(limits, line))
    if (line.rfind("Max open files", 0) == 0) limit = line;
  std::error_code ec;
  size_t open = 0;
  for (fs::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec)) ++open;
  return limit + "; " + std::to_string(open) + " open";
}

void Send(tcp::socket& s, const std::string& target) {
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(s, req);
}

// The reply to the request sent on `s`, or status 0 when none came within `wait`.
http::response<http::string_body> Reply(tcp::socket& s, std::chrono::milliseconds wait) {
  pollfd pfd{s.native_handle(), POLLIN, 0};
  http::response<http::string_body> res;
  res.result(0u);  // a default response says 200
  if (::poll(&pfd, 1, static_cast<int>(wait.count())) <= 0) return res;
  boost::beast::flat_buffer buf;
  boost::system::error_code ec;
  http::read(s, buf, res, ec);
  if (ec) res.result(0u);
  return res;
}

// Reads the replies that arrive on the sockets not yet answered, until all are or `wait`
// has passed; returns how many were answered with status 200 in all.
size_t CollectReplies(std::vector<tcp::socket>& sockets, std::vector<int>& state, std::chrono::milliseconds wait) {
  enum { kWaiting = 0, kServed = 1, kFailed = 2 };
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (size_t i = 0; i < sockets.size(); ++i)
      if (state[i] == kWaiting) {
        fds.push_back({sockets[i].native_handle(), POLLIN, 0});
        which.push_back(i);
      }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (fds.empty() || left.count() <= 0) break;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) break;
    for (size_t k = 0; k < fds.size(); ++k)
      if (fds[k].revents != 0)
        state[which[k]] = Reply(sockets[which[k]], std::chrono::milliseconds(0)).result_int() == 200 ? kServed : kFailed;
  }
  return static_cast<size_t>(std::count(state.begin(), state.end(), kServed));
}

TEST(Descriptors, AtTheLimitNewcomersWaitWithoutSpinningAndAreServedLater) {
  constexpr rlim_t kServiceLimit = 1024;
  constexpr size_t kIdle = 1000, kNewcomers = 40;
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  const rlim_t needed = 2 * (kIdle + kNewcomers) + 256;
  if (own.rlim_cur < needed) {
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < needed) GTEST_SKIP() << "descriptor limit too low";
    own.rlim_cur = needed;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  }

  const fs::path dir = fs::canonical(MakeTempDir());
  std::ofstream(dir / "config.yml") << "difyurl: http://127.0.0.1:1/run\n";
  ServiceProcess service(dir);
  {
    // The service inherits the usual default limit; this process gets its own back at once.
    rlimit low = own;
    low.rlim_cur = kServiceLimit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    service.Start();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  }
  ASSERT_TRUE(service.WaitServing()) << service.Stdout() << service.Stderr();
  const pid_t pid = ServicePid(dir);
  ASSERT_GT(pid, 0);

  boost::asio::io_context ioc;
  const tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 9999);
  std::vector<tcp::socket> idle;
  idle.reserve(kIdle);
  for (size_t i = 0; i < kIdle; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect(ep);
    Send(idle.back(), "/api/task/getRecentTask");
    ASSERT_EQ(Reply(idle.back(), std::chrono::seconds(10)).result_int(), 200u) << "idle connection " << i;
  }

  // More clients than descriptors are left: the last of them wait in the queue.
  std::vector<tcp::socket> newcomers;
  for (size_t i = 0; i < kNewcomers; ++i) {
    newcomers.emplace_back(ioc);
    newcomers.back().connect(ep);  // completes in the kernel's queue
    Send(newcomers.back(), "/api/task/getRecentTask");
  }
  std::vector<int> state(kNewcomers, 0);
  const size_t early = CollectReplies(newcomers, state, std::chrono::milliseconds(500));
  EXPECT_LT(early, kNewcomers) << "the service never ran out of descriptors: " << DescriptorsOf(pid);

  // Waiting for descriptors costs next to no processor time (a retry loop would burn a core).
  const long before = CpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = CpuTicks(pid) - before;
  std::cout << "processor ticks in one second at the limit: " << used << " of " << sysconf(_SC_CLK_TCK) << std::endl;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 20) << "the service keeps retrying while out of descriptors";

  // Clients already connected are served meanwhile.
  Send(idle.front(), "/api/task/getRecentTask");
  EXPECT_EQ(Reply(idle.front(), std::chrono::seconds(5)).result_int(), 200u);

  // Some leave; every waiting newcomer is then taken in and answered.
  for (size_t i = 1; i <= 2 * kNewcomers; ++i) idle[i].close();
  EXPECT_EQ(CollectReplies(newcomers, state, std::chrono::seconds(10)), kNewcomers);
  service.Kill();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
