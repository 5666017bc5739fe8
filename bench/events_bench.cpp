// Event fan-out: 200 clients hold GET /api/task/getChanel open on the in-process service
// and 1,000 texts are broadcast one after another, each once every stream has the one
// before. Every stream must receive every event, in order. The figure is the time from the
// start of a broadcast to its arrival on the last stream; the reference is the same bytes
// written by one thread to 200 plain loopback sockets, read by the same client.
// Standard output carries the service's console output: send it to a file.
//   bench_events [--streams=N] [--broadcasts=N] > out.txt
#include <fmt/format.h>

#include <array>
#include <boost/asio.hpp>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "figure.hpp"
#include "service_fixture.hpp"
#include "events/channel.hpp"

namespace bench {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// What the client side has seen, shared with the broadcasting thread.
struct Arrivals {
  explicit Arrivals(int events) : count(static_cast<size_t>(events), 0), last(static_cast<size_t>(events)) {}
  std::mutex mu;  // guards everything below
  std::condition_variable changed;
  std::vector<int> count;               // per event: streams that have it
  std::vector<Clock::time_point> last;  // per event: its latest arrival
  int greeted = 0;                      // streams that have their "hello"
  std::string error;
};

// One client stream: reads the chunked reply and notes each event's arrival.
class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(net::io_context& ioc, Arrivals& arrivals) : socket_(ioc), arrivals_(arrivals) {}

