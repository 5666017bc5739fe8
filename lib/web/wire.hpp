#pragma once
// The server's wire format: what a request's head may take, how much is read at a time, and
// the bytes of a reply's head and of an event stream's chunks. Used by the server's
// connections only.
#include <cstddef>
#include <string>
#include <string_view>

#include "web/http.hpp"

namespace web::detail {

// Read sizes: the first bytes of a request, and input read only to be dropped.
constexpr size_t kFirstRead = 1024;
constexpr size_t kDiscardRead = 8192;
// Buffers handed to one write.
constexpr size_t kWriteBuffers = 64;

// A reply's status line and headers, with its framing: chunked for an event stream, else its
// length (and "Connection: close" when the connection ends after it).
std::string SerializeHead(const Response& res, bool keep_alive, bool chunked);

// One chunk of a chunked reply carrying `data`.
std::string FrameChunk(std::string_view data);

// The server's own reply to a request it cannot take: its status as plain text.
Response PlainReply(int status);

// The request a parsed head and body make: the target split into its decoded path and its
// query, an absolute-form target ("http://host/path") taken by its path. False when the path
// does not decode.
bool TakeTarget(std::string_view target, Request& req);

}  // namespace web::detail
