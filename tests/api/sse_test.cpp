/*
 * Tests the server-sent event stream from the encoding of one event to many clients at once.
 * Stream opens a raw connection and takes the events out of the chunked reply, while the tests
 * send through the process-wide events::ClientManagerObj and compare what each client received.
 * Since that object is shared, the fixture closes its streams and waits for the connection count
 * to reach zero before the next test. Waits have deadlines, so a lost event shows up as a failed
 * check and not as a hang.
 */
#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "api/harness.hpp"
#include "events/channel.hpp"

namespace {

using testing_support::ApiTest;
using testing_support::RawConnection;

// An open event stream read as raw bytes.
struct Stream {
  explicit Stream(uint16_t port) : conn(port) {
    conn.Send("GET /api/task/getChanel HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://ext.example\r\n\r\n");
  }
  // The event payloads received so far, in order, taken out of the chunked framing.
  std::vector<std::string> Events() {
    // Parses everything received from the start on each call, so a chunk that was incomplete last
    // time is picked up once the rest has arrived.
    std::vector<std::string> out;
    const std::string& d = conn.data();
    size_t pos = d.find("\r\n\r\n");
    if (pos == std::string::npos) return out;
    pos += 4;
    std::string body;
    while (pos < d.size()) {
      size_t eol = d.find("\r\n", pos);
      if (eol == std::string::npos) break;
      // Chunk lengths are hexadecimal: the hello event has 26 bytes, so a chunk holding just that
      // event starts with 1a. The extra 2 on each side below are the line breaks after the length
      // and after the data.
      size_t len = std::stoul(d.substr(pos, eol - pos), nullptr, 16);
      if (eol + 2 + len + 2 > d.size()) break;
      body += d.substr(eol + 2, len);
      pos = eol + 2 + len + 2;
    }
    // An event ends at a blank line. The text after the last one is an unfinished event and is
    // left out.
    for (size_t start = 0, end; (end = body.find("\n\n", start)) != std::string::npos; start = end + 2)
      out.push_back(body.substr(start, end + 2 - start));
    return out;
  }
  // On timeout it returns what has arrived, possibly fewer than n, so callers use at() or check
  // the size before indexing.
  std::vector<std::string> WaitEvents(size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Events().size() < n && std::chrono::steady_clock::now() < deadline)
      conn.ReadMore(std::chrono::milliseconds(50));
    return Events();
  }
  RawConnection conn;
};

std::string Event(const std::string& data) { return "event:message\ndata:" + data + "\n\n"; }

