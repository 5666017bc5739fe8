#pragma once
// A small blocking HTTP/1.1 client for tests, on one keep-alive connection, and a raw
// connection for bytes that are not a valid request. Their networking lives in
// http_client.cpp, so that the many test sources that include this header do not each
// compile the HTTP library. Network failures throw boost::system::system_error.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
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

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class HttpClient {
 public:
  explicit HttpClient(uint16_t port, std::string host = "127.0.0.1");
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  HttpReply Request(const std::string& method, const std::string& target, const std::string& body = "",
                    const HeaderList& headers = {});
  HttpReply Get(const std::string& target, const HeaderList& headers = {}) {
    return Request("GET", target, "", headers);
  }
  HttpReply Post(const std::string& target, const std::string& body, const HeaderList& headers = {}) {
    return Request("POST", target, body, headers);
  }
  // Pipelining: Send writes a request without waiting for its reply, Receive reads the
  // next reply.
  void Send(const std::string& method, const std::string& target, const std::string& body = "",
            const HeaderList& headers = {});
  HttpReply Receive();
  // Tells the server that no more requests come (a half-close); replies can still be read.
  void ShutdownSend();
  // Sets the receive buffer of the connection; only before the first request.
  void SetReceiveBuffer(int bytes);
  // A reply that has not come whole this long after it was awaited closes the connection and
  // throws (boost::beast::error::timeout). None by default: a reply is waited for as long as
  // it takes. For a server that is killed: under Wine its side of a connection can stay open.
  void SetReplyTimeout(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Raw socket for tests that need to send malformed bytes or read a stream as it arrives.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port);
  ~RawConnection();
  RawConnection(RawConnection&&) noexcept;
  RawConnection& operator=(RawConnection&&) noexcept;

  void Send(const std::string& bytes);
  // Reads until `needle` has arrived (or the peer closes / `timeout` passes); returns all read so far.
  std::string ReadUntil(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the peer closed the connection within `timeout`.
  bool WaitClosed(std::chrono::milliseconds timeout);
  // Reads whatever arrives within `timeout` (at most one read); false when nothing came.
  bool ReadMore(std::chrono::milliseconds timeout);
  const std::string& data() const;
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
