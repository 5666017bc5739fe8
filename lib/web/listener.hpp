#pragma once
// The listener: takes newcomers in as long as there is room for them, made if need be by
// closing the connection idle longest, and holds one back while every connection is busy.
// Used by the server only.
#include <boost/asio.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "web/admission.hpp"
#include "web/connection.hpp"

namespace web::detail {

class Listener {
 public:
  // `shared` is only read once newcomers are taken in.
  Listener(boost::asio::io_context& ioc, LiveConnections& connections, const ConnectionShared& shared)
      : ioc_(ioc),
        connections_(connections),
        shared_(shared),
        strand_(boost::asio::make_strand(ioc)),
        accept_retry_(strand_),
        admit_retry_(strand_) {}

  // Binds and listens, and takes newcomers in from then on; returns the error text, empty on
  // success.
  std::string Listen(const std::string& address, uint16_t port);
  uint16_t port() const { return port_; }
  // A connection has gone idle or left: a newcomer held back may now be taken in. Callable
  // from any thread.
  void Wake();

 private:
  void Accept();
  void AdmitNewcomer();
  void RetryLater();

  boost::asio::io_context& ioc_;
  LiveConnections& connections_;
  const ConnectionShared& shared_;
  uint16_t port_ = 0;
  // The acceptor's operations, the retry timers and Accept run here.
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  boost::asio::steady_timer accept_retry_;
  // Asks for room again once the newest connections' grace has ended.
  boost::asio::steady_timer admit_retry_;
  // A newcomer taken at the bound, waiting for room.
  std::optional<boost::asio::ip::tcp::socket> newcomer_;
};

}  // namespace web::detail
