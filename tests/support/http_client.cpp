/*
 * Implements a blocking HTTP client and a raw TCP connection on Boost.Asio and Beast, each keeping
 * its io_context and socket in a private struct. The HTTP client connects on the first Send, and
 * Send queues each request's method so that Receive can match replies to requests in order. A
 * reply that ends keep-alive only marks the client as unconnected, and the next Send opens a new
 * connection. The raw connection appends whatever arrives to one string, and its waiting methods
 * all go through a single read with a deadline.
 */
#include "support/http_client.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <optional>

namespace testing_support {

namespace net = boost::asio;
namespace http = boost::beast::http;

// The io_context is declared before the stream that uses it, so it is destroyed after it.
struct HttpClient::Impl {
  net::io_context ioc;
  std::optional<boost::beast::tcp_stream> stream;
  boost::beast::flat_buffer buffer;  // bytes read past the last reply
  uint16_t port;
  std::string host;
  int receive_buffer = 0;
  std::chrono::milliseconds reply_timeout{0};  // none
  bool connected = false;
  std::vector<std::string> methods;  // of the requests sent and not yet answered

  // Starts from a clean state: leftover bytes and queued methods belong to the previous connection
  // and would be matched to the wrong replies on this one.
  void Connect() {
    stream.emplace(ioc);
    buffer.clear();
    methods.clear();
    const net::ip::tcp::endpoint ep(net::ip::make_address(host), port);
    // Opened by hand rather than by connect, because the receive buffer has to be set before the
    // handshake, where TCP settles its window scaling.
    stream->socket().open(ep.protocol());
    if (receive_buffer > 0) stream->socket().set_option(net::socket_base::receive_buffer_size(receive_buffer));
    stream->connect(ep);
    connected = true;
  }
};

HttpClient::HttpClient(uint16_t port, std::string host) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  impl_->host = std::move(host);
}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

HttpReply HttpClient::Request(const std::string& method, const std::string& target, const std::string& body,
                              const HeaderList& headers) {
  Send(method, target, body, headers);
  return Receive();
}

void HttpClient::Send(const std::string& method, const std::string& target, const std::string& body,
                      const HeaderList& headers) {
  Impl& c = *impl_;
  if (!c.connected) c.Connect();
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, c.host + ":" + std::to_string(c.port));
  // `set` replaces a field of the same name, so a caller's Host overrides the default above, and
  // the last of several equal names wins.
  for (const auto& [k, v] : headers) req.set(k, v);
  // prepare_payload adds the Content-Length. A POST gets one even with an empty body, while a GET
  // without a body goes out with no length at all.
  if (!body.empty() || method == "POST") {
    req.body() = body;
    req.prepare_payload();
  }
  http::write(*c.stream, req);
  // Queued only after the write succeeded, so a request that threw leaves no entry behind.
  c.methods.push_back(method);
}

HttpReply HttpClient::Receive() {
  Impl& c = *impl_;
  http::response_parser<http::string_body> parser;
  // A body above 64 MiB (67108864 bytes) makes the read fail, and Receive throws.
  parser.body_limit(64 * 1024 * 1024);
  // A reply to HEAD may announce a Content-Length yet carries no body; without the skip the parser
  // would wait for bytes that never come.
  if (!c.methods.empty() && c.methods.front() == "HEAD") parser.skip(true);
  if (!c.methods.empty()) c.methods.erase(c.methods.begin());
  // Read as an asynchronous operation run to its end here: only those honour the time limit.
  boost::system::error_code ec;
  if (c.reply_timeout.count() > 0) c.stream->expires_after(c.reply_timeout);
  http::async_read(*c.stream, c.buffer, parser, [&ec](boost::system::error_code e, size_t) { ec = e; });
  // A context whose run() has ended stays stopped; without restart the next run() would return at
  // once and the read would not take place.
  c.ioc.restart();
  c.ioc.run();
  c.stream->expires_never();
  if (ec) throw boost::system::system_error(ec);
  auto res = parser.release();
  HttpReply out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Repeated header names collapse into one entry that holds the last value.
    out.headers[name] = std::string(f.value());
  }
  out.body = std::move(res.body());
  if (!res.keep_alive()) c.connected = false;
  return out;
}

// Needs an earlier Send, since `stream` is empty until the first connect.
void HttpClient::ShutdownSend() { impl_->stream->socket().shutdown(net::ip::tcp::socket::shutdown_send); }

// Only stored here and applied by the next Connect; zero or less keeps the system's default.
void HttpClient::SetReceiveBuffer(int bytes) { impl_->receive_buffer = bytes; }

void HttpClient::SetReplyTimeout(std::chrono::milliseconds timeout) { impl_->reply_timeout = timeout; }

struct RawConnection::Impl {
  net::io_context ioc;
  net::ip::tcp::socket socket{ioc};
  std::string data;
  bool closed = false;

  // Reads what arrives before `deadline` (at most one read); false when nothing came.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    socket.non_blocking(true);
    char buf[65536];
    // Tries the read first and polls only when nothing is there, then loops to read again. Once
    // the deadline has passed it returns false without reading.
    while (std::chrono::steady_clock::now() < deadline) {
      boost::system::error_code ec;
      size_t n = socket.read_some(net::buffer(buf), ec);
      if (ec == net::error::would_block) {
        // Rounds down to whole milliseconds, so 0.4 ms becomes 0; the floor of 1 below avoids
        // spinning on a zero wait and the endless wait that a negative timeout means.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{socket.native_handle(), POLLIN, 0};
#ifdef _WIN32
        ::WSAPoll(&pfd, 1, static_cast<int>(std::max<int64_t>(1, left.count())));
#else
        ::poll(&pfd, 1, static_cast<int>(std::max<int64_t>(1, left.count())));
#endif
        continue;
      }
      // Any other error, an orderly end of stream included, counts as closed.
      if (ec) {
        closed = true;
        return false;
      }
      data.append(buf, n);
      return true;
    }
    return false;
  }
};

RawConnection::RawConnection(uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->socket.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
}
RawConnection::~RawConnection() = default;
RawConnection::RawConnection(RawConnection&&) noexcept = default;
RawConnection& RawConnection::operator=(RawConnection&&) noexcept = default;

void RawConnection::Send(const std::string& bytes) { net::write(impl_->socket, net::buffer(bytes)); }

std::string RawConnection::ReadUntil(const std::string& needle, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Searches everything received since the connection began, so a needle that came earlier returns
  // at once without a read.
  while (impl_->data.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (!impl_->ReadSome(deadline)) break;
  }
  return impl_->data;
}

bool RawConnection::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // ReadSome gives false both at the deadline and on a close; `closed` tells them apart. Bytes
    // that arrive meanwhile are kept in `data`.
    if (!impl_->ReadSome(deadline)) return impl_->closed;
  }
  return impl_->closed;
}

bool RawConnection::ReadMore(std::chrono::milliseconds timeout) {
  return impl_->ReadSome(std::chrono::steady_clock::now() + timeout);
}

const std::string& RawConnection::data() const { return impl_->data; }

void RawConnection::Close() {
  boost::system::error_code ec;
  impl_->socket.close(ec);
}

}  // namespace testing_support
