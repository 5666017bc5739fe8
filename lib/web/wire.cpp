/*
 * Builds the bytes of a reply's head and of stream chunks, and splits a request target into path
 * and query. The head ends with its blank line, so the body or the first chunk can follow
 * directly.
 */
#include "web/wire.hpp"

#include <cstdio>
#include <utility>

#include "web/query.hpp"

namespace web::detail {

std::string SerializeHead(const Response& res, bool keep_alive, bool chunked) {
  std::string out;
  out.reserve(256);
  out += "HTTP/1.1 ";
  out += std::to_string(res.status);
  out += ' ';
  out += StatusText(res.status);
  out += "\r\n";
  for (const auto& [k, v] : res.headers) {
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  // keep_alive matters only in the other branch, where the length comes from the body as it stands
  // now.
  if (chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else {
    out += "Content-Length: ";
    out += std::to_string(res.body.size());
    out += "\r\n";
    if (!keep_alive) out += "Connection: close\r\n";
  }
  out += "\r\n";
  return out;
}

// "hello" becomes "5\r\nhello\r\n". Empty data yields "0\r\n\r\n", which ends a chunked body, so
// pass it only for that.
std::string FrameChunk(std::string_view data) {
  std::string chunk;
  char size[20];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  chunk.reserve(n + data.size() + 2);
  chunk.append(size, n).append(data).append("\r\n");
  return chunk;
}

Response PlainReply(int status) {
  Response res;
  res.status = status;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.body = std::to_string(status) + ' ' + std::string(StatusText(status));
  return res;
}

// The '?' is found before decoding, so an escaped %3F stays in the path. On false, target and
// query are already set.
bool TakeTarget(std::string_view target, Request& req) {
  req.target = std::string(target);
  size_t q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  if (raw_path.rfind("http://", 0) == 0 || raw_path.rfind("https://", 0) == 0) {
    size_t slash = raw_path.find('/', raw_path.find("://") + 3);
    raw_path = slash == std::string_view::npos ? std::string_view("/") : raw_path.substr(slash);
  }
  auto path = PercentDecode(raw_path, /*plus_is_space=*/false);
  if (!path) return false;
  req.path = std::move(*path);
  return true;
}

}  // namespace web::detail
