#pragma once
// A bounded pool of worker threads for slow background work (AI analysis).
//
// At most `capacity` workers exist at once; a submitter that finds none free waits, but
// never more than `max_waiting` submitters at a time: past that Submit refuses at once.
// Workers are started on demand, reused most-recently-freed first, and retired once idle
// for `idle_expiry`, so an idle service holds no worker threads.
//
// Locking: `mu_` guards every member below it (the idle list, the counters, each idle
// worker's hand-over slot and the closing flag). Tasks run outside the lock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pool {

struct Settings {
  std::size_t capacity = 5;                     // workers alive at once
  std::size_t max_waiting = 100;                // submitters that may block at once
  std::chrono::milliseconds idle_expiry{1000};  // also the sweep interval
};

class Pool {
 public:
  explicit Pool(Settings settings);
  // Waits for running tasks to end. No thread may be inside Submit by then.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Hands `task` to a worker and returns without waiting for it to run. Blocks while
  // every worker is busy. Returns an error text (empty on success) when the pool is
  // overloaded or a worker thread cannot be started; the task is then not run.
  // A task that throws is reported on stderr; its worker ends and frees its place.
  [[nodiscard]] std::string Submit(std::function<void()> task);

  std::size_t running() const;  // live workers, busy or idle
  std::size_t idle() const;
  std::size_t waiting() const;  // submitters blocked in Submit
  const Settings& settings() const { return settings_; }

 private:
  struct Worker;

  void work(std::shared_ptr<Worker> self, std::function<void()> task);
  void end_worker();  // with mu_ held
  void sweep();

  const Settings settings_;

  mutable std::mutex mu_;
  std::condition_variable freed_;      // a worker went idle or ended
  std::condition_variable all_ended_;  // running_ reached 0
  std::condition_variable sweeper_wake_;
  std::vector<std::shared_ptr<Worker>> idle_;  // in the order freed: most recent last
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;
  bool closing_ = false;

  std::thread sweeper_;
};

}  // namespace pool
