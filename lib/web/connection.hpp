#pragma once
// One HTTP/1.1 connection with keep-alive: it reads requests, hands each to a handler thread
// in its path's turn, and writes the replies (or the chunks of an event stream) back. Used by
// the server only.
#include <boost/asio/ip/tcp.hpp>

#include "web/admission.hpp"
#include "web/engine.hpp"
#include "web/path_turns.hpp"
#include "web/server.hpp"
#include "workers/pool.hpp"

namespace web::detail {

// What every connection shares: the routes, the handler threads, admission control and the
// options. Outlives every connection.
struct ConnectionShared {
  const Engine& engine;
  workers::Pool& handlers;
  PathTurns& turns;
  LiveConnections& connections;
  ReplyMemory& replies;
  const ServerOptions& options;
};

// Takes in a connection: counts it among the live ones and starts reading its first request.
void ServeConnection(boost::asio::ip::tcp::socket socket, const ConnectionShared& shared);

}  // namespace web::detail