// Gives up quietly after 10 seconds; a missed count shows only in the checks that follow.
void WaitConnections(size_t n) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (events::ClientManagerObj.ConnectionCount() != n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class SseTest : public ApiTest {
 protected:
  void TearDown() override {
    // Closing comes first, since the count can only fall to zero once the clients are gone, and
    // the server is still up to notice it.
    streams_.clear();
    WaitConnections(0);
    ApiTest::TearDown();
  }
  Stream& Open() {
    streams_.push_back(std::make_unique<Stream>(port()));
    // Waiting for the greeting makes sure the stream is being served before a test broadcasts to
    // it.
    EXPECT_EQ(streams_.back()->WaitEvents(1).at(0), Event("hello"));
    return *streams_.back();
  }
  // Held by pointer so that the references returned by Open stay valid when the vector grows.
  std::vector<std::unique_ptr<Stream>> streams_;
};

TEST(EventWire, LineBreaksBecomeDataLines) {
  EXPECT_EQ(events::EncodeEvent("AI分析完成"), "event:message\ndata:AI分析完成\n\n");
  EXPECT_EQ(events::EncodeEvent("a\nb"), "event:message\ndata:a\ndata:b\n\n");
  // A line feed starts a new data line, while a carriage return is written as a backslash and the
  // letter r.
  EXPECT_EQ(events::EncodeEvent("a\r\nb"), "event:message\ndata:a\\r\ndata:b\n\n");
  EXPECT_EQ(events::EncodeEvent(""), "event:message\ndata:\n\n");
}

TEST_F(SseTest, StreamOpensWithHelloAndTheStreamHeaders) {
  Stream& s = Open();
  const std::string& head = s.conn.data();
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  EXPECT_NE(head.find("Cache-Control: no-cache\r\n"), std::string::npos);
  EXPECT_NE(head.find("Connection: keep-alive\r\n"), std::string::npos);
  EXPECT_NE(head.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
}

TEST_F(SseTest, BroadcastReachesEveryStreamAndLogsOncePerStream) {
  // Sent before any stream is open: it must neither be kept for later clients nor be logged.
  events::ClientManagerObj.Broadcast("nobody listens");
  Stream& a = Open();
  Stream& b = Open();
  events::ClientManagerObj.Broadcast("两行\n文本\r");
  auto ea = a.WaitEvents(2), eb = b.WaitEvents(2);
  EXPECT_EQ(ea.at(1), "event:message\ndata:两行\ndata:文本\\r\n\n");
  EXPECT_EQ(ea, eb);
  std::string all = LogText();
  size_t count = 0;
  for (size_t p = 0; (p = all.find("管道内接收到消息：", p)) != std::string::npos; ++p) ++count;
  // One broadcast to two streams gives two log lines, although its text has two lines itself.
  EXPECT_EQ(count, 2u) << all;
  EXPECT_EQ(all.find("nobody listens"), std::string::npos);
}

TEST_F(SseTest, ClosedClientIsDroppedAndOthersKeepReceiving) {
  Stream& a = Open();
  {
    Stream gone(port());
    gone.WaitEvents(1);
    // The count has to reach 2 first. With only the first stream registered it is already 1, and
    // the wait below would pass before anything was dropped.
    WaitConnections(2);
  }
  WaitConnections(1);
  events::ClientManagerObj.Broadcast("after");
  EXPECT_EQ(a.WaitEvents(2).at(1), Event("after"));
  EXPECT_EQ(events::ClientManagerObj.ConnectionCount(), 1u);
}

TEST_F(SseTest, ClientThatStopsReadingIsDroppedWithoutStallingOthers) {
  Stream& reader = Open();
  Stream& stalled = Open();  // reads its greeting, then nothing more
  (void)stalled;
  std::string big(100 * 1024, 'x');
  const int kEvents = 100;  // about 10 MiB: far beyond what the socket buffers hold
  // The reader takes each event before the next is sent, so only the stalled client
  // falls behind.
  auto received = [&](const std::string& tail) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const std::string& d = reader.conn.data();
      // Looks only at the last 64 bytes, as searching megabytes on every pass would be slow. That
      // is enough because nothing is sent after the awaited event. The size check keeps the
      // subtraction from wrapping around.
      if (d.size() > 64 && d.find(tail, d.size() - 64) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      reader.conn.ReadMore(std::chrono::milliseconds(20));
    }
  };
  for (int i = 0; i < kEvents; ++i) {
    events::ClientManagerObj.Broadcast(big + std::to_string(i));
    // The x in front of the number keeps event 5 from matching the end of event 15.
    ASSERT_TRUE(received("x" + std::to_string(i) + "\n\n")) << i;
  }
  WaitConnections(1);
  events::ClientManagerObj.Broadcast("last");
  ASSERT_TRUE(received("data:last\n\n"));
  // This local hides the namespace for plain names only; before :: the compiler still finds the
  // namespace, so the last check compiles.
  auto events = reader.Events();
  // The greeting, 100 large events and the last one make 102.
  ASSERT_EQ(events.size(), static_cast<size_t>(kEvents + 2));
  EXPECT_EQ(events.back(), Event("last"));
  EXPECT_EQ(events::ClientManagerObj.ConnectionCount(), 1u);
}

TEST_F(SseTest, ConcurrentBroadcastsArriveWholeInOneOrder) {
  Stream& a = Open();
  Stream& b = Open();
  const int kThreads = 8, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        events::ClientManagerObj.Broadcast("t" + std::to_string(t) + "-" + std::to_string(i) + "\nline2");
    });
  for (auto& t : threads) t.join();
  // 8 threads with 50 broadcasts each, plus the greeting, make 401 events.
  auto ea = a.WaitEvents(1 + kThreads * kEach), eb = b.WaitEvents(1 + kThreads * kEach);
  ASSERT_EQ(ea.size(), static_cast<size_t>(1 + kThreads * kEach));
  // The order among the threads is open, but both clients must have seen the same one.
  EXPECT_EQ(ea, eb);
  for (size_t i = 1; i < ea.size(); ++i) EXPECT_NE(ea[i].find("\ndata:line2\n\n"), std::string::npos) << ea[i];
}

// An event stream's request lasts as long as its client stays: its request-log entry is
// written when the stream ends, with the time the client was connected.
TEST_F(SseTest, RequestLogEntryIsWrittenWhenTheStreamEnds) {
  using namespace std::chrono_literals;
  // The latency_time (µs) of each request-log entry of the stream so far.
  auto entries = [] {
    std::ifstream log("log/app.log");
    std::vector<int64_t> out;
    // The $ demands that the line ends after the status, so an entry with anything behind it does
    // not count.
    const std::regex entry(R"(latency_time=(\d+) req_method=GET req_uri=/api/task/getChanel status_code=200$)");
    std::smatch m;
    for (std::string line; std::getline(log, line);)
      if (std::regex_search(line, m, entry)) out.push_back(std::stoll(m[1]));
    return out;
  };
  struct Case {
    std::string what;
    std::function<void(Stream&)> end;
  };
  const std::vector<Case> cases = {
      {"the client leaves", [](Stream& s) { s.conn.Close(); }},
      {"the client stops reading and is dropped for its backlog",
       [](Stream&) {
         const std::string big(100 * 1024, 'x');
         // Generous: under ThreadSanitizer each broadcast and its log line are many times slower.
         auto deadline = std::chrono::steady_clock::now() + 120s;
         // Nobody reads the stream, so the backlog grows until the server drops the client and the
         // count falls to 0.
         while (events::ClientManagerObj.ConnectionCount() > 0 && std::chrono::steady_clock::now() < deadline) {
           events::ClientManagerObj.Broadcast(big);
           std::this_thread::sleep_for(5ms);
         }
       }},
  };
  const auto held = 200ms;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Stream stream(port());
    ASSERT_EQ(stream.WaitEvents(1).at(0), Event("hello")) << c.what;
    std::this_thread::sleep_for(held);
    // Each earlier case left one entry, so case i must find i entries while its stream is open and
    // i + 1 after it ends.
    EXPECT_EQ(entries().size(), i) << c.what << ": written while the stream was open";
    c.end(stream);
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (entries().size() <= i && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    auto written = entries();
    ASSERT_EQ(written.size(), i + 1) << c.what;
    // Only a lower bound: the stream was held for 200 ms, so the logged time must be at least
    // 200000 µs.
    EXPECT_GE(written.back(), std::chrono::duration_cast<std::chrono::microseconds>(held).count()) << c.what;
  }
}

}  // namespace
