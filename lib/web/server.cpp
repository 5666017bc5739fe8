#include "web/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/memory.hpp"
#include "web/query.hpp"

namespace web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Read sizes: the first bytes of a request, and input read only to be dropped.
constexpr size_t kFirstRead = 1024;
constexpr size_t kDiscardRead = 8192;
// Replies this large, made or dropped, leave free memory worth handing back to the system,
// which is done this long after the first of them.
constexpr size_t kLargeReply = 1024 * 1024;
constexpr auto kReleaseDelay = std::chrono::seconds(1);
// Buffers handed to one write.
constexpr size_t kWriteBuffers = 64;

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

// The server's own reply to a request it cannot take: its status as plain text.
Response PlainReply(int status) {
  Response res;
  res.status = status;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.body = std::to_string(status) + ' ' + std::string(StatusText(status));
  return res;
}

class Session;

// A connection waiting for a request (whole or in part) with nothing left to send, and since when.
struct Waiting {
  std::weak_ptr<Session> session;
  Clock::time_point since;
};

// A session's place among the live connections; guarded by the mutex of Connections.
struct ConnectionSlot {
  bool counted = false;  // one of the live connections
  bool fresh = true;     // its first request has not come whole yet
  std::list<Waiting>* waiting = nullptr;  // the list it waits in, if any
  std::list<Waiting>::iterator waiting_at;
  bool streaming = false;  // listed among the event streams
  std::list<std::weak_ptr<Session>>::iterator stream_at;
};

// The live connections; those that wait for a request with nothing left to send, longest
// first; and the event streams, oldest first. Sessions report to it from their strands, the
// acceptor from its own.
class Connections {
 public:
  enum class Room { kFree, kMade, kNone };

  Connections(const ServerOptions& options, std::function<void()> wake_acceptor)
      : limit_(options.max_connections),
        grace_(options.new_connection_grace),
        stream_limit_(options.max_streams),
        wake_acceptor_(std::move(wake_acceptor)) {}

  // Room for a newcomer: free, made by taking out the connection idle longest (handed over
  // in `evicted`, for the caller to close), or none while every connection is busy or new;
  // the acceptor is then woken once one goes idle or leaves, and should ask again after
  // `wait` (when not zero), when the oldest new one's grace has ended.
  Room Admit(std::shared_ptr<Session>& evicted, Clock::duration& wait);
  // A connection just taken in: waiting for its first request, in the order taken in.
  void Add(const std::shared_ptr<Session>& s);
  void SetIdle(const std::shared_ptr<Session>& s);
  // A request has come whole. False when the session has been taken out to make room: it
  // is being closed.
  bool SetBusy(Session& s);
  // The session's reply became an event stream; past the bound, the oldest stream is
  // returned for the caller to close.
  std::shared_ptr<Session> AddStream(const std::shared_ptr<Session>& s);
  void Remove(Session& s);

 private:
  static void Unlist(ConnectionSlot& slot);

  std::mutex mu_;  // guards everything below and every session's slot
  const size_t limit_;
  const Clock::duration grace_;
  const size_t stream_limit_;
  size_t live_ = 0;
  // New connections (first request not yet whole) and connections between requests.
  std::list<Waiting> fresh_, idle_;
  std::list<std::weak_ptr<Session>> streams_;
  bool acceptor_waiting_ = false;
  const std::function<void()> wake_acceptor_;
};

// What one session holds of the replies made and not yet sent.
struct ReplyHolder {
  std::weak_ptr<Session> session;
  size_t held = 0;
};

// A session's place among the holders; guarded by the mutex of ReplyMemory.
struct ReplySlot {
  bool listed = false;
  bool dropped = false;  // closed, or chosen to be
  std::list<ReplyHolder>::iterator at;
};

