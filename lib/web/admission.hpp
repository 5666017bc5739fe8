#pragma once
// Admission control: how many connections are served at once and which one makes room for a
// newcomer, how many event streams stay open, and how many bytes of replies made and not yet
// sent are held over all connections. Used by the server only.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "web/server.hpp"

namespace web::detail {

using Clock = std::chrono::steady_clock;

// Replies this large, made or dropped, leave free memory worth handing back to the system.
constexpr size_t kLargeReply = 1024 * 1024;

class Admitted;

// A connection waiting for a request (whole or in part) with nothing left to send, and since when.
struct Waiting {
  std::weak_ptr<Admitted> connection;
  Clock::time_point since;
};

// A connection's place among the live connections; guarded by the mutex of LiveConnections.
struct ConnectionSlot {
  bool counted = false;                   // one of the live connections
  std::list<Waiting>* waiting = nullptr;  // the list it waits in, if any
  std::list<Waiting>::iterator waiting_at;
  bool streaming = false;  // listed among the event streams
  std::list<std::weak_ptr<Admitted>>::iterator stream_at;
};

// What one connection holds of the replies made and not yet sent.
struct ReplyHolder {
  std::weak_ptr<Admitted> connection;
  size_t held = 0;
};

// A connection's place among the holders; guarded by the mutex of ReplyMemory.
struct ReplySlot {
  bool listed = false;
  bool dropped = false;  // closed, or chosen to be
  std::list<ReplyHolder>::iterator at;
};

// A connection as admission control sees it: its places in the lists below, and the way to
// close it when it is chosen to make room.
class Admitted {
 public:
  virtual ~Admitted() = default;
  // Closes the connection soon, on its own thread; callable from any thread.
  virtual void Evict() = 0;

 private:
  friend class LiveConnections;
  friend class ReplyMemory;
  ConnectionSlot connection_slot_;
  ReplySlot reply_slot_;
};

// The live connections; those that wait for a request with nothing left to send, longest
// first; and the event streams, oldest first. Connections report to it from their strands,
// the acceptor from its own.
class LiveConnections {
 public:
  enum class Room { kFree, kMade, kNone };

  LiveConnections(const ServerOptions& options, std::function<void()> wake_acceptor)
      : limit_(options.max_connections),
        grace_(options.new_connection_grace),
        stream_limit_(options.max_streams),
        wake_acceptor_(std::move(wake_acceptor)) {}

  // Room for a newcomer: free, made by taking out the connection idle longest (handed over
  // in `evicted`, for the caller to close), or none while every connection is busy or new;
  // the acceptor is then woken once one goes idle or leaves, and should ask again after
  // `wait` (when not zero), when the oldest new one's grace has ended.
  Room Admit(std::shared_ptr<Admitted>& evicted, Clock::duration& wait);
  // A connection just taken in: waiting for its first request, in the order taken in.
  void Add(const std::shared_ptr<Admitted>& c);
  void SetIdle(const std::shared_ptr<Admitted>& c);
  // A request has come whole. False when the connection has been taken out to make room: it
  // is being closed.
  bool SetBusy(Admitted& c);
  // The connection's reply became an event stream; past the bound, the oldest stream is
  // returned for the caller to close.
  std::shared_ptr<Admitted> AddStream(const std::shared_ptr<Admitted>& c);
  void Remove(Admitted& c);

 private:
  static void Unlist(ConnectionSlot& slot);

  std::mutex mu_;  // guards everything below and every connection's slot
  const size_t limit_;
  const Clock::duration grace_;
  const size_t stream_limit_;
  size_t live_ = 0;
  // New connections (first request not yet whole) and connections between requests.
  std::list<Waiting> fresh_, idle_;
  std::list<std::weak_ptr<Admitted>> streams_;
  bool acceptor_waiting_ = false;
  const std::function<void()> wake_acceptor_;
};

// The bytes of replies made and not yet sent over all connections, and who holds them:
// those whose client has taken nothing for longest first.
class ReplyMemory {
 public:
  // `large` runs after a large reply was made or large replies were let go, from any thread.
  ReplyMemory(size_t budget, std::function<void()> large) : budget_(budget), large_(std::move(large)) {}

  // `n` more bytes queued for `c`. Past the budget, the other holders whose clients have
  // taken nothing for longest are returned for the caller to close, their bytes no longer
  // counted.
  std::vector<std::shared_ptr<Admitted>> Hold(const std::shared_ptr<Admitted>& c, size_t n);
  // The client took some of its bytes (`took`), and `freed` of them were let go.
  void Progress(Admitted& c, size_t freed, bool took);
  // The connection closed: what it held is let go.
  void Drop(Admitted& c);
  // A large reply was made (whether or not it is sent).
  void Made(size_t n) {
    if (n >= kLargeReply) large_();
  }

 private:
  // With mu_ held: counts `n` bytes let go; true once that makes a large amount.
  bool LetGo(size_t n);

  std::mutex mu_;  // guards everything below and every connection's reply slot
  const size_t budget_;
  size_t total_ = 0;
  size_t let_go_ = 0;  // since `large_` last ran
  std::list<ReplyHolder> holders_;
  const std::function<void()> large_;
};

}  // namespace web::detail
