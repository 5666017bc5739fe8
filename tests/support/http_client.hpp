#pragma once
// A small blocking HTTP/1.1 client for tests, on one keep-alive connection.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <poll.h>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
  }
  bool has_header(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

class HttpClient {
 public:
  explicit HttpClient(uint16_t port, std::string host = "127.0.0.1") : port_(port), host_(std::move(host)) {}

  HttpReply Request(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    namespace http = boost::beast::http;
    if (!connected_) Connect();
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(http::field::host, host_ + ":" + std::to_string(port_));
    for (const auto& [k, v] : headers) req.set(k, v);
    if (!body.empty() || method == "POST") {
      req.body() = body;
      req.prepare_payload();
    }
    http::write(*stream_, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    if (method == "HEAD") parser.skip(true);
    http::read(*stream_, buffer, parser);
    auto res = parser.release();
    HttpReply out;
    out.status = static_cast<int>(res.result_int());
    for (const auto& f : res) {
      std::string name(f.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.headers[name] = std::string(f.value());
    }
    out.body = std::move(res.body());
    if (!res.keep_alive()) connected_ = false;
    return out;
  }
  HttpReply Get(const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Request("GET", target, "", headers);
  }
  HttpReply Post(const std::string& target, const std::string& body,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Request("POST", target, body, headers);
  }

 private:
  void Connect() {
    stream_.emplace(ioc_);
    stream_->connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(host_), port_));
    connected_ = true;
  }
  boost::asio::io_context ioc_;
  std::optional<boost::beast::tcp_stream> stream_;
  uint16_t port_;
  std::string host_;
  bool connected_ = false;
};

// Raw socket for tests that need to send malformed bytes or read a stream as it arrives.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port) : socket_(ioc_) {
    socket_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }
  void Send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  // Reads until `needle` has arrived (or the peer closes / `timeout` passes); returns all read so far.
  std::string ReadUntil(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (data_.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (!ReadSome(deadline)) break;
    }
    return data_;
  }
  // True when the peer closed the connection within `timeout`.
  bool WaitClosed(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!ReadSome(deadline)) return closed_;
    }
    return closed_;
  }
  // Reads whatever arrives within `timeout` (at most one read); false when nothing came.
  bool ReadMore(std::chrono::milliseconds timeout) { return ReadSome(std::chrono::steady_clock::now() + timeout); }
  const std::string& data() const { return data_; }
  void Close() {
    boost::system::error_code ec;
    socket_.close(ec);
  }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    socket_.non_blocking(true);
    char buf[65536];
    while (std::chrono::steady_clock::now() < deadline) {
      boost::system::error_code ec;
      size_t n = socket_.read_some(boost::asio::buffer(buf), ec);
      if (ec == boost::asio::error::would_block) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{socket_.native_handle(), POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(std::max<int64_t>(1, left.count())));
        continue;
      }
      if (ec) {
        closed_ = true;
        return false;
      }
      data_.append(buf, n);
      return true;
    }
    return false;
  }
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  std::string data_;
  bool closed_ = false;
};

}  // namespace testing_support