// The bytes of replies made and not yet sent over all connections, and who holds them:
// those whose client has taken nothing for longest first.
class ReplyMemory {
 public:
  // `large` runs after a large reply was made or large replies were let go, from any thread.
  ReplyMemory(size_t budget, std::function<void()> large) : budget_(budget), large_(std::move(large)) {}

  // `n` more bytes queued for `s`. Past the budget, the other holders whose clients have
  // taken nothing for longest are returned for the caller to close, their bytes no longer
  // counted.
  std::vector<std::shared_ptr<Session>> Hold(const std::shared_ptr<Session>& s, size_t n);
  // The client took some of its bytes (`took`), and `freed` of them were let go.
  void Progress(Session& s, size_t freed, bool took);
  // The session closed: what it held is let go.
  void Drop(Session& s);
  // A large reply was made (whether or not it is sent).
  void Made(size_t n) {
    if (n >= kLargeReply) large_();
  }

 private:
  // With mu_ held: counts `n` bytes let go; true once that makes a large amount.
  bool LetGo(size_t n);

  std::mutex mu_;  // guards everything below and every session's reply slot
  const size_t budget_;
  size_t total_ = 0;
  size_t let_go_ = 0;  // since `large_` last ran
  std::list<ReplyHolder> holders_;
  const std::function<void()> large_;
};

// Requests under way per path and those waiting their turn, in the order they came.
class PathTurns {
 public:
  explicit PathTurns(size_t limit) : limit_(std::max<size_t>(limit, 1)) {}

  // Runs `start` now (its argument false) or, from another thread, once a request on the
  // same path has finished (true). Whatever `start` does, Leave follows once it is done.
  void Enter(const std::string& path, std::function<void(bool waited)> start);
  // A request on `path` has finished, or will not start.
  void Leave(const std::string& path);

 private:
  struct Turns {
    size_t running = 0;
    std::deque<std::function<void(bool)>> waiting;
  };
  std::mutex mu_;  // guards paths_
  const size_t limit_;
  std::unordered_map<std::string, Turns> paths_;  // only paths with a request under way
};

// The stream view of a session whose reply went chunked.
class SessionStream : public Stream, public std::enable_shared_from_this<SessionStream> {
 public:
  SessionStream(std::weak_ptr<Session> session, net::any_io_executor ex) : session_(std::move(session)), ex_(ex) {}
  void Write(std::string data) override;
  bool Ended() const override { return ended_.load(); }
  void OnEnd(std::function<void()> cb) override;
  void MarkEnded();

 private:
  std::weak_ptr<Session> session_;
  net::any_io_executor ex_;
  std::atomic<bool> ended_{false};
  std::mutex mu_;  // guards on_end_
  std::vector<std::function<void()>> on_end_;
};

