// The service's own binary against careless and hostile clients on loopback:
//   1. one connection pipelines 400 requests for the whole job list (600 postings stored,
//      with descriptions of about 8 KB, limit=-1: a reply of about 5 MiB) and never reads a
//      reply: the service's resident memory is sampled for 15 s, while another client asks
//      for the recent task twice a second on connections of its own;
//   2. five 9 MiB posts to the company-remark endpoint, each sent whole before its reply
//      is read, as simple clients do: how many read their 413 reply;
//   3. on a fresh start, 1,000, then 1,100 keep-alive connections, opened one after another,
//      each used once and left idle: resident memory, a newcomer's wait, and how many idle
//      connections the service closed to make room (its bound is 1,024); then a burst of 2,000
//      one-shot requests, every connection opened before any sends: how many are answered.
//      Needs a descriptor limit of 2,500 (raised if the hard limit allows; the service inherits
//      it), else it is left out;
//   4. on a fresh start with 5,000 postings (2 KB descriptions: the whole list is a reply of
//      about 12 MiB), 200 connections each ask once for the whole list and never read: the
//      service's resident memory is sampled for 20 s while another client asks for the recent
//      task twice a second on connections of its own (served within 1 s?), then for 10 s
//      after the 200 close.
//
// The binary listens on the fixed port 9999: this benchmark must not run while the tests
// that start the binary run. It waits (up to a minute) for the port to be free.
//   bench_reliability [--binary=PATH] [--keep] [--replies-only]
// --binary measures another build of the service (an older one, to compare); --keep leaves
// the working directory for inspection; --replies-only runs the fourth experiment alone.
#include <fmt/format.h>
#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "figure.hpp"
#include "load_client.hpp"
#include "postings.hpp"
#include "service_fixture.hpp"

