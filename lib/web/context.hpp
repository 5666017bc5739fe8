#pragma once
// The state of one request as it passes the middleware chain and its handler.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http.hpp"

namespace web {

class Context;
using Handler = std::function<void(Context&)>;

class Context {
 public:
  Context(Request& req, Response& res, std::vector<const Handler*> chain)
      : request(req), response(res), chain_(std::move(chain)) {}

  Request& request;
  Response& response;

  // Runs the rest of the chain (middleware calls it around the later steps).
  void Next();
  // Stops the chain: no later step runs.
  void Abort() { index_ = chain_.size(); }

  // Route parameter of a catch-all segment ("/swagger/*any").
  std::string param;

  // Sends `status` on its own; later replies keep it and append their bodies.
  void CommitStatus(int status);
  void Write(int status, std::string_view content_type, std::string_view body);
  void JSON(int status, std::string_view body) { Write(status, "application/json; charset=utf-8", body); }

  // First value of a query key, percent-decoded; nullopt when the key is absent.
  std::optional<std::string> Query(std::string_view key) const;

  // Turns the reply into an open-ended chunked stream (status 200, headers as set so far).
  std::shared_ptr<Stream> StartStream();
  // Set by the server before the chain runs.
  std::function<std::shared_ptr<Stream>()> stream_factory;

  // The address the request came from: first X-Forwarded-For entry, else X-Real-IP,
  // else the connection's peer.
  std::string ClientIP() const;

 private:
  std::vector<const Handler*> chain_;
  size_t index_ = 0;
  bool warned_ = false;
};

}  // namespace web
