#include <gtest/gtest.h>

#include <atomic>
#include <boost/system/system_error.hpp>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "support/http_client.hpp"
#include "web/binding.hpp"
#include "web/cors.hpp"
#include "web/engine.hpp"
#include "web/server.hpp"

using testing_support::HttpClient;
using testing_support::RawConnection;

namespace {

struct Search {
  std::string JobName;
  int64_t Page = 0;
  bool Force = false;
};
BOOST_DESCRIBE_STRUCT(Search, (), (JobName, Page, Force))

struct Body {
  int64_t Id = 0;
  std::string Name;
};
BOOST_DESCRIBE_STRUCT(Body, (), (Id, Name))

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Use([this](web::Context& c) {
      c.Next();
      seen_status_ = c.response.status;
    });
    engine_.Use(web::Cors({.allow_methods = {"get", "POST"},
                           .allow_headers = {"origin", "content-type"},
                           .allow_credentials = true,
                           .max_age_seconds = 43200}));
    auto g = engine_.Root().Sub("/api");
    g.GET("/search", [](web::Context& c) {
      Search s;
      std::string err = web::BindQuery(c.request, s);
      if (!err.empty()) return c.JSON(200, "bad:" + err);
      c.JSON(200, json::ToJson(s));
    });
    g.POST("/body", [](web::Context& c) {
      Body b;
      std::string err = web::BindJSON(c, b);
      c.JSON(200, err.empty() ? json::ToJson(b) : "{\"err\":true}");
    });
    g.GET("/id", [](web::Context& c) {
      auto id = web::QueryInt(c, "id");
      c.JSON(200, id ? std::to_string(*id) : "none");
    });
    g.GET("/stream", [](web::Context& c) {
      auto s = c.StartStream();
      s->Write("first");
      std::thread([s] {
        for (int i = 0; i < 3; ++i) s->Write(std::string("n").append(std::to_string(i)));
      }).detach();
    });
    // An event stream that writes "first", then `size` bytes in chunks and "end", whether or
    // not its client reads: at once, before its head has gone out, or, when the test has a
    // go-ahead for its `n`, once that is given. The stream's `n` is noted once it has ended.
    g.GET("/flood", [this](web::Context& c) {
      const std::string n = c.Query("n").value_or("");
      const size_t size = std::stoul(c.Query("size").value_or("0"));
      auto s = c.StartStream();
      s->OnEnd([this, n] {
        std::lock_guard lock(flood_mu_);
        flood_ended_.insert(n);
      });
      s->Write("first");
      std::function<void()> flood = [s, size] {
        const std::string chunk(64 * 1024, 'f');
        for (size_t sent = 0; sent < size; sent += chunk.size()) s->Write(chunk);
        s->Write("end");
      };
      FloodGo go;
      {
        std::lock_guard lock(flood_mu_);
        if (auto it = flood_go_.find(n); it != flood_go_.end()) go = it->second;
      }
      if (!go.go.valid()) return flood();
      std::thread([flood = std::move(flood), go]() mutable {
        go.go.wait_for(std::chrono::seconds(10));
        flood();
        flood = nullptr;  // lets go of the stream, which must not outlive its server
        *go.done = true;
      }).detach();
    });
    g.GET("/slow", [this](web::Context& c) {
      {
        std::lock_guard lock(slow_mu_);
        slow_order_.push_back(c.Query("n").value_or(""));
      }
      ++slow_entered_;
      // Holds its thread until the test lets it go (or gives up).
      release_.wait_for(std::chrono::seconds(5));
      c.JSON(200, "\"slow\"");
    });
    // A reply of `size` bytes that starts with "<n>:".
    g.GET("/big", [this](web::Context& c) {
      ++big_served_;
      std::string body = c.Query("n").value_or("") + ":";
      body.resize(std::stoul(c.Query("size").value_or("0")), 'b');
      c.Write(200, "text/plain", body);
    });
    engine_.Root().GET("/files/*any", [](web::Context& c) { c.JSON(200, json::Quote(c.param)); });
    server_ = Serve(Options());
  }
  static web::ServerOptions Options() {
    web::ServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.body_limit = 1024;
    o.too_large_body = "{\"too\":\"large\"}";
    return o;
  }
  // Another server on the same routes.
  std::unique_ptr<web::Server> Serve(web::ServerOptions o) {
    auto server = std::make_unique<web::Server>(engine_, std::move(o));
    EXPECT_EQ(server->Listen(), "");
    server->Start();
    return server;
  }
  // Polls `done` every few milliseconds for up to ten seconds.
  static bool Eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  web::Engine engine_;
  std::unique_ptr<web::Server> server_;
  std::atomic<int> seen_status_{0};  // written by handlers running side by side
  std::atomic<int> slow_entered_{0}, big_served_{0};
  std::mutex flood_mu_;
  std::set<std::string> flood_ended_;  // the `n` of each flood stream that has ended
  // The go-ahead of each later flood, and what its writer sets once it has let go of the stream.
  struct FloodGo {
    std::shared_future<void> go;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::map<std::string, FloodGo> flood_go_;
  std::mutex slow_mu_;
  std::vector<std::string> slow_order_;  // the `n` of each slow request, in the order they began
  std::promise<void> release_promise_;
  std::shared_future<void> release_ = release_promise_.get_future().share();
};

