#pragma once
// The request and response as handlers see them.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

class Stream;

struct Request {
  std::string method;
  std::string target;  // as sent: path and query string
  std::string path;    // percent-decoded path, used for routing
  std::string query;   // raw query string, without '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string peer;  // address of the connection's peer

  // The first header of that name (case-insensitive), or "" when absent.
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set once a status has been sent on its own (as a failed body binding does); later
  // writes keep that status and append to the body.
  bool committed = false;
  bool written = false;  // some handler produced a reply
  // Set when the handler turned the reply into an open-ended chunked stream.
  std::shared_ptr<Stream> stream;

  void SetHeader(std::string name, std::string value);
  std::string_view Header(std::string_view name) const;
};

// A reply whose body goes out in chunks as they are written, until either side closes it.
// Writes are queued and never block the writer; a stream whose client stops reading is
// closed once its backlog passes a bound, so one dead client cannot hold anyone up.
class Stream {
 public:
  virtual ~Stream() = default;
  // Queues one chunk. Does nothing once the stream has ended.
  virtual void Write(std::string data) = 0;
  // True once the client has gone or the stream was dropped.
  virtual bool Ended() const = 0;
  // Runs once when the stream ends, on the connection's thread. Runs at once if the
  // stream has already ended.
  virtual void OnEnd(std::function<void()> callback) = 0;
};

std::string_view StatusText(int status);

// "content-type" -> "Content-Type": the first letter and each letter after a hyphen in
// capitals, the other letters in lower case (ASCII only, whatever the locale).
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace web
