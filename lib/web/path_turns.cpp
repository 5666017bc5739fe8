/*
 * Limits how many requests run at once per path and queues the rest in order; callbacks run
 * outside the lock, so they may call Enter or Leave themselves.
 */
#include "web/path_turns.hpp"

#include <utility>

namespace web::detail {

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
    // The finished request's place passes to this one, so `running` stays as it is.
    next = std::move(turns.waiting.front());
    turns.waiting.pop_front();
  }
  next(true);
}

}  // namespace web::detail