TEST_F(WebTest, QueryBindingRules) {
  HttpClient http(server_->port());
  struct Case {
    std::string query, reply;
  } cases[] = {
      {"", R"({"jobName":"","page":0,"force":false})"},
      {"jobName=a%20b+c&page=3&force=T", R"({"jobName":"a b c","page":3,"force":true})"},
      {"page=", R"({"jobName":"","page":0,"force":false})"},
      {"page=1&page=x", R"({"jobName":"","page":1,"force":false})"},
      {"page=%2B7", R"({"jobName":"","page":7,"force":false})"},
      {"page=x", "bad:strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"page=1.5", "bad:strconv.ParseInt: parsing \"1.5\": invalid syntax"},
      {"force=yes", "bad:strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {"jobName=%zz&page=2", R"({"jobName":"","page":2,"force":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(http.Get("/api/search?" + c.query).body, c.reply) << c.query;
  EXPECT_EQ(http.Get("/api/id?id=42").body, "42");
  EXPECT_EQ(http.Get("/api/id?id=").body, "none");
  EXPECT_EQ(http.Get("/api/id").body, "none");
  EXPECT_EQ(http.Get("/api/id?id=abc").body, "none");
}

TEST_F(WebTest, BodyBindingFailureCommits400) {
  HttpClient http(server_->port());
  auto ok = http.Post("/api/body", R"({"id":3,"NAME":"x"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"id":3,"name":"x"})");
  for (std::string bad : {"", "nope", "[1]", R"({"id":"3"})"}) {
    auto r = http.Post("/api/body", bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body, R"({"err":true})");
  }
}

TEST_F(WebTest, NotFoundRedirectsAndCatchAll) {
  HttpClient http(server_->port());
  auto r = http.Get("/api/nothing");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found");
  EXPECT_EQ(r.header("content-type"), "text/plain");
  EXPECT_EQ(seen_status_.load(), 404);
  EXPECT_EQ(http.Post("/api/search", "").status, 404);  // known path, other method: no 405
  EXPECT_EQ(http.Get("/API/search").status, 404);
  r = http.Get("/api/search/?page=2");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.header("location"), "/api/search?page=2");
  r = http.Post("/api/body/", "{}");
  EXPECT_EQ(r.status, 307);
  EXPECT_EQ(http.Get("/files/a/b.js").body, "\"/a/b.js\"");
  EXPECT_EQ(http.Get("/files").status, 301);
  EXPECT_EQ(http.Get("/api%2Fsearch").status, 200);  // the path is matched decoded
  EXPECT_EQ(http.Get("/api/../api/search").status, 404);
  EXPECT_EQ(http.Get("?page=1").status, 404);  // an empty path
}

TEST_F(WebTest, CrossOriginHeaders) {
  HttpClient http(server_->port());
  auto pre = http.Request("OPTIONS", "/api/anything", "", {{"Origin", "http://other.example"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.header("access-control-allow-methods"), "GET,POST");
  EXPECT_EQ(pre.header("access-control-allow-headers"), "Origin,Content-Type");
  EXPECT_EQ(pre.header("access-control-max-age"), "43200");
  EXPECT_EQ(pre.header("access-control-allow-origin"), "*");
  EXPECT_EQ(pre.header("access-control-allow-credentials"), "true");
  EXPECT_EQ(pre.body, "");
  EXPECT_EQ(http.Request("OPTIONS", "/api/search").status, 404);
  auto simple = http.Get("/api/id?id=1", {{"Origin", "http://other.example"}});
  EXPECT_EQ(simple.header("access-control-allow-origin"), "*");
  EXPECT_FALSE(simple.has_header("access-control-allow-methods"));
  std::string self = "http://127.0.0.1:" + std::to_string(server_->port());
  auto same = http.Get("/api/id?id=1", {{"Origin", self}});
  EXPECT_FALSE(same.has_header("access-control-allow-origin"));
}

TEST_F(WebTest, OversizedBodyRefusedWithoutReadingIt) {
  RawConnection raw(server_->port());
  raw.Send("POST /api/body HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n{");
  std::string reply = raw.ReadUntil("large\"}");
  EXPECT_NE(reply.find("HTTP/1.1 413"), std::string::npos);
  EXPECT_NE(reply.find("{\"too\":\"large\"}"), std::string::npos);
}

TEST_F(WebTest, MalformedRequestGets400AndServerKeepsServing) {
  RawConnection raw(server_->port());
  raw.Send("GARBAGE\r\n\r\n");
  EXPECT_NE(raw.ReadUntil("Bad Request").find("400"), std::string::npos);
  RawConnection stalled(server_->port());
  stalled.Send("GET /api/id?id=1 HTTP/1.1\r\nHost: x\r\n");  // never finished
  HttpClient http(server_->port());
  EXPECT_EQ(http.Get("/api/id?id=5").body, "5");
}

TEST_F(WebTest, BlockedHandlerDoesNotHoldUpOthers) {
  std::vector<std::thread> slow;
  std::atomic<int> slow_done{0};
  for (int i = 0; i < 4; ++i)
    slow.emplace_back([&] {
      HttpClient(server_->port()).Get("/api/slow");
      ++slow_done;
    });
  EXPECT_EQ(HttpClient(server_->port()).Get("/api/id?id=9").body, "9");
  EXPECT_EQ(slow_done.load(), 0);  // answered while every slow handler still waited
  release_promise_.set_value();
  for (auto& t : slow) t.join();
}

TEST_F(WebTest, StreamSendsChunksInOrder) {
  RawConnection raw(server_->port());
  raw.Send("GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = raw.ReadUntil("n2\r\n");
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos);
  size_t a = got.find("5\r\nfirst\r\n"), b = got.find("2\r\nn0\r\n"), c = got.find("2\r\nn2\r\n");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

TEST_F(WebTest, KeepAliveServesManyRequestsOnOneConnection) {
  HttpClient http(server_->port());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(http.Get("/api/id?id=" + std::to_string(i)).body, std::to_string(i));
}

// A client that pipelines requests and never reads the replies: the server stops reading
// its requests while the replies pile up, and goes on once they drain.
TEST_F(WebTest, PipelinedRequestsWaitWhileTheirRepliesPileUp) {
  web::ServerOptions o = Options();
  o.reply_backlog_limit = 64 * 1024;
  auto server = Serve(o);
  constexpr int kRequests = 128;
  constexpr size_t kReply = 256 * 1024;
  HttpClient greedy(server->port());
  greedy.SetReceiveBuffer(16 * 1024);  // a small window leaves the replies with the server
  for (int i = 0; i < kRequests; ++i)
    greedy.Send("GET", "/api/big?size=" + std::to_string(kReply) + "&n=" + std::to_string(i));
  // What the server answers is bounded by what the socket buffers take (a few MiB), far
  // from all 32 MiB asked for.
  constexpr int kBound = 32;
  int last = -1;
  auto since = std::chrono::steady_clock::now();
  Eventually([&] {  // until past the bound, or unchanged for half a second
    int now = big_served_;
    if (now > kBound) return true;
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(500);
  });
  EXPECT_LE(big_served_.load(), kBound);
  EXPECT_EQ(HttpClient(server->port()).Get("/api/id?id=3").body, "3");  // others are served meanwhile
  // Reading the replies lets the rest through: each request gets its whole reply, in order.
  for (int i = 0; i < kRequests; ++i) {
    auto r = greedy.Receive();
    ASSERT_EQ(r.status, 200) << i;
    ASSERT_EQ(r.body.size(), kReply) << i;
    ASSERT_EQ(r.body.rfind(std::to_string(i) + ":", 0), 0u) << i;
  }
}

// After its last reply the server stops sending but reads on until the client closes, so a
// client still sending reads that reply instead of a reset.
TEST_F(WebTest, ClientStillSendingReadsTheLastReply) {
  const std::string more(8 * 1024 * 1024, 'x');  // more than the socket buffers take
  struct Case {
    std::string what, bytes, status;
  } cases[] = {
      {"body over the limit, sent whole",
       "POST /api/body HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(more.size()) + "\r\n\r\n" + more,
       "413"},
      {"headers over the limit", "GET /api/id HTTP/1.1\r\nHost: x\r\nX-Big: " + more + "\r\n\r\n", "431"},
      {"not HTTP, and more of it", "HELLO\r\n\r\n" + more, "400"},
      {"last request of its connection, and more after it",
       "GET /api/id?id=4 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" + more, "200"},
  };
  for (const auto& c : cases) {
    RawConnection raw(server_->port());
    EXPECT_NO_THROW(raw.Send(c.bytes)) << c.what;
    std::string reply = raw.ReadUntil("\r\n\r\n", std::chrono::seconds(10));
    EXPECT_EQ(reply.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << c.what << ": " << reply.substr(0, 200);
    EXPECT_TRUE(raw.WaitClosed(std::chrono::seconds(10))) << c.what;
  }
}

// A client that half-closes its side after its requests still reads every reply whole.
TEST_F(WebTest, ClientThatHalfClosesReadsEveryReply) {
  constexpr size_t kReply = 8 * 1024 * 1024;  // more than the socket buffers take
  for (int requests : {1, 3}) {
    HttpClient http(server_->port());
    for (int i = 0; i < requests; ++i)
      http.Send("GET", "/api/big?size=" + std::to_string(kReply) + "&n=" + std::to_string(i));
    http.ShutdownSend();
    for (int i = 0; i < requests; ++i) {
      try {
        auto r = http.Receive();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body.size(), kReply);
        EXPECT_EQ(r.body.rfind(std::to_string(i) + ":", 0), 0u);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "reply " << i + 1 << " of " << requests << ": " << e.what();
        break;
      }
    }
  }
}

// The reading after the last reply has its bounds: a client that goes on sending, or
// never closes, is cut off.
TEST_F(WebTest, LingeringAfterTheLastReplyIsBounded) {
  using namespace std::chrono_literals;
  struct Case {
    std::string what;
    std::chrono::milliseconds linger_time;
    size_t linger_bytes;
    size_t chunk;
    std::chrono::milliseconds pause;
  } cases[] = {
      {"sends without end", 60s, 1024 * 1024, 64 * 1024, 0ms},
      {"sends a byte now and then and never closes", 200ms, 1024 * 1024 * 1024, 1, 50ms},
  };
  for (const auto& c : cases) {
    web::ServerOptions o = Options();
    o.linger_time = c.linger_time;
    o.linger_bytes = c.linger_bytes;
    auto server = Serve(o);
    RawConnection raw(server->port());
    raw.Send("HELLO\r\n\r\n");
    EXPECT_NE(raw.ReadUntil("Bad Request").find("400"), std::string::npos) << c.what;
    const std::string chunk(c.chunk, 'x');
    bool cut = false;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; !cut && std::chrono::steady_clock::now() < deadline;) {
      try {
        raw.Send(chunk);
      } catch (const boost::system::system_error&) {
        cut = true;
      }
      std::this_thread::sleep_for(c.pause);
    }
    EXPECT_TRUE(cut) << c.what;
  }
}

TEST_F(WebTest, RequestWithoutAHandlerThreadGets503AndTheConnectionGoesOn) {
  std::atomic<int> starts{0};
  web::ServerOptions o = Options();
  // The system refuses the first handler thread.
  o.start_handler_thread = [&starts](std::function<void()> work) {
    if (starts++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    workers::StartDetached(std::move(work));
  };
  auto server = Serve(o);
  HttpClient http(server->port());
  auto refused = http.Get("/api/id?id=1");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "503 Service Unavailable");
  EXPECT_EQ(http.Get("/api/id?id=2").body, "2");
}

// At the bound on connections a newcomer is served at once: the connection idle longest is
// closed to make room, and a connection with a request under way is left alone.
TEST_F(WebTest, AtTheConnectionBoundTheLongestIdleMakesRoom) {
  web::ServerOptions o = Options();
  o.max_connections = 3;
  o.new_connection_grace = std::chrono::milliseconds(50);
  auto server = Serve(o);
  RawConnection busy(server->port());
  busy.Send("GET /api/slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return slow_entered_ == 1; }));
  // Idle from the moment they are taken in (once past the short grace), the first the longest.
  RawConnection first(server->port()), second(server->port());

  HttpClient newcomer(server->port());
  EXPECT_EQ(newcomer.Get("/api/id?id=4").body, "4");
  EXPECT_TRUE(first.WaitClosed(std::chrono::seconds(10)));
  second.Send("GET /api/id?id=5 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(second.ReadUntil("\r\n\r\n5").find("\r\n\r\n5"), std::string::npos);
  release_promise_.set_value();
  EXPECT_NE(busy.ReadUntil("\"slow\"").find("\"slow\""), std::string::npos);
}

// A kept-alive connection between requests is idle too, and makes room the same way.
TEST_F(WebTest, AtTheConnectionBoundAConnectionBetweenRequestsMakesRoom) {
  web::ServerOptions o = Options();
  o.max_connections = 2;
  auto server = Serve(o);
  RawConnection busy(server->port()), used(server->port());
  busy.Send("GET /api/slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return slow_entered_ == 1; }));
  used.Send("GET /api/id?id=2 HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(used.ReadUntil("\r\n\r\n2").find("\r\n\r\n2"), std::string::npos);

  HttpClient newcomer(server->port());
  EXPECT_EQ(newcomer.Get("/api/id?id=4").body, "4");
  EXPECT_TRUE(used.WaitClosed(std::chrono::seconds(10)));
  release_promise_.set_value();
  EXPECT_NE(busy.ReadUntil("\"slow\"").find("\"slow\""), std::string::npos);
}

TEST_F(WebTest, AtTheConnectionBoundANewcomerWaitsWhileEveryConnectionIsBusy) {
  web::ServerOptions o = Options();
  o.max_connections = 2;
  auto server = Serve(o);
  RawConnection first(server->port()), second(server->port());
  for (auto* c : {&first, &second}) c->Send("GET /api/slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return slow_entered_ == 2; }));
  RawConnection newcomer(server->port());  // taken in and held until there is room
  newcomer.Send("GET /api/id?id=6 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_FALSE(newcomer.ReadMore(std::chrono::milliseconds(300)));
  release_promise_.set_value();
  EXPECT_NE(newcomer.ReadUntil("\r\n\r\n6").find("\r\n\r\n6"), std::string::npos);
  for (auto* c : {&first, &second}) EXPECT_NE(c->ReadUntil("\"slow\"").find("\"slow\""), std::string::npos);
}

// A burst of one-shot requests larger than the bound: connections taken in moments ago are
// not closed to make room while their request is on its way, so every request is answered.
TEST_F(WebTest, ABurstBeyondTheConnectionBoundIsAnsweredWhole) {
  constexpr int kBurst = 40;
  struct Case {
    std::string what;
    bool send_once_all_open;  // else each request as its connection opens
    std::string close;
  } cases[] = {
      {"sent once every connection is open, kept alive", true, ""},
      {"sent once every connection is open, then closed", true, "Connection: close\r\n"},
      {"sent as each connection opens", false, ""},
  };
  for (const auto& c : cases) {
    web::ServerOptions o = Options();
    o.max_connections = 4;
    o.new_connection_grace = std::chrono::seconds(30);
    auto server = Serve(o);
    auto request = [&](int i) {
      return "GET /api/id?id=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n" + c.close + "\r\n";
    };
    std::vector<RawConnection> burst;
    for (int i = 0; i < kBurst; ++i) {
      burst.emplace_back(server->port());
      if (!c.send_once_all_open) burst.back().Send(request(i));
    }
    if (c.send_once_all_open) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first ones are taken in
      for (int i = 0; i < kBurst; ++i) burst[i].Send(request(i));
    }
    for (int i = 0; i < kBurst; ++i) {
      const std::string body = "\r\n\r\n" + std::to_string(i);
      EXPECT_NE(burst[i].ReadUntil(body, std::chrono::seconds(10)).find(body), std::string::npos)
          << "request " << i << ", " << c.what;
      burst[i].Close();  // makes room for those still waiting
    }
  }
}

// A request's head must come whole in time; its body, the time between requests and an
// event stream have no limit.
TEST_F(WebTest, ARequestHeadHasADeadline) {
  using namespace std::chrono_literals;
  constexpr auto kDeadline = 200ms;
  constexpr auto kLonger = 3 * kDeadline;
  web::ServerOptions o = Options();
  o.head_timeout = kDeadline;
  auto server = Serve(o);
  const std::string get = "GET /api/id?id=7 HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string what;
    std::string before;   // sent and answered first ("" for none)
    std::string partial;  // then sent, and no more
    bool closed;
  } cases[] = {
      {"a new connection that sends nothing", "", "", true},
      {"a head begun and never finished", "", "GET /api/id?id=1 HTTP/1.1\r\nHost: x\r\n", true},
      {"a kept-alive connection whose next head stops halfway", get, "GET /api/id?id=2 HTT", true},
      {"a kept-alive connection between requests", get, "", false},
      {"a body that comes slowly", "", "POST /api/body HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{", false},
  };
  for (const auto& c : cases) {
    RawConnection raw(server->port());
    if (!c.before.empty()) {
      raw.Send(c.before);
      ASSERT_NE(raw.ReadUntil("\r\n\r\n7").find("\r\n\r\n7"), std::string::npos) << c.what;
    }
    if (!c.partial.empty()) raw.Send(c.partial);
    if (c.closed) {
      EXPECT_TRUE(raw.WaitClosed(10s)) << c.what;
      continue;
    }
    EXPECT_FALSE(raw.WaitClosed(kLonger)) << c.what;
    // Still served: the rest of the body, or a new request.
    raw.Send(c.partial.empty() ? "GET /api/id?id=8 HTTP/1.1\r\nHost: x\r\n\r\n" : "}");
    const std::string reply = c.partial.empty() ? "\r\n\r\n8" : "\r\n\r\n{\"id\":0,\"name\":\"\"}";
    EXPECT_NE(raw.ReadUntil(reply).find(reply), std::string::npos) << c.what;
  }
  RawConnection stream(server->port());
  stream.Send("GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(stream.ReadUntil("n2\r\n").find("n2\r\n"), std::string::npos);
  EXPECT_FALSE(stream.WaitClosed(kLonger)) << "an event stream";
}

// Past the bound on event streams, each new stream closes the oldest open one.
TEST_F(WebTest, ANewStreamPastTheBoundClosesTheOldest) {
  using namespace std::chrono_literals;
  web::ServerOptions o = Options();
  o.max_streams = 2;
  auto server = Serve(o);
  std::vector<RawConnection> streams;
  for (int i = 0; i < 4; ++i) {
    streams.emplace_back(server->port());
    streams.back().Send("GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_NE(streams.back().ReadUntil("n2\r\n").find("n2\r\n"), std::string::npos) << "stream " << i;
  }
  EXPECT_TRUE(streams[0].WaitClosed(10s));
  EXPECT_TRUE(streams[1].WaitClosed(10s));
  EXPECT_FALSE(streams[2].WaitClosed(300ms));
  EXPECT_FALSE(streams[3].WaitClosed(300ms));
}

// An event stream whose client does not take what is written is dropped once more than its
// own backlog bound waits to be sent, whatever bound holds a connection's other replies; the
// writes may come before the stream's head has gone out or after.
TEST_F(WebTest, AStreamIsDroppedPastItsOwnBacklogBound) {
  // Far more than the socket buffers take.
  constexpr size_t kFlood = 32 * 1024 * 1024;
  constexpr size_t kSmall = 256 * 1024, kLarge = 64 * 1024 * 1024;
  struct Case {
    std::string what;
    bool later;  // written once the head has gone out
    size_t stream_backlog_limit, reply_backlog_limit;
    bool dropped;
  } cases[] = {
      {"written before the head, stream bound below the flood", false, kSmall, kLarge, true},
      {"written before the head, stream bound above the flood", false, kLarge, kSmall, false},
      {"written after the head, stream bound below the flood", true, kSmall, kLarge, true},
      {"written after the head, stream bound above the flood", true, kLarge, kSmall, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    web::ServerOptions o = Options();
    o.stream_backlog_limit = c.stream_backlog_limit;
    o.reply_backlog_limit = c.reply_backlog_limit;
    auto server = Serve(o);
    const std::string n = std::to_string(i);
    std::promise<void> go;
    auto flood_done = std::make_shared<std::atomic<bool>>(false);
    if (c.later) {
      std::lock_guard lock(flood_mu_);
      flood_go_[n] = {go.get_future().share(), flood_done};
    }
    auto ended = [&] {
      std::lock_guard lock(flood_mu_);
      return flood_ended_.count(n) > 0;
    };
    RawConnection raw(server->port());
    raw.Send("GET /api/flood?size=" + std::to_string(kFlood) + "&n=" + n + " HTTP/1.1\r\nHost: x\r\n\r\n");
    if (c.later) {
      EXPECT_NE(raw.ReadUntil("5\r\nfirst\r\n").find("5\r\nfirst\r\n"), std::string::npos) << c.what;
      go.set_value();
    }
    const std::string end = "3\r\nend\r\n";
    if (c.dropped) {
      // The client reads only once the stream has been dropped.
      EXPECT_TRUE(Eventually(ended)) << c.what;
      EXPECT_TRUE(raw.WaitClosed(std::chrono::seconds(10))) << c.what;
      EXPECT_EQ(raw.data().find(end), std::string::npos) << c.what;
    } else {
      // Every byte comes, and the stream stays open.
      EXPECT_NE(raw.ReadUntil(end, std::chrono::seconds(30)).find(end), std::string::npos) << c.what;
      EXPECT_FALSE(ended()) << c.what;
      EXPECT_FALSE(raw.WaitClosed(std::chrono::milliseconds(300))) << c.what;
    }
    if (c.later) {
      EXPECT_TRUE(Eventually([&] { return flood_done->load(); })) << c.what;
    }
  }
}

// Replies made and not yet sent have a budget over all connections: past it, the clients
// that have taken nothing for longest are closed, and a client that reads gets its reply.
TEST_F(WebTest, ReplyMemoryPastTheBudgetClosesTheClientsStalledLongest) {
  constexpr size_t kReply = 8 * 1024 * 1024;  // more than the socket buffers take
  web::ServerOptions o = Options();
  o.reply_budget = 2 * kReply + kReply / 2;  // two replies fit, three do not
  auto server = Serve(o);
  auto ask = [&](HttpClient& client, int n) {
    client.Send("GET", "/api/big?size=" + std::to_string(kReply) + "&n=" + std::to_string(n));
  };
  auto whole = [&](HttpClient& client, int n) {
    try {
      auto r = client.Receive();
      return r.status == 200 && r.body.size() == kReply && r.body.rfind(std::to_string(n) + ":", 0) == 0;
    } catch (const std::exception&) {
      return false;
    }
  };
  struct Case {
    std::string what;
    bool whole;
  } stalled[] = {
      {"first to ask, never reads", false},
      {"second to ask, never reads", false},
      {"third to ask, never reads", true},
  };
  std::vector<HttpClient> clients;
  for (size_t i = 0; i < std::size(stalled); ++i) {
    clients.emplace_back(server->port());
    clients.back().SetReceiveBuffer(16 * 1024);
    ask(clients.back(), static_cast<int>(i));
    ASSERT_TRUE(Eventually([&] { return big_served_ == static_cast<int>(i) + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reply is queued
  }
  HttpClient reader(server->port());
  ask(reader, 9);
  EXPECT_TRUE(whole(reader, 9)) << "a client that reads";
  for (size_t i = 0; i < std::size(stalled); ++i)
    EXPECT_EQ(whole(clients[i], static_cast<int>(i)), stalled[i].whole) << stalled[i].what;
}

// Requests on one path are handled a few at a time: the others wait without a thread, in
// the order they came, and one whose client has gone meanwhile is dropped unmade.
TEST_F(WebTest, RequestsOnOnePathTakeTurns) {
  web::ServerOptions o = Options();
  o.handlers_per_path = 1;
  auto server = Serve(o);
  auto slow = [](int n) { return "GET /api/slow?n=" + std::to_string(n) + " HTTP/1.1\r\nHost: x\r\n\r\n"; };
  RawConnection busy(server->port());
  busy.Send(slow(0));
  ASSERT_TRUE(Eventually([&] { return slow_entered_ == 1; }));
  std::vector<RawConnection> waiting;
  for (int n = 1; n <= 3; ++n) {
    waiting.emplace_back(server->port());
    waiting.back().Send(slow(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // read and waiting its turn
  }
  EXPECT_EQ(slow_entered_.load(), 1);
  EXPECT_EQ(HttpClient(server->port()).Get("/api/id?id=3").body, "3");  // other paths go on
  // The client of request 2 leaves.
  waiting[1].Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  release_promise_.set_value();
  for (int i : {0, 2}) EXPECT_NE(waiting[i].ReadUntil("\"slow\"").find("\"slow\""), std::string::npos) << i;
  EXPECT_NE(busy.ReadUntil("\"slow\"").find("\"slow\""), std::string::npos);
  std::lock_guard lock(slow_mu_);
  EXPECT_EQ(slow_order_, (std::vector<std::string>{"0", "1", "3"}));
}

}  // namespace
