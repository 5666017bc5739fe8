#pragma once
// Routes and the middleware chain. Every request passes the global middleware in the
// order it was added, then its route's handler, or the not-found reply when no route
// matches. A path that misses a route only by a trailing slash is redirected before any
// middleware runs.
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "web/context.hpp"
#include "web/route_doc.hpp"

namespace web {

class Engine;

class Group {
 public:
  Group(Engine& engine, std::string prefix) : engine_(engine), prefix_(std::move(prefix)) {}
  Group Sub(std::string_view path) const { return Group(engine_, prefix_ + std::string(path)); }
  void GET(std::string_view path, Handler h, std::string_view name = "", RouteDoc doc = {});
  void POST(std::string_view path, Handler h, std::string_view name = "", RouteDoc doc = {});

 private:
  Engine& engine_;
  std::string prefix_;
};

// A registered route as the route table lists it.
struct RouteInfo {
  std::string method;
  std::string path;  // as registered, "/*name" included
  std::string name;  // the handler's name, may be empty
  RouteDoc doc;
};

class Engine {
 public:
  // Route lines and warnings go to `console` as routes are added.
  explicit Engine(std::ostream* console = nullptr) : console_(console) {}

  void Use(Handler middleware) { middleware_.push_back(std::move(middleware)); }
  // A path ending in "/*name" matches every path below that prefix.
  void Add(std::string_view method, std::string path, Handler h, std::string_view name = "", RouteDoc doc = {});
  Group Root() { return Group(*this, ""); }

  // Every route in registration order, for describing the API; read-only.
  const std::vector<RouteInfo>& Routes() const { return routes_; }

  // Runs the request through the chain; fills `res`. Safe to call from many threads
  // once routes are set up.
  void Handle(Request& req, Response& res, std::function<std::shared_ptr<Stream>()> stream_factory = {}) const;

 private:
  struct Route {
    std::string method;
    std::string path;  // for a catch-all: the prefix up to and including the '/'
    bool catch_all = false;
    Handler handler;
  };
  const Route* Match(std::string_view method, std::string_view path, std::string* param) const;

  std::ostream* console_;
  std::vector<Handler> middleware_;
  std::unordered_map<std::string, Route> exact_;  // key: method + ' ' + path
  std::vector<Route> catch_all_;
  std::vector<RouteInfo> routes_;
};

}  // namespace web
