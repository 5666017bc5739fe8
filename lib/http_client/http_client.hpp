#pragma once
// The small HTTP client through which the service calls outside services (the AI platforms).
//
// One libcurl easy handle per request, so an HTTPClient holds no connection state and
// may be used from several threads at once. Transport failures come back as values,
// never as exceptions, sorted by the step that failed so callers can word them.
//
// Redirects (301, 302, 303, 307, 308) are followed, at most max_redirects of them, within
// the request's one time limit, and only where RedirectAllowed says: a service may move a
// path or go from http to https, but never send the request, its body and credentials, to
// another server or port. One more redirect, or one elsewhere, ends the request with a Send
// failure before anything goes there. The method and body go on unchanged, except that a
// 303 is fetched with a GET: a POST redirected by a 301 or 302 stays a POST (browsers turn
// it into a GET), since the AI platforms take their requests as POSTs only.
//
// A reply body longer than max_reply_bytes is dropped as it arrives (TooLarge), whatever
// its Content-Length or compression says. Addresses in error texts lose their user-info
// and query (web::RedactUrl), where keys are put.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_client {

// Where a request failed: the address did not parse (Create); no reply arrived, the
// address is empty or not http(s), a header is unusable, a redirect was not followed, or
// the limit ran out before the reply's head (Send); the reply's head arrived but its body
// did not (Read); the body passed max_reply_bytes (TooLarge).
enum class ErrorKind { None, Create, Send, Read, TooLarge };

struct Response {
  int status = 0;
  // In arrival order, names in canonical form ("Content-Type").
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header `name` (any case), empty when absent.
  std::string header(std::string_view name) const;
};

struct HTTPResult {
  ErrorKind kind = ErrorKind::None;
  std::string error;  // the transport error's description, with method and address
  // Complete when ok(); after a Read failure, the head and the part of the body that arrived;
  // after TooLarge, the head alone.
  Response response;

  bool ok() const { return kind == ErrorKind::None; }
};

// Header name to its one value. Names are sent in canonical form.
using Headers = std::map<std::string, std::string>;

class HTTPClient {
 public:
  // `limit` bounds each request from sending until the whole body is read; zero: none.
  explicit HTTPClient(std::chrono::milliseconds limit);

  HTTPResult Get(const std::string& url, const Headers& headers) const;
  HTTPResult Post(const std::string& url, std::string_view body, const Headers& headers) const;

  std::chrono::milliseconds limit() const { return limit_; }

 private:
  HTTPResult Send(std::string_view method, const std::string& url, const std::string_view* body,
                  const Headers& headers) const;

  std::chrono::milliseconds limit_;
};

// A client whose requests each have 10 seconds.
HTTPClient NewHTTPClient();

// Redirects followed for one request; the next one fails it.
inline constexpr int max_redirects = 5;

// The most of a reply body a request takes: AI replies are a few kilobytes.
inline constexpr std::size_t max_reply_bytes = std::size_t{1} << 20;

// Whether a request to `from` may follow a redirect to `to`: only on the same host, scheme
// and port, or on the same host moved from http to https (a service's usual answer to plain
// http). Both are absolute http(s) addresses.
bool RedirectAllowed(std::string_view from, std::string_view to);

}  // namespace http_client