// One connection. Everything but Dispatch runs on the connection's strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Engine& engine, workers::Pool& handlers, PathTurns& turns, Connections& connections,
          ReplyMemory& replies, const ServerOptions& options)
      : stream_(std::move(socket)),
        engine_(engine),
        handlers_(handlers),
        turns_(turns),
        connections_(connections),
        replies_(replies),
        options_(options) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = ep.address().to_string();
  }

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      // The first request's head is due within the limit of the connection's being taken in.
      self->stream_.expires_after(self->options_.head_timeout);
      self->ReadNext();
    });
  }
  // Closes a connection taken out to make room, or to free reply memory.
  void Evict() { net::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); }); }

  void QueueChunk(std::string chunk) {
    if (closed_) return;
    if (!streaming_) {
      pending_chunks_.push_back(std::move(chunk));
      return;
    }
    QueueWrite(std::move(chunk));
  }

  void QueueWrite(std::string data) {
    if (closed_ || data.empty()) return;
    const size_t n = data.size();
    queued_bytes_ += n;
    if (streaming_ && queued_bytes_ > options_.stream_backlog_limit) {
      Close();
      return;
    }
    queue_.push_back(std::move(data));
    for (auto& holder : replies_.Hold(shared_from_this(), n)) holder->Evict();
    if (!writing_) WriteNext();
  }

 private:
  friend class Connections;
  friend class ReplyMemory;
  friend class SessionStream;

  // Waits for the next request. Until it has come whole the connection is idle (once
  // nothing is left to send) and may be closed to make room for a newcomer.
  void ReadNext() {
    if (closed_) return;
    awaiting_request_ = true;
    if (!writing_) connections_.SetIdle(shared_from_this());
    if (buffer_.size() > 0) {
      if (!fresh_) stream_.expires_after(options_.head_timeout);
      ReadHead();
      return;
    }
    // Between requests there is no time limit; a request's head is due once it begins.
    if (!fresh_) stream_.expires_never();
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->buffer_.commit(n);
                              if (self->closed_) return;
                              if (ec == net::error::eof) {
                                self->awaiting_request_ = false;
                                if (!self->connections_.SetBusy(*self)) return self->Close();
                                return self->EndAfterWrites();
                              }
                              if (ec) return self->Close();
                              if (!self->fresh_) self->stream_.expires_after(self->options_.head_timeout);
                              self->ReadHead();
                            });
  }

  void ReadHead() {
    parser_.emplace();
    parser_->body_limit(options_.body_limit);
    parser_->header_limit(64 * 1024);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(beast::error_code ec) {
    if (closed_) return;
    awaiting_request_ = false;
    if (!connections_.SetBusy(*this)) return Close();
    fresh_ = false;
    stream_.expires_never();  // the body has no time limit
    if (ec || parser_->is_done()) return OnRead(ec);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (closed_) return;
    if (ec == http::error::body_limit) {
      Response res;
      res.status = 413;
      res.SetHeader("Content-Type", options_.too_large_content_type);
      res.body = options_.too_large_body;
      FinalReply(std::move(res));
      return;
    }
    if (ec == http::error::header_limit) {
      FinalReply(PlainReply(431));
      return;
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == net::error::eof) {
      EndAfterWrites();
      return;
    }
    // A head not whole in time: the stream has closed the socket already.
    if (ec == net::error::connection_reset || ec == net::error::operation_aborted || ec == beast::error::timeout) {
      Close();
      return;
    }
    if (ec) {
      FinalReply(PlainReply(400));
      return;
    }
    auto msg = parser_->release();
    keep_alive_ = msg.keep_alive();
    auto req = std::make_shared<Request>();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    std::string_view target = req->target;
    size_t q = target.find('?');
    std::string_view raw_path = target.substr(0, q);
    if (q != std::string_view::npos) req->query = std::string(target.substr(q + 1));
    if (raw_path.rfind("http://", 0) == 0 || raw_path.rfind("https://", 0) == 0) {
      size_t slash = raw_path.find('/', raw_path.find("://") + 3);
      raw_path = slash == std::string_view::npos ? std::string_view("/") : raw_path.substr(slash);
    }
    auto path = PercentDecode(raw_path, /*plus_is_space=*/false);
    if (!path) {
      FinalReply(PlainReply(400));
      return;
    }
    req->path = std::move(*path);
    for (const auto& f : msg) req->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req->body = std::move(msg.body());
    req->peer = peer_;
    turns_.Enter(req->path, [self = shared_from_this(), req](bool waited) {
      if (!waited) return self->StartHandler(req, false);
      net::post(self->stream_.get_executor(), [self, req] { self->StartHandler(req, true); });
    });
  }

  // Hands the request to a handler thread. One that had to wait its turn is dropped if its
  // client has gone meanwhile (closed its side, as a client that half-closes after its
  // request also does, or reset the connection): it would be made for nobody.
  void StartHandler(const std::shared_ptr<Request>& req, bool waited) {
    if (closed_ || (waited && ClientLeft())) {
      Close();
      turns_.Leave(req->path);
      return;
    }
    if (handlers_.Submit([self = shared_from_this(), req] { self->Dispatch(req); }).empty()) return;
    turns_.Leave(req->path);
    // No thread for the handler: the client hears so and may ask again.
    Reply(PlainReply(503));
  }

  // Whether the client has closed its side or reset the connection; reads nothing.
  bool ClientLeft() {
    beast::error_code ec;
    stream_.socket().non_blocking(true, ec);
    char c;
    stream_.socket().receive(net::buffer(&c, 1), tcp::socket::message_peek, ec);
    return ec == net::error::eof || (ec && ec != net::error::would_block && ec != net::error::try_again);
  }

  // Runs on a handler thread.
  void Dispatch(const std::shared_ptr<Request>& req) {
    auto res = std::make_shared<Response>();
    auto self = shared_from_this();
    engine_.Handle(*req, *res, [self]() -> std::shared_ptr<Stream> {
      return std::make_shared<SessionStream>(self, self->stream_.get_executor());
    });
    turns_.Leave(req->path);
    net::post(stream_.get_executor(), [self, res] { self->Reply(std::move(*res)); });
  }

  void Reply(Response res) {
    if (res.stream) {
      chunked_ = std::static_pointer_cast<SessionStream>(res.stream);
      if (closed_) {
        chunked_->MarkEnded();
        return;
      }
      streaming_ = true;
      if (auto oldest = connections_.AddStream(shared_from_this())) oldest->Evict();
      QueueWrite(SerializeHead(res, true, true));
      // Whatever the stream's writers sent before this point follows the head.
      for (auto& c : pending_chunks_) QueueWrite(std::move(c));
      pending_chunks_.clear();
      // A streaming client sends nothing more; the read ends when it has gone.
      DiscardInput(std::numeric_limits<size_t>::max());
      return;
    }
    replies_.Made(res.body.size());
    if (!keep_alive_) close_after_write_ = true;
    QueueWrite(SerializeHead(res, keep_alive_, false));
    QueueWrite(std::move(res.body));
    if (!keep_alive_) return;
    // A client that sends requests faster than it reads the replies waits for them to drain.
    if (queued_bytes_ > options_.reply_backlog_limit) {
      read_paused_ = true;
    } else {
      ReadNext();
    }
  }

  // A reply after which the connection closes.
  void FinalReply(Response res) {
    close_after_write_ = true;
    QueueWrite(SerializeHead(res, false, false));
    QueueWrite(std::move(res.body));
  }

  // The client has sent all it will; the replies under way still go out.
  void EndAfterWrites() {
    close_after_write_ = true;
    if (!writing_) Linger();
  }

  // Sends what is queued, as much as the socket takes at a time, so that what a client takes
  // is seen as it goes and each reply's memory is let go once it is sent.
  void WriteNext() {
    if (queue_.empty()) {
      writing_ = false;
      if (close_after_write_) {
        Linger();
      } else if (awaiting_request_) {
        connections_.SetIdle(shared_from_this());
      }
      return;
    }
    writing_ = true;
    buffers_.clear();
    for (size_t i = 0; i < queue_.size() && buffers_.size() < kWriteBuffers; ++i) {
      const size_t skip = i == 0 ? sent_of_front_ : 0;
      buffers_.emplace_back(queue_[i].data() + skip, queue_[i].size() - skip);
    }
    stream_.socket().async_write_some(
        buffers_, [self = shared_from_this()](beast::error_code ec, size_t n) { self->OnWritten(ec, n); });
  }

  void OnWritten(beast::error_code ec, size_t n) {
    queued_bytes_ -= std::min(queued_bytes_, n);
    size_t freed = 0;
    for (size_t left = n; left > 0 && !queue_.empty();) {
      const size_t rest = queue_.front().size() - sent_of_front_;
      if (left < rest) {
        sent_of_front_ += left;
        break;
      }
      left -= rest;
      freed += queue_.front().size();
      queue_.pop_front();
      sent_of_front_ = 0;
    }
    if (closed_ || ec) {
      writing_ = false;
      Close();  // a no-op when closed already
      queue_.clear();
      return;
    }
    replies_.Progress(*this, freed, n > 0);
    if (read_paused_ && queued_bytes_ <= options_.reply_backlog_limit) {
      read_paused_ = false;
      ReadNext();
    }
    WriteNext();
  }

  // The last reply has gone out. Closing now, with bytes from the client still unread or
  // on their way, would reset the connection and the client could lose the reply; so stop
  // sending, and read and drop what still comes until the client closes, within bounds.
  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
      Close();
      return;
    }
    stream_.expires_after(options_.linger_time);
    DiscardInput(options_.linger_bytes);
  }

  // Reads and drops input until the client closes, `budget` bytes have come or the
  // stream's time limit passes; then closes.
  void DiscardInput(size_t budget) {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(kDiscardRead),
                            [self = shared_from_this(), budget](beast::error_code ec, size_t n) {
                              if (ec || n >= budget) {
                                self->Close();
                                return;
                              }
                              self->DiscardInput(budget - n);
                            });
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    connections_.Remove(*this);
    replies_.Drop(*this);
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    // A write under way still refers to the queue; it ends with an error and clears it.
    if (!writing_) queue_.clear();
    pending_chunks_.clear();
    if (chunked_) chunked_->MarkEnded();
  }

  beast::tcp_stream stream_;
  const Engine& engine_;
  workers::Pool& handlers_;
  PathTurns& turns_;
  Connections& connections_;
  ReplyMemory& replies_;
  const ServerOptions& options_;
  ConnectionSlot slot_;
  ReplySlot reply_slot_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // What is to be sent, in order; the front is under way, sent_of_front_ of it sent.
  std::deque<std::string> queue_;
  size_t sent_of_front_ = 0;
  std::vector<net::const_buffer> buffers_;  // the write under way
  size_t queued_bytes_ = 0;                 // not yet sent
  bool writing_ = false;
  bool fresh_ = true;              // no request has come whole yet
  bool awaiting_request_ = false;  // waiting for the next request to come whole
  bool read_paused_ = false;       // the next request waits for the replies to drain
  bool keep_alive_ = true;
  bool close_after_write_ = false;
  bool closed_ = false;
  // Set once the reply went chunked; chunks written before its head is queued wait in
  // pending_chunks_.
  std::shared_ptr<SessionStream> chunked_;
  bool streaming_ = false;
  std::vector<std::string> pending_chunks_;
};

