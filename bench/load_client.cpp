/*
 * Drives an HTTP server on the loopback address over a set of keep-alive connections and times its
 * replies. RunLoad connects them all, then runs one io_context on the calling thread, so they
 * share counters and results without locks. Each connection loops through taking a number, writing
 * that request, reading the reply and recording it, with at most one request in flight. The run
 * ends once the numbers or the time run out and the last replies are in.
 */
#include "load_client.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

namespace bench {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Shared {
  const LoadOptions& options;
  uint64_t next = 0;
  Clock::time_point started;
  Clock::time_point deadline;
  Clock::time_point last_reply;
  LoadResult result;

  // A non-zero request count takes precedence over the deadline: with 3, the numbers 0, 1 and 2 go
  // out, then false. The deadline only stops new requests; one in flight is still finished and
  // counted.
  bool Take(uint64_t& n) {
    if (options.requests ? next >= options.requests : Clock::now() >= deadline) return false;
    n = next++;
    return true;
  }
  void Fail(const std::string& why) {
    ++result.failed;
    if (result.first_failure.empty()) result.first_failure = why;
  }
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(net::io_context& ioc, Shared& shared) : socket_(ioc), shared_(shared) {}

  bool Connect(uint16_t port) {
    beast::error_code ec;
    socket_.connect(tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
    if (ec) {
      shared_.Fail("connect: " + ec.message());
      return false;
    }
    // Without this, Nagle's algorithm could hold back small writes and add to the measured
    // latency.
    socket_.set_option(tcp::no_delay(true), ec);
    return true;
  }

  void Next() {
    uint64_t n;
    if (!shared_.Take(n)) {
      beast::error_code ec;
      socket_.shutdown(tcp::socket::shutdown_both, ec);
      socket_.close(ec);
      return;
    }
    n_ = n;
    // async_write does not copy the text, so it must stay in a member until the handler runs. The
    // clock starts after it is built.
    request_ = shared_.options.request(n);
    sent_ = Clock::now();
    net::async_write(socket_, net::buffer(request_), [self = shared_from_this()](beast::error_code ec, size_t) {
      // No further operation is started after an error, so this connection drops out while the
      // others go on.
      if (ec) return self->shared_.Fail("write: " + ec.message());
      self->Read();
    });
  }

 private:
  void Read() {
    // A parser serves one message only, so each reply gets a new one; buffer_ stays, as it may
    // hold bytes already read.
    parser_.emplace();
    parser_->body_limit(64 * 1024 * 1024);
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->shared_.Fail("read: " + ec.message());
      self->OnReply();
    });
  }

  void OnReply() {
    auto now = Clock::now();
    shared_.last_reply = now;
    const auto& res = parser_->get();
    if (res.result_int() == 200 && res.body().find(shared_.options.expect) != std::string::npos) {
      ++shared_.result.completed;
      // Pushed in pairs: the same index in both vectors means the same request, in order of
      // completion.
      shared_.result.latency_ms.push_back(std::chrono::duration<double, std::milli>(now - sent_).count());
      shared_.result.request.push_back(n_);
    } else {
      shared_.Fail("reply " + std::to_string(res.result_int()) + ": " + res.body().substr(0, 200));
    }
    if (!res.keep_alive()) return shared_.Fail("the server closed the connection");
    Next();
  }

  tcp::socket socket_;
  Shared& shared_;
  std::string request_;
  uint64_t n_ = 0;
  Clock::time_point sent_;
  beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::string_body>> parser_;
};

}  // namespace

LoadResult RunLoad(const LoadOptions& options) {
  net::io_context ioc(1);
  Shared shared{options};
  if (options.requests) shared.result.latency_ms.reserve(options.requests);
  std::vector<std::shared_ptr<Connection>> connections;
  for (int i = 0; i < options.connections; ++i) {
    auto c = std::make_shared<Connection>(ioc, shared);
    if (!c->Connect(options.port)) return shared.result;
    connections.push_back(std::move(c));
  }
  shared.started = Clock::now();
  shared.last_reply = shared.started;
  shared.deadline = shared.started + options.duration;
  for (auto& c : connections) c->Next();
  // A connection is then freed when its last handler ends.
  connections.clear();  // the handlers own them from here
  ioc.run();
  // Measured to the last reply, not the deadline, so the overrun counts too.
  shared.result.seconds = std::chrono::duration<double>(shared.last_reply - shared.started).count();
  return shared.result;
}

bool TryConnect(uint16_t port) {
  net::io_context ioc;
  tcp::socket s(ioc);
  beast::error_code ec;
  s.connect(tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
  return !ec;
}

std::string GetRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: kesa-bench\r\nAccept: */*\r\n\r\n";
}

std::string PostJsonRequest(const std::string& target, const std::string& body) {
  return "POST " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: kesa-bench\r\nAccept: */*\r\n"
         "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace bench
