/*
 * Runs tasks on detached worker threads, their number bounded by the settings. Submit gives a task
 * to an idle worker through its slot, starts a new thread, or waits on freed_ until one of the two
 * is possible. A worker loops in work and enters idle_ after a successful task; sweep, on its own
 * thread, retires those idle too long. Since workers are detached, the destructor waits for
 * running_ to fall to 0 instead of joining them.
 */
#include "pool/pool.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string_view>
#include <system_error>

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/stack_trace.hpp"

namespace pool {

// Owned jointly by its thread and idle_, so it stays alive when sweep or the destructor drops it
// from the list before the thread wakes.
struct Pool::Worker {
  std::function<void()> task;  // the next task, handed over by Submit
  bool retire = false;
  std::condition_variable wake;
  std::chrono::steady_clock::time_point freed_at;
};

namespace {

// "2006/01/02 15:04:05.000000 ", the prefix of every line of a failure report.
std::string line_prefix() {
  auto now = std::chrono::system_clock::now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  return fmt::format("{}.{:06} ", platform::LocalClockText(now), micros);
}

// The text "a\nb" gives two prefixed lines; a text ending in a newline gives a last line holding
// the prefix alone.
void append_lines(std::string& out, const std::string& prefix, std::string_view text) {
  for (;;) {
    auto nl = text.find('\n');
    out += prefix;
    out += text.substr(0, nl);
    out += '\n';
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// One write for the whole report so that two failing workers never mix their lines.
void report_failure(std::string_view what) {
  std::string prefix = line_prefix();
  std::string report;
  append_lines(report, prefix, fmt::format("worker exits from a failed task: {}", what));
  append_lines(report, prefix, "stack trace:");
  for (const auto& frame : platform::StackFrames()) append_lines(report, prefix, "    " + frame);
  platform::PrintError(report);
}

// Runs one task; false when it threw. Nothing a task throws may escape its worker.
bool run_guarded(const std::function<void()>& task) {
  try {
    task();
    return true;
  } catch (const std::exception& e) {
    report_failure(e.what());
  } catch (...) {
    report_failure("exception of a type not derived from std::exception");
  }
  return false;
}

}  // namespace

Pool::Pool(Settings settings) : settings_(settings) {
  sweeper_ = std::thread([this] { sweep(); });
}

Pool::~Pool() {
  {
    std::lock_guard lk(mu_);
    closing_ = true;
    for (auto& w : idle_) {
      w->retire = true;
      w->wake.notify_one();
    }
    idle_.clear();
    sweeper_wake_.notify_all();
    freed_.notify_all();
  }
  // The sweeper needs mu_ to see closing_, so the lock has to be released before this join.
  sweeper_.join();
  std::unique_lock lk(mu_);
  all_ended_.wait(lk, [this] { return running_ == 0; });
}

std::string Pool::Submit(std::function<void()> task) {
  if (!task) return "empty task";
  std::unique_lock lk(mu_);
  for (;;) {
    if (closing_) return "pool is closed";
    if (!idle_.empty()) {
      auto w = std::move(idle_.back());
      idle_.pop_back();
      w->task = std::move(task);
      w->wake.notify_one();
      return {};
    }
    if (running_ < settings_.capacity) {
      auto w = std::make_shared<Worker>();
      try {
        std::thread(&Pool::work, this, w, std::move(task)).detach();
      } catch (const std::system_error& e) {
        return fmt::format("cannot start a pool worker: {}", e.what());
      }
      // Counted after the thread has started, yet still under mu_: even an instant task cannot
      // reach end_worker and decrement first.
      ++running_;
      return {};
    }
    if (waiting_ >= settings_.max_waiting) {
      return fmt::format("pool overloaded: {} tasks running and {} submitters already waiting",
                         running_, waiting_);
    }
    // With max_waiting 100, the 100th waiter still gets here and the 101st is refused. After a
    // wake the loop checks everything again, since a newcomer may have taken the worker.
    ++waiting_;
    freed_.wait(lk);
    --waiting_;
  }
}

void Pool::work(std::shared_ptr<Worker> self, std::function<void()> task) {
  for (;;) {
    bool ok = run_guarded(task);
    task = nullptr;  // drop what the task captured before going idle
    std::unique_lock lk(mu_);
    // Once closing_ is set the destructor has already emptied idle_, so a worker going idle now
    // would have nobody to wake it.
    if (!ok || closing_) {
      end_worker();
      return;
    }
    self->freed_at = std::chrono::steady_clock::now();
    idle_.push_back(self);
    freed_.notify_one();
    self->wake.wait(lk, [&] { return self->task || self->retire; });
    if (!self->task) {
      end_worker();
      return;
    }
    task = std::move(self->task);
    // A moved-from std::function has unspecified content; without this reset the next wait could
    // take it for a new task.
    self->task = nullptr;
  }
}

void Pool::end_worker() {
  --running_;
  // A place came free: one waiting submitter may now start a worker.
  freed_.notify_one();
  if (running_ == 0) all_ended_.notify_all();
}

void Pool::sweep() {
  std::unique_lock lk(mu_);
  while (!closing_) {
    // With an expiry of 1000 ms, a worker freed 100 ms after one sweep is 900 ms idle at the next
    // and is retired by the one after, at about 1900 ms.
    sweeper_wake_.wait_for(lk, settings_.idle_expiry);
    if (closing_) return;
    auto now = std::chrono::steady_clock::now();
    // idle_ is in the order workers were freed, so the expired ones lead it.
    auto it = idle_.begin();
    for (; it != idle_.end() && now - (*it)->freed_at >= settings_.idle_expiry; ++it) {
      (*it)->retire = true;
      (*it)->wake.notify_one();
    }
    idle_.erase(idle_.begin(), it);
  }
}

std::size_t Pool::running() const {
  std::lock_guard lk(mu_);
  return running_;
}

std::size_t Pool::idle() const {
  std::lock_guard lk(mu_);
  return idle_.size();
}

std::size_t Pool::waiting() const {
  std::lock_guard lk(mu_);
  return waiting_;
}

}  // namespace pool