namespace bench {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kPort = 9999;
constexpr uint64_t kStored = 600;
constexpr int kPipelined = 400;
constexpr auto kWatch = std::chrono::seconds(15);
constexpr int kBigPosts = 5;
constexpr size_t kBigBody = 9 * 1024 * 1024;
constexpr int kIdleFirst = 1000, kIdleThen = 1100;
constexpr int kBurst = 2000;
// Past this the experiment stops: the machine is shared.
constexpr double kGiveUpMiB = 3072;
constexpr uint64_t kManyStored = 5000;
constexpr int kStalled = 200;
constexpr auto kStalledWatch = std::chrono::seconds(20);
constexpr auto kAfterWatch = std::chrono::seconds(10);
constexpr auto kServedWithin = std::chrono::seconds(1);
// Before a bound on reply memory in total this experiment took the service to about 3 GiB.
constexpr double kRepliesGiveUpMiB = 5120;

const std::string kWholeList = "/api/jobInfo/getJobInfoPage?page=1&limit=-1";

void WaitForFreePort() {
  for (int i = 0; TryConnect(kPort); ++i) {
    if (i == 0) std::cerr << "port 9999 is in use (tests running?); waiting\n";
    if (i >= 60) throw std::runtime_error("port 9999 stayed in use");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

void StartAndWait(ChildProcess& p) {
  auto t0 = Clock::now();
  p.Start();
  while (!TryConnect(kPort)) {
    int status = 0;
    if (!p.Running(&status)) throw std::runtime_error(fmt::format("the service ended with status {}", status));
    if (Clock::now() - t0 > std::chrono::seconds(30)) throw std::runtime_error("the service did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double MiB(long kib) { return static_cast<double>(kib) / 1024.0; }

// 1100 as "1,100".
std::string Thousands(int n) { return n < 1000 ? std::to_string(n) : fmt::format("{},{:03}", n / 1000, n % 1000); }

tcp::socket Connect(net::io_context& ioc) {
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::address_v4::loopback(), kPort));
  return s;
}

// One request on a fresh connection, with a time limit; the reply or status 0.
http::response<http::string_body> Ask(const std::string& target, std::chrono::seconds limit) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  http::response<http::string_body> res;
  res.result(0u);
  beast::error_code ec;
  stream.expires_after(limit);
  stream.connect(tcp::endpoint(net::ip::address_v4::loopback(), kPort), ec);
  if (ec) return res;
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(stream.socket(), req, ec);
  if (ec) return res;
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(256 * 1024 * 1024);
  // A blocking read with the stream's time limit.
  bool done = false;
  http::async_read(stream, buf, parser, [&](beast::error_code e, size_t) {
    ec = e;
    done = true;
  });
  ioc.run();
  if (!done || ec) return res;
  return parser.release();
}

struct PipelineResult {
  double peak_mib = 0;
  double after_mib = 0;  // a few seconds after the pipelining connection closed
  int asked = 0, served = 0;
  std::vector<double> served_ms;
  bool gave_up = false;
};

PipelineResult Pipeline(ChildProcess& service) {
  PipelineResult out;
  net::io_context ioc;
  tcp::socket greedy = Connect(ioc);
  std::string requests;
  for (int i = 0; i < kPipelined; ++i) requests += GetRequest(kWholeList);
  net::write(greedy, net::buffer(requests));
  std::cerr << fmt::format("sent {} pipelined requests ({:.1f} KiB); reading none of the replies\n", kPipelined,
                           requests.size() / 1024.0);

  const auto start = Clock::now();
  auto next_ask = start;
  while (Clock::now() - start < kWatch) {
    out.peak_mib = std::max(out.peak_mib, MiB(service.RssKiB()));
    if (out.peak_mib > kGiveUpMiB) {
      out.gave_up = true;
      break;
    }
    if (Clock::now() >= next_ask) {
      next_ask += std::chrono::milliseconds(500);
      ++out.asked;
      auto t0 = Clock::now();
      auto res = Ask("/api/task/getRecentTask", std::chrono::seconds(5));
      if (res.result_int() == 200) {
        ++out.served;
        out.served_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::cerr << fmt::format("peak resident memory {:.1f} MiB{}; {} of {} other requests served\n", out.peak_mib,
                           out.gave_up ? " (gave up)" : "", out.served, out.asked);
  beast::error_code ec;
  greedy.close(ec);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  out.after_mib = MiB(service.RssKiB());
  return out;
}

// Posts a body over the limit, sending all of it before reading; true when the reply read
// is the 413 with the service's refusal.
bool PostTooLarge(std::string* why) {
  net::io_context ioc;
  beast::error_code ec;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::address_v4::loopback(), kPort), ec);
  if (ec) {
    *why = "connect: " + ec.message();
    return false;
  }
  std::string body = "{\"companyName\":\"x\",\"remark\":\"" + std::string(kBigBody - 32, 'r') + "\"}";
  net::write(s, net::buffer(PostJsonRequest("/api/companyRemark/addCompanyRemark", body)), ec);
  if (ec) {
    *why = "send: " + ec.message();
    return false;
  }
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(s, buf, res, ec);
  if (ec) {
    *why = "read: " + ec.message();
    return false;
  }
  *why = fmt::format("{} {}", res.result_int(), res.body());
  return res.result_int() == 413 && res.body().find("请求体过大") != std::string::npos;
}

// Raises this process's descriptor limit to `want` if the hard limit allows.
bool RoomForDescriptors(rlim_t want) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= want) return true;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) return false;
  lim.rlim_cur = want;
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// Opens connections until there are `n`, each asking once for the recent task (5 s limit)
// and then left open.
void OpenIdle(net::io_context& ioc, std::vector<beast::tcp_stream>& idle, size_t n) {
  const tcp::endpoint ep(net::ip::address_v4::loopback(), kPort);
  while (idle.size() < n) {
    beast::tcp_stream s(ioc);
    http::request<http::empty_body> req{http::verb::get, "/api/task/getRecentTask", 11};
    req.set(http::field::host, "127.0.0.1");
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    beast::error_code ec = net::error::timed_out;
    s.expires_after(std::chrono::seconds(5));
    s.async_connect(ep, [&](beast::error_code e) {
      if (e) return void(ec = e);
      http::async_write(s, req, [&](beast::error_code e, size_t) {
        if (e) return void(ec = e);
        http::async_read(s, buf, res, [&](beast::error_code e, size_t) { ec = e; });
      });
    });
    ioc.restart();
    ioc.run();
    if (ec || res.result_int() != 200)
      throw std::runtime_error(fmt::format("idle connection {}: {}", idle.size() + 1, ec ? ec.message() : "no 200"));
    s.expires_never();
    idle.push_back(std::move(s));
  }
}

// How many of `idle` the service has closed.
int ClosedBy(std::vector<beast::tcp_stream>& idle) {
  int closed = 0;
  for (auto& s : idle) {
    beast::error_code ec;
    s.socket().non_blocking(true, ec);
    char c;
    s.socket().read_some(net::buffer(&c, 1), ec);
    closed += ec && ec != net::error::would_block;
  }
  return closed;
}

struct IdleResult {
  double before_mib = 0;               // resident memory of the fresh service
  double first_mib = 0, first_ms = 0;  // with kIdleFirst open: memory, a newcomer's latency
  double then_ms = 0;                  // with kIdleThen opened
  int closed = 0;                      // of kIdleThen, closed to make room
  int answered = 0;                    // of the kBurst one-shot requests
};

// Opens kBurst connections, then sends a one-shot request on each and reads the replies
// (30 s in all); returns how many were answered.
int Burst() {
  net::io_context ioc;
  const tcp::endpoint ep(net::ip::address_v4::loopback(), kPort);
  struct Client {
    explicit Client(net::io_context& ioc) : socket(ioc) {}
    tcp::socket socket;
    beast::flat_buffer buf;
    http::response<http::string_body> res;
  };
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kBurst; ++i) {
    clients.push_back(std::make_unique<Client>(ioc));
    beast::error_code ec;
    clients.back()->socket.connect(ep, ec);
  }
  http::request<http::empty_body> req{http::verb::get, "/api/task/getRecentTask", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::connection, "close");
  int answered = 0;
  for (auto& c : clients) {
    http::async_write(c->socket, req, [&, c = c.get()](beast::error_code ec, size_t) {
      if (ec) return;
      http::async_read(c->socket, c->buf, c->res, [&, c](beast::error_code ec, size_t) {
        answered += !ec && c->res.result_int() == 200;
        c->socket.close(ec);
      });
    });
  }
  ioc.run_for(std::chrono::seconds(30));
  return answered;
}

IdleResult Idle(ChildProcess& service) {
  IdleResult out;
  StartAndWait(service);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  net::io_context ioc;
  std::vector<beast::tcp_stream> idle;
  auto newcomer = [] {
    auto t0 = Clock::now();
    if (Ask("/api/task/getRecentTask", std::chrono::seconds(5)).result_int() != 200)
      throw std::runtime_error("a newcomer was not served");
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  out.before_mib = MiB(service.RssKiB());
  OpenIdle(ioc, idle, kIdleFirst);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  out.first_mib = MiB(service.RssKiB());
  out.first_ms = newcomer();
  OpenIdle(ioc, idle, kIdleThen);
  out.then_ms = newcomer();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  out.closed = ClosedBy(idle);
  std::cerr << fmt::format("{} idle: {:.1f} MiB, newcomer {:.1f} ms; {} idle: newcomer {:.1f} ms, {} closed\n",
                           kIdleFirst, out.first_mib, out.first_ms, kIdleThen, out.then_ms, out.closed);
  idle.clear();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  out.answered = Burst();
  std::cerr << fmt::format("burst of {} one-shot requests: {} answered\n", kBurst, out.answered);
  return out;
}

struct StalledResult {
  double idle_mib = 0;   // the fresh service
  double reply_mib = 0;  // size of the whole list
  double peak_mib = 0;   // while the stalled connections are open
  int asked = 0, served = 0;  // the other client's requests, served within kServedWithin
  double slowest_ms = 0;      // the slowest of them, served or not (capped by its 5 s limit)
  double after_peak_mib = 0;  // in the kAfterWatch after the stalled connections closed
  double after_mib = 0;       // at the end of kAfterWatch
  bool gave_up = false;
};

// Samples the service's resident memory every 50 ms for `span`, asking for the recent task
// on a fresh connection every 0.5 s when `result` is given. Returns the peak; stops early
// past kRepliesGiveUpMiB.
double Watch(ChildProcess& service, std::chrono::seconds span, StalledResult* result) {
  double peak = 0;
  const auto start = Clock::now();
  auto next_ask = start;
  while (Clock::now() - start < span) {
    peak = std::max(peak, MiB(service.RssKiB()));
    if (peak > kRepliesGiveUpMiB) {
      if (result) result->gave_up = true;
      break;
    }
    if (result && Clock::now() >= next_ask) {
      next_ask += std::chrono::milliseconds(500);
      ++result->asked;
      auto t0 = Clock::now();
      const bool ok = Ask("/api/task/getRecentTask", std::chrono::seconds(5)).result_int() == 200;
      const auto took = Clock::now() - t0;
      result->served += ok && took <= kServedWithin;
      result->slowest_ms = std::max(result->slowest_ms, std::chrono::duration<double, std::milli>(took).count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return peak;
}

StalledResult Stalled(const std::string& binary, bool keep) {
  StalledResult out;
  ScratchDir dir("reliability-replies", keep);
  const std::string path = (dir.path() / "test.db").string();
  {
    auto db = orm::Database::Open(path);
    Migrate(*db);
    Seed(*db);
  }
  FillPostings(path, 40'000'000, kManyStored);
  std::ofstream(dir.path() / "config.yml")
      << "difyurl: \"\"\ntoken: \"\"\njobmatchplatform: coze\nlisten: \"127.0.0.1:9999\"\n";
  WaitForFreePort();
  ChildProcess service(binary, dir.path());
  StartAndWait(service);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  out.idle_mib = MiB(service.RssKiB());
  out.reply_mib = Ask(kWholeList, std::chrono::seconds(30)).body().size() / 1048576.0;
  // Give back what that one reply took, as the stalled ones should, before they start.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  net::io_context ioc;
  std::vector<tcp::socket> stalled;
  const std::string request = GetRequest(kWholeList);
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(Connect(ioc));
    net::write(stalled.back(), net::buffer(request));
  }
  std::cerr << fmt::format("idle {:.1f} MiB; {} connections asked for the whole list ({:.1f} MiB) and read nothing\n",
                           out.idle_mib, kStalled, out.reply_mib);
  out.peak_mib = Watch(service, kStalledWatch, &out);
  for (auto& s : stalled) {
    beast::error_code ec;
    s.close(ec);
  }
  out.after_peak_mib = Watch(service, kAfterWatch, nullptr);
  out.after_mib = MiB(service.RssKiB());
  std::cerr << fmt::format(
      "peak {:.1f} MiB{}; {} of {} other requests served within 1 s (slowest {:.0f} ms); after closing: peak "
      "{:.1f} MiB, {:.1f} MiB at {} s\n",
      out.peak_mib, out.gave_up ? " (gave up)" : "", out.served, out.asked, out.slowest_ms, out.after_peak_mib,
      out.after_mib, kAfterWatch.count());
  if (!service.Running()) throw std::runtime_error("the service died during the stalled replies");
  service.Kill();
  return out;
}

void PrintStalled(const StalledResult& r) {
  Print({.id = "7k",
         .what = fmt::format("resident memory, peak over {} s while {} connections each ask once for the whole list "
                             "({} postings, {:.1f} MiB) and read nothing",
                             kStalledWatch.count(), kStalled, Thousands(kManyStored), r.reply_mib),
         .value = r.peak_mib, .unit = "MiB", .reference = r.idle_mib, .reference_what = "idle before",
         .goal = Goal::kValueBelow, .bound = 512, .decimals = 1});
  Print({.id = "7l",
         .what = "meanwhile, GET /api/task/getRecentTask on a fresh connection every 0.5 s: served within 1 s",
         .value = static_cast<double>(r.served), .unit = "requests", .reference = static_cast<double>(r.asked),
         .reference_what = "asked", .goal = Goal::kRatioAtLeast, .bound = 1, .decimals = 0});
  Print({.id = "7m", .what = "the slowest of those requests (5 s limit)", .value = r.slowest_ms, .unit = "ms",
         .decimals = 0});
  Print({.id = "7n",
         .what = fmt::format("resident memory, peak in the {} s after the {} closed", kAfterWatch.count(), kStalled),
         .value = r.after_peak_mib, .unit = "MiB", .decimals = 1});
  Print({.id = "7o", .what = fmt::format("resident memory {} s after they closed", kAfterWatch.count()),
         .value = r.after_mib, .unit = "MiB", .reference = r.idle_mib, .reference_what = "idle before",
         .goal = Goal::kValueBelow, .bound = 100, .decimals = 1});
}

void Run(const std::string& binary, bool keep) {
  ScratchDir dir("reliability", keep);
  const std::string path = (dir.path() / "test.db").string();
  {
    auto db = orm::Database::Open(path);
    Migrate(*db);
    Seed(*db);
  }
  FillPostings(path, 30'000'000, kStored);
  {
    // Descriptions as long as those on the recruitment site (the data set's are 2 KB).
    auto db = orm::Database::Open(path);
    db->Exec("UPDATE job_infos SET `desc` = `desc` || `desc` || `desc` || `desc`");
  }
  std::ofstream(dir.path() / "config.yml")
      << "difyurl: \"\"\ntoken: \"\"\njobmatchplatform: coze\nlisten: \"127.0.0.1:9999\"\n";

  // Both ends of every idle connection, inherited by the service.
  const bool idle_measured = RoomForDescriptors(2500);
  WaitForFreePort();
  ChildProcess service(binary, dir.path());
  StartAndWait(service);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idle = MiB(service.RssKiB());
  const size_t reply = Ask(kWholeList, std::chrono::seconds(30)).body().size();
  std::cerr << fmt::format("idle {:.1f} MiB; the whole list of {} postings is a reply of {:.1f} MiB\n", idle, kStored,
                           reply / 1048576.0);

  PipelineResult piped = Pipeline(service);

  int refused_read = 0;
  for (int i = 0; i < kBigPosts; ++i) {
    std::string why;
    bool ok = PostTooLarge(&why);
    refused_read += ok;
    std::cerr << fmt::format("9 MiB post {}: {}\n", i + 1, why.substr(0, 120));
  }
  const bool alive = service.Running();
  service.Kill();
  std::optional<IdleResult> idled;
  if (idle_measured) {
    WaitForFreePort();
    ChildProcess fresh(binary, dir.path());
    idled = Idle(fresh);
  } else {
    std::cerr << "idle connections left out: the descriptor limit cannot hold them\n";
  }

  Print({.id = "7a",
         .what = fmt::format("resident memory, peak over {} s while one connection pipelines {} requests for the whole "
                             "list ({} postings, {:.1f} MiB each) and reads none",
                             kWatch.count(), kPipelined, kStored, reply / 1048576.0),
         .value = piped.peak_mib, .unit = "MiB", .reference = idle, .reference_what = "idle before",
         .goal = Goal::kValueBelow, .bound = 128, .decimals = 1});
  Print({.id = "7b", .what = "resident memory 3 s after that connection closed", .value = piped.after_mib, .unit = "MiB",
         .reference = idle, .reference_what = "idle before", .decimals = 1});
  Print({.id = "7c", .what = "meanwhile, GET /api/task/getRecentTask on a fresh connection every 0.5 s: served (5 s limit)",
         .value = static_cast<double>(piped.served), .unit = "requests",
         .reference = static_cast<double>(piped.asked), .reference_what = "asked", .goal = Goal::kRatioAtLeast,
         .bound = 1, .decimals = 0});
  Print({.id = "7d", .what = "latency of those requests, median", .value = Median(piped.served_ms), .unit = "ms"});
  Print({.id = "7e", .what = "9 MiB posts sent whole before reading: 413 replies read", .value = static_cast<double>(refused_read),
         .unit = "replies", .reference = kBigPosts, .reference_what = "posts", .goal = Goal::kRatioAtLeast, .bound = 1,
         .decimals = 0});
  if (idled) {
    Print({.id = "7f", .what = fmt::format("resident memory with {} idle keep-alive connections open", Thousands(kIdleFirst)),
           .value = idled->first_mib, .unit = "MiB", .reference = idled->before_mib,
           .reference_what = "idle after a fresh start",
           .decimals = 1});
    Print({.id = "7g", .what = fmt::format("a newcomer's request with {} idle connections open", Thousands(kIdleFirst)),
           .value = idled->first_ms, .unit = "ms"});
    Print({.id = "7h", .what = fmt::format("a newcomer's request with {} connections opened and left idle", Thousands(kIdleThen)),
           .value = idled->then_ms, .unit = "ms"});
    Print({.id = "7i", .what = fmt::format("of those {}, closed by the service to make room (bound 1,024)", Thousands(kIdleThen)),
           .value = static_cast<double>(idled->closed), .unit = "connections",
           .reference = static_cast<double>(kIdleThen + 1 - 1024), .reference_what = "beyond the bound, newcomer included",
           .decimals = 0});
    Print({.id = "7j",
           .what = fmt::format("a burst of {} one-shot requests, every connection opened before any sends: "
                               "answered (30 s)",
                               Thousands(kBurst)),
           .value = static_cast<double>(idled->answered), .unit = "requests", .reference = kBurst,
           .reference_what = "sent", .goal = Goal::kRatioAtLeast, .bound = 1, .decimals = 0});
  }
  if (!alive) throw std::runtime_error("the service died during the run");
  PrintStalled(Stalled(binary, keep));
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  std::string binary = KESA_BINARY;
  bool keep = false, replies_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--binary=", 0) == 0) binary = a.substr(9);
    else if (a == "--keep") keep = true;
    else if (a == "--replies-only") replies_only = true;
    else {
      std::cerr << "usage: bench_reliability [--binary=PATH] [--keep] [--replies-only]\n";
      return 2;
    }
  }
  try {
    if (replies_only) {
      bench::PrintStalled(bench::Stalled(binary, keep));
    } else {
      bench::Run(binary, keep);
    }
  } catch (const std::exception& e) {
    std::cerr << "bench_reliability: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
