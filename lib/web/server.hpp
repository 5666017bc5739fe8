#pragma once
// Plain HTTP/1.1 server with keep-alive. I/O threads only read and write; each request's
// chain runs on a pool of handler threads that grows while every one is busy, so a slow
// handler never holds up other connections.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/engine.hpp"
#include "workers/pool.hpp"

namespace web {

struct ServerOptions {
  std::string address = "0.0.0.0";
  uint16_t port = 9999;  // 0 picks a free port
  // Threads that read and write sockets. One keeps up with every local client, and a second
  // costs each request two extra thread hand-overs, as the threads share one event queue.
  size_t io_threads = 1;
  uint64_t body_limit = 8 * 1024 * 1024;
  // A request's head (its request line and headers) past this many bytes is answered 431.
  size_t head_limit = 64 * 1024;
  // The reply to a body over the limit (the body is never read whole).
  std::string too_large_body;
  std::string too_large_content_type = "application/json; charset=utf-8";
  // A stream whose client stops reading is dropped once this many bytes wait for it.
  size_t stream_backlog_limit = 1024 * 1024;
  // A connection's next request is not read while more than this many bytes of its
  // replies wait to be sent, so a client that pipelines requests without reading the
  // replies holds at most about one reply in memory.
  size_t reply_backlog_limit = 4 * 1024 * 1024;
  // Connections served at once. At the bound the connection idle longest (waiting for a
  // request, whole or in part, with nothing left to send) is closed to make room for a
  // newcomer; newcomers wait in the listen backlog only while every connection is busy.
  size_t max_connections = 1024;
  // A connection taken in less than this long ago whose first request has not yet come
  // whole is never closed to make room: its request may already be on its way.
  std::chrono::milliseconds new_connection_grace{1000};
  // A request's head must have come whole this long after its first byte (on a new
  // connection: after it was taken in), else the connection closes. Bodies, the time between
  // requests and event streams have no limit.
  std::chrono::milliseconds head_timeout{20000};
  // Event streams open at once; a new one past the bound closes the oldest.
  size_t max_streams = 256;
  // Bytes of replies made and not yet sent, over all connections. Past it, the connections
  // that have taken none of their replies for longest are closed until the rest fit (never
  // the one whose reply has just come, so one reply larger than the budget still goes).
  size_t reply_budget = 128 * 1024 * 1024;
  // After its last reply a connection stops sending and reads and drops what the client
  // still sends, for at most this long and this many bytes, before it closes: a client
  // still sending its request then reads the reply instead of a reset.
  std::chrono::milliseconds linger_time{5000};
  size_t linger_bytes = 64 * 1024 * 1024;
  // Requests on one path handled at once. The others wait their turn without a thread, in the
  // order they came, and are dropped if their client leaves meanwhile: a flood of costly
  // requests on one route then takes a few threads and their replies' memory, not the machine.
  size_t handlers_per_path = 4;
  // Handler threads alive at once, and how long one idles before it ends. Handlers may block
  // for seconds (a database lock, a whole exchange with an outside service), so a new thread
  // starts while every one is busy rather than work queueing behind a slow handler; past the
  // bound requests queue.
  size_t handler_threads = 1024;
  std::chrono::milliseconds handler_idle_time{10000};
  // After accepting a connection failed (out of descriptors or memory), the next try waits
  // this long: at once it would only fail again in a busy loop.
  std::chrono::milliseconds accept_retry_delay{50};
  // Starts each handler thread (tests put one here that fails). A request whose handler
  // needs a thread that cannot be started is answered 503.
  workers::ThreadStart start_handler_thread = workers::StartDetached;
};

class Server {
 public:
  Server(const Engine& engine, ServerOptions options);
  ~Server();

  // Binds and listens; returns the error text, empty on success.
  [[nodiscard]] std::string Listen();
  uint16_t port() const { return port_; }
  // Serves on the I/O threads, the calling thread included; returns after Stop().
  void Run();
  // Serves on background threads.
  void Start();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace web
