#include "web/listener.hpp"

#include <utility>

#include "platform/listen_address.hpp"
#include "text/case.hpp"

namespace web::detail {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

std::string Listener::Listen(const std::string& address_text, uint16_t port) {
  error_code ec;
  // "bind: address already in use", as listen errors are usually worded.
  auto message = [&ec] {
    std::string m = ec.message();
    if (!m.empty()) m[0] = text::LowerAscii(m[0]);
    return m;
  };
  auto address = net::ip::make_address(address_text, ec);
  if (ec) return message();
  tcp::endpoint ep(address, port);
  tcp::acceptor acc(strand_);
  const std::string where = "listen tcp :" + std::to_string(port);
  if (acc.open(ep.protocol(), ec); ec) return where + ": socket: " + message();
  platform::ClaimListenAddress(static_cast<std::uintptr_t>(acc.native_handle()));
  if (acc.bind(ep, ec); ec) return where + ": bind: " + message();
  if (acc.listen(net::socket_base::max_listen_connections, ec); ec) return where + ": listen: " + message();
  port_ = acc.local_endpoint().port();
  acceptor_.emplace(std::move(acc));
  net::post(strand_, [this] { Accept(); });
  return {};
}

void Listener::Wake() {
  net::post(strand_, [this] { AdmitNewcomer(); });
}

// Takes in the next newcomer. At the bound it is held until there is room: only a newcomer
// actually there makes the connection idle longest give way, and while every connection is
// busy the ones after it wait in the listen backlog.
void Listener::Accept() {
  acceptor_->async_accept(net::make_strand(ioc_), [this](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      RetryLater();
      return;
    }
    newcomer_.emplace(std::move(socket));
    AdmitNewcomer();
  });
}

// Serves the newcomer held once there is room for it, made if need be by closing the
// connection idle longest.
void Listener::AdmitNewcomer() {
  if (!newcomer_) return;
  std::shared_ptr<Admitted> idle;
  Clock::duration wait{};
  switch (connections_.Admit(idle, wait)) {
    case LiveConnections::Room::kNone:
      // Called again once a connection goes idle or leaves, or a new one's grace ends.
      if (wait > Clock::duration::zero()) {
        admit_retry_.expires_after(wait);
        admit_retry_.async_wait([this](error_code ec) {
          if (!ec) AdmitNewcomer();
        });
      }
      return;
    case LiveConnections::Room::kMade:
      idle->Evict();
      break;
    case LiveConnections::Room::kFree:
      break;
  }
  ServeConnection(std::move(*newcomer_), shared_);
  newcomer_.reset();
  Accept();
}

// Out of descriptors or memory: the client stays queued, and accepting again at once would
// only fail again in a busy loop. Try again once some may be free.
void Listener::RetryLater() {
  accept_retry_.expires_after(shared_.options.accept_retry_delay);
  accept_retry_.async_wait([this](error_code ec) {
    if (!ec) Accept();
  });
}

}  // namespace web::detail
