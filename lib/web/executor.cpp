#include "web/executor.hpp"

#include <chrono>
#include <exception>
#include <thread>

namespace web {

void Executor::StartDetached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

Executor::~Executor() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  done_cv_.wait(lock, [&] { return threads_ == 0; });
}

bool Executor::Post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
    cv_.notify_one();
    return true;
  }
  try {
    start_([this] { Work(); });
  } catch (const std::exception&) {
    // Out of threads or memory. Every running thread may be held for seconds by a slow
    // handler, so the job is not left waiting for one.
    jobs_.pop_back();
    return false;
  }
  ++threads_;
  return true;
}

void Executor::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = cv_.wait_for(lock, std::chrono::seconds(idle_seconds_), [&] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (!woke) break;
  }
  --threads_;
  done_cv_.notify_all();
}

}  // namespace web
