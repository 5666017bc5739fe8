#pragma once
// Runs handlers off the I/O threads. Handlers may block for seconds (a database lock, a
// whole exchange with an outside service), so a busy executor starts another thread
// rather than queueing work behind a slow handler; threads idle for a while retire.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace web {

class Executor {
 public:
  // Starts `work` on a thread of its own; throws (std::system_error, as std::thread does)
  // when the system has no thread to give.
  using ThreadStart = std::function<void(std::function<void()> work)>;
  static void StartDetached(std::function<void()> work);

  explicit Executor(ThreadStart start = StartDetached, size_t max_threads = 1024, int idle_seconds = 10)
      : start_(std::move(start)), max_threads_(max_threads), idle_seconds_(idle_seconds) {}
  ~Executor();
  // Queues `job`. False when the job needed a thread of its own and none could be started:
  // the job is dropped, and the caller answers for it.
  [[nodiscard]] bool Post(std::function<void()> job);

 private:
  void Work();
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
  const ThreadStart start_;
  const size_t max_threads_;
  const int idle_seconds_;
};

}  // namespace web