  void Open(uint16_t port) {
    socket_.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    const std::string req = "GET /api/task/getChanel HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    net::write(socket_, net::buffer(req));
  }
  void Read() {
    socket_.async_read_some(net::buffer(buf_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      if (ec) {
        if (!self->closing_) self->Fail("stream ended: " + ec.message());
        return;
      }
      self->pending_.append(self->buf_.data(), n);
      self->Scan(Clock::now());
      self->Read();
    });
  }
  void Close() {
    closing_ = true;
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

 private:
  void Scan(Clock::time_point now) {
    size_t start = 0, end;
    while ((end = pending_.find('\n', start)) != std::string::npos) {
      std::string_view line(pending_.data() + start, end - start);
      start = end + 1;
      if (line.rfind("data:", 0) != 0) continue;
      std::string_view text = line.substr(5);
      std::lock_guard lock(arrivals_.mu);
      if (text == "hello") {
        ++arrivals_.greeted;
      } else if (text.rfind("bench ", 0) == 0) {
        int k = std::stoi(std::string(text.substr(6)));
        if (k != expected_ || k >= static_cast<int>(arrivals_.count.size())) {
          if (arrivals_.error.empty()) arrivals_.error = fmt::format("event {} arrived where {} was due", k, expected_);
        } else {
          ++expected_;
          ++arrivals_.count[static_cast<size_t>(k)];
          arrivals_.last[static_cast<size_t>(k)] = std::max(arrivals_.last[static_cast<size_t>(k)], now);
        }
      }
      arrivals_.changed.notify_all();
    }
    pending_.erase(0, start);
  }
  void Fail(const std::string& why) {
    std::lock_guard lock(arrivals_.mu);
    if (arrivals_.error.empty()) arrivals_.error = why;
    arrivals_.changed.notify_all();
  }

  tcp::socket socket_;
  Arrivals& arrivals_;
  std::array<char, 16384> buf_;
  std::string pending_;
  int expected_ = 0;
  bool closing_ = false;
};

// The reference sender: plain sockets, the same head and chunks, written in turn by the
// broadcasting thread.
class RawFanOut {
 public:
  RawFanOut() : acceptor_(ioc_, tcp::endpoint(net::ip::address_v4::loopback(), 0)) {}
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  void AcceptInBackground(int n) {
    accepting_ = std::thread([this, n] {
      for (int i = 0; i < n; ++i) {
        tcp::socket s(ioc_);
        acceptor_.accept(s);
        s.set_option(tcp::no_delay(true));
        net::write(s, net::buffer("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                  Chunk(events::EncodeEvent("hello"))));
        sockets_.push_back(std::move(s));
      }
    });
  }
  void Join() { accepting_.join(); }
  void Broadcast(std::string_view text) {
    const std::string chunk = Chunk(events::EncodeEvent(text));
    for (auto& s : sockets_) net::write(s, net::buffer(chunk));
  }

 private:
  static std::string Chunk(const std::string& data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::vector<tcp::socket> sockets_;
  std::thread accepting_;
};

struct FanOut {
  std::vector<double> last_arrival_ms;  // per broadcast
  std::vector<double> call_ms;          // per broadcast: until Broadcast returned
};

// Opens `streams` client streams on `port`, waits for their greetings (and `ready`), then
// broadcasts `events` texts one after another through `broadcast`.
template <class Broadcast, class Ready>
FanOut Measure(uint16_t port, int streams, int events, Broadcast broadcast, Ready ready) {
  Arrivals arrivals(events);
  net::io_context ioc(1);
  std::vector<std::shared_ptr<EventStream>> clients;
  for (int i = 0; i < streams; ++i) {
    auto c = std::make_shared<EventStream>(ioc, arrivals);
    c->Open(port);
    c->Read();
    clients.push_back(std::move(c));
  }
  std::thread reader([&ioc] { ioc.run(); });
  auto finish = [&] {
    for (auto& c : clients) net::post(ioc, [c] { c->Close(); });
    reader.join();
  };
  FanOut out;
  try {
    {
      std::unique_lock lock(arrivals.mu);
      if (!arrivals.changed.wait_for(lock, std::chrono::seconds(20),
                                     [&] { return arrivals.greeted == streams || !arrivals.error.empty(); }))
        throw std::runtime_error(fmt::format("only {} of {} streams opened", arrivals.greeted, streams));
    }
    ready();
    for (int k = 0; k < events; ++k) {
      const std::string text = "bench " + std::to_string(k);
      auto t0 = Clock::now();
      broadcast(text);
      auto returned = Clock::now();
      std::unique_lock lock(arrivals.mu);
      const size_t e = static_cast<size_t>(k);
      if (!arrivals.changed.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return arrivals.count[e] == streams || !arrivals.error.empty(); }))
        throw std::runtime_error(fmt::format("event {} reached only {} of {} streams", k, arrivals.count[e], streams));
      if (!arrivals.error.empty()) throw std::runtime_error(arrivals.error);
      out.last_arrival_ms.push_back(std::chrono::duration<double, std::milli>(arrivals.last[e] - t0).count());
      out.call_ms.push_back(std::chrono::duration<double, std::milli>(returned - t0).count());
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return out;
}

void Run(int streams, int events) {
  ServiceFixture svc("events");
  FanOut service = Measure(
      svc.port(), streams, events, [](const std::string& text) { events::ClientManagerObj.Broadcast(text); },
      [&] {
        for (int i = 0; events::ClientManagerObj.ConnectionCount() != static_cast<size_t>(streams); ++i) {
          if (i > 2000) throw std::runtime_error("the streams did not all register");
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
  std::cerr << fmt::format("service: median {:.2f} ms, Broadcast itself {:.2f} ms (load {})\n",
                           Median(service.last_arrival_ms), Median(service.call_ms), LoadAverage());

  RawFanOut raw;
  raw.AcceptInBackground(streams);
  FanOut reference = Measure(
      raw.port(), streams, events, [&raw](const std::string& text) { raw.Broadcast(text); }, [&raw] { raw.Join(); });
  std::cerr << fmt::format("plain sockets: median {:.2f} ms (load {})\n", Median(reference.last_arrival_ms),
                           LoadAverage());

  const std::string ref = "same bytes written to plain sockets by one thread";
  const std::string what = fmt::format("{} streams, {} broadcasts, time to the last stream's receipt", streams, events);
  Print({.id = "5a", .what = what + ", median", .value = Median(service.last_arrival_ms), .unit = "ms",
         .reference = Median(reference.last_arrival_ms), .reference_what = ref});
  Print({.id = "5b", .what = what + ", p99", .value = Percentile(service.last_arrival_ms, 99), .unit = "ms",
         .reference = Percentile(reference.last_arrival_ms, 99), .reference_what = ref});
  Print({.id = "5c", .what = "time the broadcasting thread spends in Broadcast (one log entry per stream), median",
         .value = Median(service.call_ms), .unit = "ms"});
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  int streams = 200, events = 1000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--streams=", 0) == 0) streams = std::max(1, std::stoi(a.substr(10)));
    else if (a.rfind("--broadcasts=", 0) == 0) events = std::max(1, std::stoi(a.substr(13)));
    else {
      std::cerr << "usage: bench_events [--streams=N] [--broadcasts=N] > out.txt\n";
      return 2;
    }
  }
  try {
    bench::Run(streams, events);
  } catch (const std::exception& e) {
    std::cerr << "bench_events: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