Connections::Room Connections::Admit(std::shared_ptr<Session>& evicted, Clock::duration& wait) {
  std::lock_guard lock(mu_);
  const auto now = Clock::now();
  wait = Clock::duration::zero();
  while (live_ >= limit_) {
    // Idle longest: between requests, or new and past the grace.
    const bool idle_ready = !idle_.empty();
    const bool fresh_ready = !fresh_.empty() && now - fresh_.front().since >= grace_;
    if (!idle_ready && !fresh_ready) break;
    auto& from = !fresh_ready || (idle_ready && idle_.front().since <= fresh_.front().since) ? idle_ : fresh_;
    auto s = from.front().session.lock();
    from.pop_front();
    --live_;  // a session already gone without closing counts no more either
    if (!s) continue;
    s->slot_.waiting = nullptr;
    s->slot_.counted = false;
    evicted = std::move(s);
    return Room::kMade;
  }
  if (live_ < limit_) return Room::kFree;
  acceptor_waiting_ = true;
  if (!fresh_.empty()) wait = fresh_.front().since + grace_ - now;
  return Room::kNone;
}

void Connections::Add(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mu_);
  s->slot_.counted = true;
  ++live_;
  s->slot_.waiting = &fresh_;
  s->slot_.waiting_at = fresh_.insert(fresh_.end(), {s, Clock::now()});
}

