#pragma once
// A pool of worker threads for work that may block for seconds (a handler waiting for a
// database lock, a call to an outside service). Workers start on demand, up to `capacity`;
// a freed worker takes the next task, most-recently-freed first, and one idle for
// `idle_expiry` is retired, so an idle pool holds no worker threads.
//
// When every worker is busy and no other may start, Settings::when_full decides:
//   Queue — the task waits in a queue and Submit returns at once; workers take queued
//           tasks in order of arrival as they come free.
//   Wait  — the submitter waits for a free worker, but never more than `max_waiting`
//           submitters at a time: past that Submit refuses at once and nothing is queued.
//
// A task that throws is reported on stderr with a stack trace; its worker ends and frees
// its place.
//
// Locking: `mu_` guards every member below it (the idle list, the queue, the counters,
// each idle worker's hand-over slot and the closing flag). Tasks run outside the lock.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace workers {

// Starts `work` on a thread of its own; throws (std::system_error, as std::thread does)
// when the system has no thread to give.
using ThreadStart = std::function<void(std::function<void()> work)>;
void StartDetached(std::function<void()> work);

enum class WhenFull { Queue, Wait };

struct Settings {
  std::size_t capacity = 1;                     // workers alive at once
  std::chrono::milliseconds idle_expiry{1000};  // an idle worker is retired after this long
  WhenFull when_full = WhenFull::Queue;
  std::size_t max_waiting = 0;               // submitters that may wait at once (Wait)
  ThreadStart start_thread = StartDetached;  // starts each worker (tests inject failures)
};

class Pool {
 public:
  explicit Pool(Settings settings);
  // Waits for running and queued tasks to end. No thread may be inside Submit by then.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Hands `task` to a worker, or queues it, and returns without waiting for it to run
  // (with WhenFull::Wait it first waits while every worker is busy). Returns an error text
  // (empty on success) when the pool is overloaded or a worker thread cannot be started;
  // the task is then not run.
  [[nodiscard]] std::string Submit(std::function<void()> task);

  std::size_t running() const;  // live workers, busy or idle
  std::size_t idle() const;
  std::size_t waiting() const;  // submitters blocked in Submit
  std::size_t queued() const;   // tasks waiting for a worker
  const Settings& settings() const { return settings_; }

 private:
  struct Worker;

  // With mu_ held. Starts a worker that runs `task` (may be empty) and then the queue.
  [[nodiscard]] std::string StartWorker(std::function<void()> task);
  void Work(const std::shared_ptr<Worker>& self, std::function<void()> task);
  void EndWorker(bool failed);  // with mu_ held
  void Sweep();

  const Settings settings_;

  mutable std::mutex mu_;
  std::condition_variable freed_;      // a worker went idle or ended
  std::condition_variable all_ended_;  // running_ reached 0
  std::condition_variable sweeper_wake_;
  std::vector<std::shared_ptr<Worker>> idle_;  // in the order freed: most recent last
  std::deque<std::function<void()>> queue_;    // WhenFull::Queue only; oldest first
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;
  bool closing_ = false;

  std::thread sweeper_;
};

}  // namespace workers
