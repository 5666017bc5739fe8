#include "web/connection.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "web/wire.hpp"

namespace web::detail {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

class Connection;

// The stream view of a connection whose reply went chunked.
class ConnectionStream : public Stream, public std::enable_shared_from_this<ConnectionStream> {
 public:
  ConnectionStream(std::weak_ptr<Connection> connection, net::any_io_executor ex)
      : connection_(std::move(connection)), ex_(ex) {}
  void Write(std::string data) override;
  bool Ended() const override { return ended_.load(); }
  void OnEnd(std::function<void()> cb) override;
  void MarkEnded();

 private:
  std::weak_ptr<Connection> connection_;
  net::any_io_executor ex_;
  std::atomic<bool> ended_{false};
  std::mutex mu_;  // guards on_end_
  std::vector<std::function<void()>> on_end_;
};

// One connection. Everything but Dispatch runs on the connection's strand.
class Connection : public Admitted, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const ConnectionShared& shared)
      : stream_(std::move(socket)), shared_(shared) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = ep.address().to_string();
  }

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      // The first request's head is due within the limit of the connection's being taken in.
      self->stream_.expires_after(self->shared_.options.head_timeout);
      self->ReadNext();
    });
  }
  // Closes a connection taken out to make room, or to free reply memory.
  void Evict() override {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

  void QueueChunk(std::string chunk) {
    if (state_ == State::kClosed) return;
    if (state_ != State::kStreaming) {
      pending_chunks_.push_back(std::move(chunk));
      return;
    }
    QueueWrite(std::move(chunk));
  }

  void QueueWrite(std::string data) {
    if (state_ == State::kClosed || data.empty()) return;
    const size_t n = data.size();
    queued_bytes_ += n;
    if (state_ == State::kStreaming && queued_bytes_ > shared_.options.stream_backlog_limit) {
      Close();
      return;
    }
    queue_.push_back(std::move(data));
    for (auto& holder : shared_.replies.Hold(shared_from_this(), n)) holder->Evict();
    if (!writing_) WriteNext();
  }

 private:
  friend class ConnectionStream;

  // Where the connection is in its life, as its reading side sees it. The writing side runs
  // beside it: `writing_` is set while a write is under way, in any state but kClosed.
  enum class State {
    kAwaitingFirstRequest,  // taken in; its first request has not come whole (the head is due in time)
    kAwaitingRequest,       // a later request has not come whole (no time limit until it begins)
    kRequestUnderWay,       // a request's head has come: its body is read, then its reply made
    kReadPaused,            // the next request waits for the replies to drain
    kStreaming,             // the reply is an event stream: input is read only to be dropped
    kFinishing,             // the last reply is queued: once it is sent the connection lingers, then closes
    kClosed,
  };

  bool AwaitingRequest() const { return state_ == State::kAwaitingFirstRequest || state_ == State::kAwaitingRequest; }

  // Waits for the next request. Until it has come whole the connection is idle (once
  // nothing is left to send) and may be closed to make room for a newcomer.
  void ReadNext() {
    if (state_ == State::kClosed) return;
    if (state_ != State::kAwaitingFirstRequest) state_ = State::kAwaitingRequest;
    const bool first = state_ == State::kAwaitingFirstRequest;
    if (!writing_) shared_.connections.SetIdle(shared_from_this());
    if (buffer_.size() > 0) {
      if (!first) stream_.expires_after(shared_.options.head_timeout);
      ReadHead();
      return;
    }
    // Between requests there is no time limit; a request's head is due once it begins.
    if (!first) stream_.expires_never();
    stream_.async_read_some(buffer_.prepare(kFirstRead), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->buffer_.commit(n);
      if (self->state_ == State::kClosed) return;
      if (ec == net::error::eof) {
        self->state_ = State::kRequestUnderWay;
        if (!self->shared_.connections.SetBusy(*self)) return self->Close();
        return self->EndAfterWrites();
      }
      if (ec) return self->Close();
      if (self->state_ != State::kAwaitingFirstRequest) self->stream_.expires_after(self->shared_.options.head_timeout);
      self->ReadHead();
    });
  }

  void ReadHead() {
    parser_.emplace();
    parser_->body_limit(shared_.options.body_limit);
    parser_->header_limit(static_cast<std::uint32_t>(shared_.options.head_limit));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(beast::error_code ec) {
    if (state_ == State::kClosed) return;
    state_ = State::kRequestUnderWay;
    if (!shared_.connections.SetBusy(*this)) return Close();
    stream_.expires_never();  // the body has no time limit
    if (ec || parser_->is_done()) return OnRead(ec);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (state_ == State::kClosed) return;
    if (ec == http::error::body_limit) {
      Response res;
      res.status = 413;
      res.SetHeader("Content-Type", shared_.options.too_large_content_type);
      res.body = shared_.options.too_large_body;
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
    if (!TakeTarget(msg.target(), *req)) {
      FinalReply(PlainReply(400));
      return;
    }
    for (const auto& f : msg) req->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req->body = std::move(msg.body());
    req->peer = peer_;
    shared_.turns.Enter(req->path, [self = shared_from_this(), req](bool waited) {
      if (!waited) return self->StartHandler(req, false);
      net::post(self->stream_.get_executor(), [self, req] { self->StartHandler(req, true); });
    });
  }

  // Hands the request to a handler thread. One that had to wait its turn is dropped if its
  // client has gone meanwhile (closed its side, as a client that half-closes after its
  // request also does, or reset the connection): it would be made for nobody.
  void StartHandler(const std::shared_ptr<Request>& req, bool waited) {
    if (state_ == State::kClosed || (waited && ClientLeft())) {
      Close();
      shared_.turns.Leave(req->path);
      return;
    }
    if (shared_.handlers.Submit([self = shared_from_this(), req] { self->Dispatch(req); }).empty()) return;
    shared_.turns.Leave(req->path);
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
    shared_.engine.Handle(*req, *res, [self]() -> std::shared_ptr<Stream> {
      return std::make_shared<ConnectionStream>(self, self->stream_.get_executor());
    });
    shared_.turns.Leave(req->path);
    net::post(stream_.get_executor(), [self, res] { self->Reply(std::move(*res)); });
  }

  void Reply(Response res) {
    if (res.stream) {
      chunked_ = std::static_pointer_cast<ConnectionStream>(res.stream);
      if (state_ == State::kClosed) {
        chunked_->MarkEnded();
        return;
      }
      state_ = State::kStreaming;
      if (auto oldest = shared_.connections.AddStream(shared_from_this())) oldest->Evict();
      QueueWrite(SerializeHead(res, true, true));
      // Whatever the stream's writers sent before this point follows the head. It is taken out
      // of pending_chunks_ first: a write past the backlog bound closes the connection, which
      // clears that list.
      auto pending = std::exchange(pending_chunks_, {});
      for (auto& c : pending) QueueWrite(std::move(c));
      // A streaming client sends nothing more; the read ends when it has gone.
      DiscardInput(std::numeric_limits<size_t>::max());
      return;
    }
    shared_.replies.Made(res.body.size());
    if (state_ == State::kClosed) return;  // nothing of it goes out
    if (!keep_alive_) state_ = State::kFinishing;
    QueueWrite(SerializeHead(res, keep_alive_, false));
    QueueWrite(std::move(res.body));
    if (!keep_alive_) return;
    // A client that sends requests faster than it reads the replies waits for them to drain.
    if (queued_bytes_ > shared_.options.reply_backlog_limit) {
      state_ = State::kReadPaused;
    } else {
      ReadNext();
    }
  }

  // A reply after which the connection closes.
  void FinalReply(Response res) {
    state_ = State::kFinishing;
    QueueWrite(SerializeHead(res, false, false));
    QueueWrite(std::move(res.body));
  }

  // The client has sent all it will; the replies under way still go out.
  void EndAfterWrites() {
    state_ = State::kFinishing;
    if (!writing_) Linger();
  }

  // Sends what is queued, as much as the socket takes at a time, so that what a client takes
  // is seen as it goes and each reply's memory is let go once it is sent.
  void WriteNext() {
    if (queue_.empty()) {
      writing_ = false;
      if (state_ == State::kFinishing) {
        Linger();
      } else if (AwaitingRequest()) {
        shared_.connections.SetIdle(shared_from_this());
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
    if (state_ == State::kClosed || ec) {
      writing_ = false;
      Close();  // a no-op when closed already
      queue_.clear();
      return;
    }
    shared_.replies.Progress(*this, freed, n > 0);
    if (state_ == State::kReadPaused && queued_bytes_ <= shared_.options.reply_backlog_limit) ReadNext();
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
    stream_.expires_after(shared_.options.linger_time);
    DiscardInput(shared_.options.linger_bytes);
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
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    shared_.connections.Remove(*this);
    shared_.replies.Drop(*this);
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    // A write under way still refers to the queue; it ends with an error and clears it.
    if (!writing_) queue_.clear();
    pending_chunks_.clear();
    if (chunked_) chunked_->MarkEnded();
  }

  beast::tcp_stream stream_;
  const ConnectionShared shared_;  // references only: cheap to hold by value
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // What is to be sent, in order; the front is under way, sent_of_front_ of it sent.
  std::deque<std::string> queue_;
  size_t sent_of_front_ = 0;
  std::vector<net::const_buffer> buffers_;  // the write under way
  size_t queued_bytes_ = 0;                 // not yet sent
  State state_ = State::kAwaitingFirstRequest;
  // Flags beside the state: a write under way is the writing side's own (it goes on while
  // the reading side moves from state to state), and keep-alive is what the request being
  // answered asked for.
  bool writing_ = false;
  bool keep_alive_ = true;
  // Set once the reply went chunked; chunks written before its head is queued wait in
  // pending_chunks_.
  std::shared_ptr<ConnectionStream> chunked_;
  std::vector<std::string> pending_chunks_;
};

void ConnectionStream::Write(std::string data) {
  if (ended_) return;
  net::post(ex_, [weak = connection_, chunk = FrameChunk(data)]() mutable {
    if (auto c = weak.lock()) c->QueueChunk(std::move(chunk));
  });
}

void ConnectionStream::OnEnd(std::function<void()> cb) {
  {
    std::lock_guard lock(mu_);
    if (!ended_) {
      on_end_.push_back(std::move(cb));
      return;
    }
  }
  cb();
}

void ConnectionStream::MarkEnded() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    if (ended_.exchange(true)) return;
    callbacks.swap(on_end_);
  }
  for (auto& cb : callbacks) cb();
}

}  // namespace

void ServeConnection(tcp::socket socket, const ConnectionShared& shared) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto connection = std::make_shared<Connection>(std::move(socket), shared);
  shared.connections.Add(connection);
  connection->Start();
}

}  // namespace web::detail