void Connections::SetIdle(const std::shared_ptr<Session>& s) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (!s->slot_.counted || s->slot_.waiting) return;
    s->slot_.waiting = &idle_;
    s->slot_.waiting_at = idle_.insert(idle_.end(), {s, Clock::now()});
    wake = std::exchange(acceptor_waiting_, false);
  }
  if (wake) wake_acceptor_();
}

void Connections::Unlist(ConnectionSlot& slot) {
  if (!slot.waiting) return;
  slot.waiting->erase(slot.waiting_at);
  slot.waiting = nullptr;
}

bool Connections::SetBusy(Session& s) {
  std::lock_guard lock(mu_);
  if (!s.slot_.counted) return false;
  Unlist(s.slot_);
  s.slot_.fresh = false;
  return true;
}

std::shared_ptr<Session> Connections::AddStream(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mu_);
  if (!s->slot_.counted) return nullptr;  // being closed
  s->slot_.streaming = true;
  s->slot_.stream_at = streams_.insert(streams_.end(), s);
  while (streams_.size() > stream_limit_) {
    auto oldest = streams_.front().lock();
    streams_.pop_front();
    if (!oldest) continue;
    oldest->slot_.streaming = false;
    return oldest;
  }
  return nullptr;
}

void Connections::Remove(Session& s) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (!s.slot_.counted) return;
    s.slot_.counted = false;
    Unlist(s.slot_);
    if (s.slot_.streaming) {
      streams_.erase(s.slot_.stream_at);
      s.slot_.streaming = false;
    }
    --live_;
    wake = std::exchange(acceptor_waiting_, false);
  }
  if (wake) wake_acceptor_();
}

