#include "workers/pool.hpp"

#include <fmt/format.h>

#include <exception>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/console_sink.hpp"
#include "platform/stack_trace.hpp"

namespace workers {

struct Pool::Worker {
  std::function<void()> task;  // the next task, handed over by Submit
  bool retire = false;
  std::condition_variable wake;
  std::chrono::steady_clock::time_point freed_at;
};

namespace {

// "2006/01/02 15:04:05.000000 ", the prefix of every line of a failure report.
std::string LinePrefix() { return platform::LocalClockText(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S.%f "); }

void AppendLines(std::string& out, const std::string& prefix, std::string_view text) {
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
void ReportFailure(std::string_view what) {
  std::string prefix = LinePrefix();
  std::string report;
  AppendLines(report, prefix, fmt::format("worker exits from a failed task: {}", what));
  AppendLines(report, prefix, "stack trace:");
  for (const auto& frame : platform::StackFrames()) AppendLines(report, prefix, "    " + frame);
  platform::PrintError(report);
}

// Runs one task; false when it threw. Nothing a task throws may escape its worker.
bool RunGuarded(const std::function<void()>& task) {
  try {
    task();
    return true;
  } catch (const std::exception& e) {
    ReportFailure(e.what());
  } catch (...) {
    ReportFailure("exception of a type not derived from std::exception");
  }
  return false;
}

}  // namespace

void StartDetached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

Pool::Pool(Settings settings) : settings_(std::move(settings)) {
  sweeper_ = std::thread([this] { Sweep(); });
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
    if (running_ < settings_.capacity) return StartWorker(std::move(task));
    if (settings_.when_full == WhenFull::Queue) {
      queue_.push_back(std::move(task));
      return {};
    }
    if (waiting_ >= settings_.max_waiting) {
      return fmt::format("pool overloaded: {} tasks running and {} submitters already waiting", running_, waiting_);
    }
    ++waiting_;
    freed_.wait(lk);
    --waiting_;
  }
}

std::string Pool::StartWorker(std::function<void()> task) {
  auto w = std::make_shared<Worker>();
  try {
    settings_.start_thread([this, w, task = std::move(task)]() mutable { Work(w, std::move(task)); });
  } catch (const std::exception& e) {
    // Out of threads or memory. Every worker may be held for seconds by a slow task, so
    // the task is refused rather than left waiting for one.
    return fmt::format("cannot start a pool worker: {}", e.what());
  }
  ++running_;
  return {};
}

void Pool::Work(const std::shared_ptr<Worker>& self, std::function<void()> task) {
  for (;;) {
    bool ok = !task || RunGuarded(task);
    task = nullptr;  // drop what the task captured before going idle
    std::unique_lock lk(mu_);
    if (!ok) {
      EndWorker(true);
      return;
    }
    if (!queue_.empty()) {
      task = std::move(queue_.front());
      queue_.pop_front();
      continue;
    }
    if (closing_) {
      EndWorker(false);
      return;
    }
    self->freed_at = std::chrono::steady_clock::now();
    if (idle_.empty()) sweeper_wake_.notify_one();  // it sleeps while nothing is idle
    idle_.push_back(self);
    freed_.notify_one();
    self->wake.wait(lk, [&] { return self->task || self->retire; });
    if (!self->task) {
      EndWorker(false);
      return;
    }
    task = std::move(self->task);
    self->task = nullptr;
  }
}

void Pool::EndWorker(bool failed) {
  --running_;
  // A worker whose task threw leaves queued tasks to a replacement. If none can be started
  // they wait for the next Submit, which starts one.
  if (failed && !queue_.empty()) (void)StartWorker({});
  // A place came free: one waiting submitter may now start a worker.
  freed_.notify_one();
  if (running_ == 0) all_ended_.notify_all();
}

void Pool::Sweep() {
  std::unique_lock lk(mu_);
  while (!closing_) {
    auto now = std::chrono::steady_clock::now();
    // idle_ is in the order workers were freed, so the expired ones lead it.
    auto it = idle_.begin();
    for (; it != idle_.end() && now - (*it)->freed_at >= settings_.idle_expiry; ++it) {
      (*it)->retire = true;
      (*it)->wake.notify_one();
    }
    idle_.erase(idle_.begin(), it);
    // Asleep until the worker idle longest expires, or while none is idle.
    if (idle_.empty()) {
      sweeper_wake_.wait(lk);
    } else {
      sweeper_wake_.wait_until(lk, idle_.front()->freed_at + settings_.idle_expiry);
    }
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

std::size_t Pool::queued() const {
  std::lock_guard lk(mu_);
  return queue_.size();
}

}  // namespace workers
