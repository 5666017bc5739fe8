#pragma once
// Requests under way per path and those waiting their turn, in the order they came. Used by
// the server only.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace web::detail {

class PathTurns {
 public:
  explicit PathTurns(size_t limit) : limit_(limit > 0 ? limit : 1) {}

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

}  // namespace web::detail