std::vector<std::shared_ptr<Session>> ReplyMemory::Hold(const std::shared_ptr<Session>& s, size_t n) {
  std::vector<std::shared_ptr<Session>> chosen;
  std::lock_guard lock(mu_);
  auto& slot = s->reply_slot_;
  if (slot.dropped) return chosen;
  if (!slot.listed) {
    // A holder is last in line from the moment it begins to hold.
    slot.at = holders_.insert(holders_.end(), {s, 0});
    slot.listed = true;
  }
  slot.at->held += n;
  total_ += n;
  for (auto it = holders_.begin(); total_ > budget_ && it != holders_.end();) {
    if (it == slot.at) {
      ++it;
      continue;
    }
    total_ -= it->held;
    if (auto other = it->session.lock()) {
      other->reply_slot_.listed = false;
      other->reply_slot_.dropped = true;
      chosen.push_back(std::move(other));
    }
    it = holders_.erase(it);
  }
  return chosen;
}

void PathTurns::Enter(const std::string& path, std::function<void(bool)> start) {
  {
    std::lock_guard lock(mu_);
    auto& turns = paths_[path];
    if (turns.running >= limit_) {
      turns.waiting.push_back(std::move(start));
      return;
    }
    ++turns.running;
  }
  start(false);
}

void PathTurns::Leave(const std::string& path) {
  std::function<void(bool)> next;
  {
    std::lock_guard lock(mu_);
    auto it = paths_.find(path);
    if (it == paths_.end()) return;
    auto& turns = it->second;
    if (turns.waiting.empty()) {
      if (--turns.running == 0) paths_.erase(it);
      return;
    }
    next = std::move(turns.waiting.front());
    turns.waiting.pop_front();
  }
  next(true);
}

bool ReplyMemory::LetGo(size_t n) {
  let_go_ += n;
  if (let_go_ < kLargeReply) return false;
  let_go_ = 0;
  return true;
}

void ReplyMemory::Progress(Session& s, size_t freed, bool took) {
  bool large = false;
  {
    std::lock_guard lock(mu_);
    auto& slot = s.reply_slot_;
    if (!slot.listed) return;
    freed = std::min(freed, slot.at->held);
    slot.at->held -= freed;
    total_ -= freed;
    large = LetGo(freed);
    if (slot.at->held == 0) {
      holders_.erase(slot.at);
      slot.listed = false;
    } else if (took) {
      holders_.splice(holders_.end(), holders_, slot.at);
    }
  }
  if (large) large_();
}

