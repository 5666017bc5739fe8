#include "web/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <utility>

#include "web/query.hpp"

namespace web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Read sizes: the first bytes of a request, and input read only to be dropped.
constexpr size_t kFirstRead = 1024;
constexpr size_t kDiscardRead = 8192;

std::string SerializeHead(const Response& res, bool keep_alive, bool chunked) {
  std::string out;
  out.reserve(256 + res.body.size());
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

// A session's place among the live connections; guarded by the mutex of Connections.
struct ConnectionSlot {
  bool counted = false;  // one of the live connections
  bool idle = false;     // listed as idle, at idle_at
  std::list<std::weak_ptr<Session>>::iterator idle_at;
};

// The live connections and, longest idle first, those that wait for their next request
// with nothing left to send. Sessions report to it from their strands, the acceptor from
// its own.
class Connections {
 public:
  enum class Room { kFree, kMade, kNone };

  Connections(size_t limit, std::function<void()> wake_acceptor)
      : limit_(limit), wake_acceptor_(std::move(wake_acceptor)) {}

  // Room for a newcomer: free, made by taking out the connection idle longest (handed
  // over in `evicted`, for the caller to close), or none while every connection is busy;
  // the acceptor is then woken once one goes idle or leaves.
  Room Admit(std::shared_ptr<Session>& evicted);
  // A connection just taken in: idle until its first bytes arrive, newcomers in the order
  // they were taken in.
  void Add(const std::shared_ptr<Session>& s);
  void SetIdle(const std::shared_ptr<Session>& s);
  // False when the session has been taken out to make room: it is being closed.
  bool SetBusy(Session& s);
  void Remove(Session& s);

 private:
  std::mutex mu_;  // guards everything below and every session's slot
  const size_t limit_;
  size_t live_ = 0;
  std::list<std::weak_ptr<Session>> idle_;
  bool acceptor_waiting_ = false;
  const std::function<void()> wake_acceptor_;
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
  Session(tcp::socket socket, const Engine& engine, workers::Pool& handlers, Connections& connections,
          const ServerOptions& options)
      : stream_(std::move(socket)), engine_(engine), handlers_(handlers), connections_(connections), options_(options) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = ep.address().to_string();
  }

  void Start() { net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadNext(); }); }
  // Closes a connection that Connections took out to make room.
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
    if (closed_) return;
    queued_bytes_ += data.size();
    if (streaming_ && queued_bytes_ > options_.stream_backlog_limit) {
      Close();
      return;
    }
    queue_.push_back(std::move(data));
    if (!writing_) WriteNext();
  }

 private:
  friend class Connections;
  friend class SessionStream;

  // Reads the next request. Until its first bytes arrive the connection is idle (once
  // nothing is left to send) and may be closed to make room for a newcomer.
  void ReadNext() {
    if (closed_) return;
    if (buffer_.size() > 0) {
      ReadRequest();
      return;
    }
    awaiting_request_ = true;
    if (!writing_) connections_.SetIdle(shared_from_this());
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->buffer_.commit(n);
                              self->awaiting_request_ = false;
                              if (!self->connections_.SetBusy(*self)) return self->Close();
                              if (ec == net::error::eof) return self->EndAfterWrites();
                              if (ec) return self->Close();
                              self->ReadRequest();
                            });
  }

  void ReadRequest() {
    parser_.emplace();
    parser_->body_limit(options_.body_limit);
    parser_->header_limit(64 * 1024);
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
      FinalReply(res);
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
    if (ec == net::error::connection_reset || ec == net::error::operation_aborted) {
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
    if (!handlers_.Submit([self = shared_from_this(), req] { self->Dispatch(req); }).empty()) {
      // No thread for the handler: the client hears so and may ask again.
      Reply(PlainReply(503));
    }
  }

  // Runs on a handler thread.
  void Dispatch(const std::shared_ptr<Request>& req) {
    auto res = std::make_shared<Response>();
    auto self = shared_from_this();
    engine_.Handle(*req, *res, [self]() -> std::shared_ptr<Stream> {
      return std::make_shared<SessionStream>(self, self->stream_.get_executor());
    });
    net::post(stream_.get_executor(), [self, res] { self->Reply(*res); });
  }

  void Reply(const Response& res) {
    if (res.stream) {
      chunked_ = std::static_pointer_cast<SessionStream>(res.stream);
      if (closed_) {
        chunked_->MarkEnded();
        return;
      }
      streaming_ = true;
      QueueWrite(SerializeHead(res, true, true));
      // Whatever the stream's writers sent before this point follows the head.
      for (auto& c : pending_chunks_) QueueWrite(std::move(c));
      pending_chunks_.clear();
      // A streaming client sends nothing more; the read ends when it has gone.
      DiscardInput(std::numeric_limits<size_t>::max());
      return;
    }
    if (!keep_alive_) close_after_write_ = true;
    QueueWrite(SerializeHead(res, keep_alive_, false) + res.body);
    if (!keep_alive_) return;
    // A client that sends requests faster than it reads the replies waits for them to drain.
    if (queued_bytes_ > options_.reply_backlog_limit) {
      read_paused_ = true;
    } else {
      ReadNext();
    }
  }

  // A reply after which the connection closes.
  void FinalReply(const Response& res) {
    close_after_write_ = true;
    QueueWrite(SerializeHead(res, false, false) + res.body);
  }

  // The client has sent all it will; the replies under way still go out.
  void EndAfterWrites() {
    close_after_write_ = true;
    if (!writing_) Linger();
  }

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
    // Send everything queued so far in one write.
    if (queue_.size() == 1) {
      current_ = std::move(queue_.front());
      queue_.pop_front();
    }
    while (!queue_.empty()) {
      current_ += queue_.front();
      queue_.pop_front();
    }
    net::async_write(stream_.socket(), net::buffer(current_),
                     [self = shared_from_this()](beast::error_code ec, size_t n) {
                       self->queued_bytes_ -= std::min(self->queued_bytes_, n);
                       // Sent: a large reply's memory is not kept for the connection's life.
                       std::string().swap(self->current_);
                       if (ec) {
                         self->Close();
                         return;
                       }
                       if (self->read_paused_ && self->queued_bytes_ <= self->options_.reply_backlog_limit) {
                         self->read_paused_ = false;
                         self->ReadNext();
                       }
                       self->WriteNext();
                     });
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
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    queue_.clear();
    pending_chunks_.clear();
    if (chunked_) chunked_->MarkEnded();
  }

  beast::tcp_stream stream_;
  const Engine& engine_;
  workers::Pool& handlers_;
  Connections& connections_;
  const ServerOptions& options_;
  ConnectionSlot slot_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::deque<std::string> queue_;
  std::string current_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool awaiting_request_ = false;  // waiting for the first bytes of the next request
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

