/*
 * Registers routes and runs requests through them. Add files a route either in a hash map under
 * method and path or in a list of prefixes, and Match tries the map first, then the prefixes.
 * Handle looks the route up before any middleware runs, then builds a chain of pointers to the
 * middleware and one final handler. The tables are read without a lock, so routes and middleware
 * must be added before requests come in.
 */
#include "web/engine.hpp"

#include <iomanip>
#include <sstream>

#include "platform/console_sink.hpp"

namespace web {
namespace {

// Text as it may stand inside an HTML attribute value or element.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Ampersands added here are not escaped again, since each input character is looked at once.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Prefix and path are joined as plain text, with no slash added: "/api" and "tasks" would give
// "/apitasks".
void Group::GET(std::string_view path, Handler h, std::string_view name, RouteDoc doc) {
  engine_.Add("GET", prefix_ + std::string(path), std::move(h), name, std::move(doc));
}
void Group::POST(std::string_view path, Handler h, std::string_view name, RouteDoc doc) {
  engine_.Add("POST", prefix_ + std::string(path), std::move(h), name, std::move(doc));
}

void Engine::Add(std::string_view method, std::string path, Handler h, std::string_view name, RouteDoc doc) {
  if (console_) {
    std::ostringstream line;
    // The count covers the middleware added so far, though later ones will run for this route too.
    line << "[WEB-debug] " << std::left << std::setw(6) << method << ' ' << std::setw(50) << path << " --> "
         << (name.empty() ? "handler" : name) << " (" << middleware_.size() + 1 << " handlers)\n";
    platform::Write(*console_, line.str());
  }
  routes_.push_back({std::string(method), path, std::string(name), std::move(doc)});
  Route r{std::string(method), path, false, std::move(h)};
  size_t star = path.rfind("/*");
  if (star != std::string::npos) {
    r.path = path.substr(0, star + 1);
    r.catch_all = true;
    catch_all_.push_back(std::move(r));
  } else {
    // Adding the same method and path again replaces the earlier handler, whereas among prefixes
    // the first match in order of adding wins.
    exact_[r.method + ' ' + r.path] = std::move(r);
  }
}

const Engine::Route* Engine::Match(std::string_view method, std::string_view path, std::string* param) const {
  std::string key;
  key.reserve(method.size() + 1 + path.size());
  key.append(method).append(1, ' ').append(path);
  if (auto it = exact_.find(key); it != exact_.end()) return &it->second;
  for (const auto& r : catch_all_)
    if (r.method == method && path.substr(0, r.path.size()) == r.path) {
      // The value keeps its leading slash: with the prefix "/swagger/", "/swagger/index.html"
      // gives "/index.html".
      if (param) *param = std::string(path.substr(r.path.size() - 1));
      return &r;
    }
  return nullptr;
}

void Engine::Handle(Request& req, Response& res, std::function<std::shared_ptr<Stream>()> stream_factory) const {
  std::string param;
  const Route* route = Match(req.method, req.path, &param);
  // A target that starts with '?' has an empty path: no route, and nothing to redirect.
  if (!route && !req.path.empty() && req.path != "/") {
    // Redirect a path that differs from a route only by its trailing slash.
    std::string alt = req.path.back() == '/' ? req.path.substr(0, req.path.size() - 1) : req.path + "/";
    bool catch_all_root = false;
    for (const auto& r : catch_all_)
      if (r.method == req.method && alt == r.path) catch_all_root = true;
    if (catch_all_root || Match(req.method, alt, nullptr)) {
      // 307 makes the client repeat the method and body, which a 301 does not ensure for a POST.
      res.status = req.method == "GET" ? 301 : 307;
      std::string location = alt + (req.query.empty() ? "" : "?" + req.query);
      res.SetHeader("Location", location);
      if (req.method == "GET") {
        res.SetHeader("Content-Type", "text/html; charset=utf-8");
        res.body = "<a href=\"" + EscapeHtml(location) + "\">Moved Permanently</a>.\n\n";
      }
      res.written = true;
      return;
    }
  }
  std::vector<const Handler*> chain;
  chain.reserve(middleware_.size() + 1);
  for (const auto& m : middleware_) chain.push_back(&m);
  // Static, because the chain holds only its address.
  static const Handler not_found = [](Context& c) {
    c.Write(404, "text/plain", "404 page not found");
  };
  chain.push_back(route ? &route->handler : &not_found);
  Context c(req, res, std::move(chain));
  c.param = std::move(param);
  c.stream_factory = std::move(stream_factory);
  c.Next();
}

}  // namespace web