void ReplyMemory::Drop(Session& s) {
  bool large = false;
  {
    std::lock_guard lock(mu_);
    auto& slot = s.reply_slot_;
    slot.dropped = true;
    if (slot.listed) {
      total_ -= slot.at->held;
      large = LetGo(slot.at->held);
      holders_.erase(slot.at);
      slot.listed = false;
    }
  }
  if (large) large_();
}

void SessionStream::Write(std::string data) {
  if (ended_) return;
  std::string chunk;
  char size[20];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  chunk.reserve(n + data.size() + 2);
  chunk.append(size, n).append(data).append("\r\n");
  net::post(ex_, [weak = session_, chunk = std::move(chunk)]() mutable {
    if (auto s = weak.lock()) s->QueueChunk(std::move(chunk));
  });
}

void SessionStream::OnEnd(std::function<void()> cb) {
  {
    std::lock_guard lock(mu_);
    if (!ended_) {
      on_end_.push_back(std::move(cb));
      return;
    }
  }
  cb();
}

void SessionStream::MarkEnded() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    if (ended_.exchange(true)) return;
    callbacks.swap(on_end_);
  }
  for (auto& cb : callbacks) cb();
}

}  // namespace

namespace {

// A restarted server can listen again at once, while its old connections linger in
// TIME_WAIT; nobody else may listen on the same port meanwhile. Windows' SO_REUSEADDR would
// let a second process take the port over, so there the port is claimed exclusively instead
// (which does not stop a restart).
void PrepareListener(tcp::acceptor& acc) {
  beast::error_code ec;
#ifdef _WIN32
  using exclusive_address_use = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acc.set_option(exclusive_address_use(true), ec);
#else
  acc.set_option(net::socket_base::reuse_address(true), ec);
#endif
}

}  // namespace

struct Server::Impl {
  Impl(const Engine& e, ServerOptions o)
      : engine(e),
        options(std::move(o)),
        connections(options, [this] { net::post(accept_strand, [this] { AdmitNewcomer(); }); }),
        replies(options.reply_budget, [this] { net::post(release_strand, [this] { ScheduleRelease(); }); }),
        ioc(static_cast<int>(options.io_threads)),
        keep_running(ioc.get_executor()),
        accept_strand(net::make_strand(ioc)),
        accept_retry(accept_strand),
        admit_retry(accept_strand),
        release_strand(net::make_strand(ioc)),
        release_timer(release_strand),
        turns(options.handlers_per_path),
        handlers({.capacity = 1024,
                  .idle_expiry = std::chrono::seconds(10),
                  .when_full = workers::WhenFull::Queue,
                  .start_thread = options.start_handler_thread}) {}
  const Engine& engine;
  ServerOptions options;
  // These two outlive the io_context, whose queued handlers hold sessions that refer to them.
  Connections connections;
  ReplyMemory replies;
  net::io_context ioc;
  // The I/O threads run until Stop, also at times when nothing waits for I/O (every
  // connection busy in a handler and the acceptor waiting for room).
  net::executor_work_guard<net::io_context::executor_type> keep_running;
  // The acceptor's operations, the retry timer and Accept run here.
  net::strand<net::io_context::executor_type> accept_strand;
  std::optional<tcp::acceptor> acceptor;
  net::steady_timer accept_retry;
  // Asks for room again once the newest connections' grace has ended.
  net::steady_timer admit_retry;
  // Hands free memory back to the system a while after large replies came or went.
  net::strand<net::io_context::executor_type> release_strand;
  net::steady_timer release_timer;
  bool release_due = false;
  // A newcomer taken at the bound, waiting for room.
  std::optional<tcp::socket> newcomer;
  // Handlers may block for seconds (a database lock, a whole exchange with an outside
  // service), so a new thread starts while every one is busy rather than work queueing
  // behind a slow handler; past the bound requests queue.
  PathTurns turns;
  workers::Pool handlers;
  std::vector<std::thread> threads;

