#include "web/server.hpp"

#include <boost/asio.hpp>
#include <optional>
#include <utility>

#include "platform/memory.hpp"
#include "web/admission.hpp"
#include "web/connection.hpp"
#include "web/listener.hpp"
#include "web/path_turns.hpp"

namespace web {

namespace net = boost::asio;

namespace {

// Free memory left by large replies goes back to the system this long after the first of them.
constexpr auto kReleaseDelay = std::chrono::seconds(1);

}  // namespace

struct Server::Impl {
  Impl(const Engine& e, ServerOptions o)
      : options(std::move(o)),
        connections(options, [this] { listener.Wake(); }),
        replies(options.reply_budget, [this] { net::post(release_strand, [this] { ScheduleRelease(); }); }),
        ioc(static_cast<int>(options.io_threads)),
        keep_running(ioc.get_executor()),
        listener(ioc, connections, shared),
        release_strand(net::make_strand(ioc)),
        release_timer(release_strand),
        turns(options.handlers_per_path),
        handlers({.capacity = options.handler_threads,
                  .idle_expiry = options.handler_idle_time,
                  .when_full = workers::WhenFull::Queue,
                  .start_thread = options.start_handler_thread}),
        shared{e, handlers, turns, connections, replies, options} {}
  ServerOptions options;
  // These two outlive the io_context, whose queued handlers hold connections that refer to them.
  detail::LiveConnections connections;
  detail::ReplyMemory replies;
  net::io_context ioc;
  // The I/O threads run until Stop, also at times when nothing waits for I/O (every
  // connection busy in a handler and the listener waiting for room).
  net::executor_work_guard<net::io_context::executor_type> keep_running;
  detail::Listener listener;
  // Hands free memory back to the system a while after large replies came or went.
  net::strand<net::io_context::executor_type> release_strand;
  net::steady_timer release_timer;
  bool release_due = false;
  // Requests on one path take turns; each runs on a thread of the handler pool.
  detail::PathTurns turns;
  workers::Pool handlers;
  // What every connection refers to; read by the listener once newcomers come.
  detail::ConnectionShared shared;
  std::vector<std::thread> threads;

  // Runs on release_strand. The allocator keeps what large replies took for reuse; once they
  // have come and gone, it goes back to the system (on a handler thread: it takes a while).
  void ScheduleRelease() {
    if (release_due) return;
    release_due = true;
    release_timer.expires_after(kReleaseDelay);
    release_timer.async_wait([this](boost::system::error_code ec) {
      release_due = false;
      if (ec) return;
      if (!handlers.Submit([] { platform::ReleaseFreeMemory(); }).empty()) platform::ReleaseFreeMemory();
    });
  }
};

Server::Server(const Engine& engine, ServerOptions options)
    : impl_(std::make_unique<Impl>(engine, std::move(options))) {}

Server::~Server() { Stop(); }

std::string Server::Listen() {
  std::string error = impl_->listener.Listen(impl_->options.address, impl_->options.port);
  if (error.empty()) port_ = impl_->listener.port();
  return error;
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