Connections::Room Connections::Admit(std::shared_ptr<Session>& evicted) {
  std::lock_guard lock(mu_);
  while (live_ >= limit_ && !idle_.empty()) {
    auto s = idle_.front().lock();
    idle_.pop_front();
    --live_;  // a session already gone without closing counts no more either
    if (!s) continue;
    s->slot_.idle = false;
    s->slot_.counted = false;
    evicted = std::move(s);
    return Room::kMade;
  }
  if (live_ < limit_) return Room::kFree;
  acceptor_waiting_ = true;
  return Room::kNone;
}

void Connections::Add(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mu_);
  s->slot_.counted = true;
  ++live_;
  s->slot_.idle = true;
  s->slot_.idle_at = idle_.insert(idle_.end(), s);
}

void Connections::SetIdle(const std::shared_ptr<Session>& s) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (!s->slot_.counted || s->slot_.idle) return;
    s->slot_.idle = true;
    s->slot_.idle_at = idle_.insert(idle_.end(), s);
    wake = std::exchange(acceptor_waiting_, false);
  }
  if (wake) wake_acceptor_();
}

bool Connections::SetBusy(Session& s) {
  std::lock_guard lock(mu_);
  if (!s.slot_.counted) return false;
  if (s.slot_.idle) {
    idle_.erase(s.slot_.idle_at);
    s.slot_.idle = false;
  }
  return true;
}

void Connections::Remove(Session& s) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (!s.slot_.counted) return;
    s.slot_.counted = false;
    if (s.slot_.idle) {
      idle_.erase(s.slot_.idle_at);
      s.slot_.idle = false;
    }
    --live_;
    wake = std::exchange(acceptor_waiting_, false);
  }
  if (wake) wake_acceptor_();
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
        connections(options.max_connections, [this] { net::post(accept_strand, [this] { AdmitNewcomer(); }); }),
        ioc(static_cast<int>(options.io_threads)),
        keep_running(ioc.get_executor()),
        accept_strand(net::make_strand(ioc)),
        accept_retry(accept_strand),
        handlers({.capacity = 1024,
                  .idle_expiry = std::chrono::seconds(10),
                  .when_full = workers::WhenFull::Queue,
                  .start_thread = options.start_handler_thread}) {}
  const Engine& engine;
  ServerOptions options;
  // Outlives the io_context, whose queued handlers hold sessions that refer to it.
  Connections connections;
  net::io_context ioc;
  // The I/O threads run until Stop, also at times when nothing waits for I/O (every
  // connection busy in a handler and the acceptor waiting for room).
  net::executor_work_guard<net::io_context::executor_type> keep_running;
  // The acceptor's operations, the retry timer and Accept run here.
  net::strand<net::io_context::executor_type> accept_strand;
  std::optional<tcp::acceptor> acceptor;
  net::steady_timer accept_retry;
  // A newcomer taken at the bound, waiting for room.
  std::optional<tcp::socket> newcomer;
  // Handlers may block for seconds (a database lock, a whole exchange with an outside
  // service), so a new thread starts while every one is busy rather than work queueing
  // behind a slow handler; past the bound requests queue.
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
    switch (connections.Admit(idle)) {
      case Connections::Room::kNone:
        return;  // called again once a connection goes idle or leaves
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
    auto session = std::make_shared<Session>(std::move(socket), engine, handlers, connections, options);
    connections.Add(session);
    session->Start();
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