  // Takes in the next newcomer. At the bound it is held until there is room: only a newcomer
  // actually there makes the connection idle longest give way, and while every connection is
  // busy the ones after it wait in the listen backlog.
  void Accept() {
    acceptor->async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (ec) {
        RetryLater();
        return;
      }
      newcomer.emplace(std::move(socket));
      AdmitNewcomer();
    });
  }

  // Serves the newcomer held once there is room for it, made if need be by closing the
  // connection idle longest.
  void AdmitNewcomer() {
    if (!newcomer) return;
    std::shared_ptr<Session> idle;
    Clock::duration wait{};
    switch (connections.Admit(idle, wait)) {
      case Connections::Room::kNone:
        // Called again once a connection goes idle or leaves, or a new one's grace ends.
        if (wait > Clock::duration::zero()) {
          admit_retry.expires_after(wait);
          admit_retry.async_wait([this](beast::error_code ec) {
            if (!ec) AdmitNewcomer();
          });
        }
        return;
      case Connections::Room::kMade:
        idle->Evict();
        break;
      case Connections::Room::kFree:
        break;
    }
    Serve(std::move(*newcomer));
    newcomer.reset();
    Accept();
  }

  void Serve(tcp::socket socket) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<Session>(std::move(socket), engine, handlers, turns, connections, replies, options);
    connections.Add(session);
    session->Start();
  }

  // Runs on release_strand. The allocator keeps what large replies took for reuse; once they
  // have come and gone, it goes back to the system (on a handler thread: it takes a while).
  void ScheduleRelease() {
    if (release_due) return;
    release_due = true;
    release_timer.expires_after(kReleaseDelay);
    release_timer.async_wait([this](beast::error_code ec) {
      release_due = false;
      if (ec) return;
      if (!handlers.Submit([] { platform::ReleaseFreeMemory(); }).empty()) platform::ReleaseFreeMemory();
    });
  }

  // Out of descriptors or memory: the client stays queued, and accepting again at once
  // would only fail again in a busy loop. Try again once some may be free.
  void RetryLater() {
    accept_retry.expires_after(std::chrono::milliseconds(50));
    accept_retry.async_wait([this](beast::error_code ec) {
      if (!ec) Accept();
    });
  }
};

Server::Server(const Engine& engine, ServerOptions options) : impl_(std::make_unique<Impl>(engine, std::move(options))) {}

Server::~Server() { Stop(); }

std::string Server::Listen() {
  beast::error_code ec;
  // "bind: address already in use", as listen errors are usually worded.
  auto message = [&ec] {
    std::string m = ec.message();
    if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
    return m;
  };
  auto address = net::ip::make_address(impl_->options.address, ec);
  if (ec) return message();
  tcp::endpoint ep(address, impl_->options.port);
  tcp::acceptor acc(impl_->accept_strand);
  const std::string where = "listen tcp :" + std::to_string(impl_->options.port);
  if (acc.open(ep.protocol(), ec); ec) return where + ": socket: " + message();
  PrepareListener(acc);
  if (acc.bind(ep, ec); ec) return where + ": bind: " + message();
  if (acc.listen(net::socket_base::max_listen_connections, ec); ec) return where + ": listen: " + message();
  port_ = acc.local_endpoint().port();
  impl_->acceptor.emplace(std::move(acc));
  net::post(impl_->accept_strand, [impl = impl_.get()] { impl->Accept(); });
  return {};
}

void Server::Run() {
  for (size_t i = 1; i < impl_->options.io_threads; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
}

void Server::Start() {
  for (size_t i = 0; i < impl_->options.io_threads; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
}

void Server::Stop() {
  if (!impl_) return;
  impl_->ioc.stop();
  for (auto& t : impl_->threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  impl_->threads.clear();
}

}  // namespace web
