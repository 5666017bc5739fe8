#pragma once
// A client of the event channel for tests: holds GET /api/task/getChanel open on a raw
// connection, undoes the chunked framing and splits the bytes into events, each event's
// data lines joined by line feeds. Waits are bounded; nothing here sleeps a fixed time.
//
//   testing_support::EventStream events(port());
//   ... a request that broadcasts ...
//   EXPECT_EQ(events.Settle(), std::vector<std::string>{"保存一个职位"});
//   events.WaitFor("AI分析完成");   // an event sent later from a pool worker
//
// Used from the test's own thread only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "events/channel.hpp"

namespace testing_support {

class EventStream {
 public:
  explicit EventStream(uint16_t port) : conn_(port) {
    conn_.Send("GET /api/task/getChanel HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The greeting is written once the stream is registered: from then on every
    // broadcast reaches this stream.
    auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    while (all_.empty() && std::chrono::steady_clock::now() < deadline) Pump();
    EXPECT_FALSE(all_.empty()) << "no greeting on the event channel";
    if (!all_.empty()) {
      EXPECT_EQ(all_.front(), "hello");
    }
    registered_ = events::ClientManagerObj.ConnectionCount();
  }
  // Leaves only once the service has dropped the stream: a stream still registered when
  // the test's server goes away would take the next test's broadcasts into a dead server.
  ~EventStream() {
    conn_.Close();
    auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    while (events::ClientManagerObj.ConnectionCount() >= registered_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Texts of the events after the greeting received so far, markers left out.
  std::vector<std::string> Texts() {
    Parse();
    std::vector<std::string> out;
    for (size_t i = 1; i < all_.size(); ++i)
      if (all_[i].rfind(kMarkPrefix, 0) != 0) out.push_back(all_[i]);
    return out;
  }

  // Waits until `text` has arrived `times` times in all; returns Texts().
  std::vector<std::string> WaitFor(std::string_view text, size_t times = 1) {
    return WaitUntil([&](const std::vector<std::string>& t) {
      size_t n = 0;
      for (const auto& e : t) n += e == text;
      return n >= times;
    });
  }

  // Waits until `count` texts that begin with `prefix` have arrived; returns those texts.
  std::vector<std::string> WaitForPrefix(std::string_view prefix, size_t count) {
    auto matching = [&](const std::vector<std::string>& t) {
      std::vector<std::string> out;
      for (const auto& e : t)
        if (e.rfind(prefix, 0) == 0) out.push_back(e);
      return out;
    };
    return matching(WaitUntil([&](const std::vector<std::string>& t) { return matching(t).size() >= count; }));
  }

  // Broadcasts a marker of its own and waits for it. Broadcasts reach a stream in one
  // order, so every event sent before this call has arrived when it returns.
  std::vector<std::string> Settle() {
    static std::atomic<int> next{0};
    const std::string mark = kMarkPrefix + std::to_string(next++);
    events::ClientManagerObj.Broadcast(mark);
    auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    while (!Seen(mark) && std::chrono::steady_clock::now() < deadline) Pump();
    EXPECT_TRUE(Seen(mark)) << "marker never arrived";
    return Texts();
  }

 private:
  static constexpr std::chrono::milliseconds kDefaultWait{5000};
  static constexpr const char* kMarkPrefix = "#test-mark-";

  template <class Pred>
  std::vector<std::string> WaitUntil(Pred done) {
    auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    auto texts = Texts();
    while (!done(texts) && std::chrono::steady_clock::now() < deadline) {
      Pump();
      texts = Texts();
    }
    EXPECT_TRUE(done(texts)) << "events so far: " << Joined(texts);
    return texts;
  }

  bool Seen(const std::string& text) {
    Parse();
    for (const auto& e : all_)
      if (e == text) return true;
    return false;
  }

  // Reads whatever arrives within a few milliseconds.
  void Pump() {
    conn_.ReadUntil(std::string("\x01\x02never"), std::chrono::milliseconds(5));
    Parse();
  }

  // Decodes the chunks read so far and splits the complete events out of them.
  void Parse() {
    const std::string& raw = conn_.data();
    size_t pos = raw.find("\r\n\r\n");
    if (pos == std::string::npos) return;
    pos += 4;
    std::string body;
    while (true) {
      size_t eol = raw.find("\r\n", pos);
      if (eol == std::string::npos) break;
      size_t size = std::strtoul(raw.substr(pos, eol - pos).c_str(), nullptr, 16);
      if (size == 0 || eol + 2 + size + 2 > raw.size()) break;
      body.append(raw, eol + 2, size);
      pos = eol + 2 + size + 2;
    }
    all_.clear();
    size_t start = 0;
    for (size_t end; (end = body.find("\n\n", start)) != std::string::npos; start = end + 2) {
      std::string text;
      bool first = true;
      size_t line_start = start;
      while (line_start < end) {
        size_t line_end = body.find('\n', line_start);
        if (line_end == std::string::npos || line_end > end) line_end = end;
        std::string_view line(body.data() + line_start, line_end - line_start);
        if (line.rfind("data:", 0) == 0) {
          if (!first) text += '\n';
          text += line.substr(5);
          first = false;
        }
        line_start = line_end + 1;
      }
      all_.push_back(std::move(text));
    }
  }

  static std::string Joined(const std::vector<std::string>& t) {
    std::string out;
    for (const auto& e : t) out += "[" + e + "]";
    return out;
  }

  RawConnection conn_;
  size_t registered_ = 0;         // streams registered once this one was
  std::vector<std::string> all_;  // every event's text, the greeting first
};

}  // namespace testing_support
