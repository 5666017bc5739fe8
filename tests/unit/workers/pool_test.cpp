// The worker pool in its two ways of meeting a full house: the queueing pool (tasks wait in
// order of arrival, the submitter never does) and the waiting pool (submitters wait, up to
// a bound, and are refused past it).
#include "workers/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <initializer_list>
#include <mutex>
#include <numeric>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/latch.hpp"

namespace workers {
void PrintTo(WhenFull w, std::ostream* os) { *os << (w == WhenFull::Queue ? "Queue" : "Wait"); }
}  // namespace workers

namespace {

using namespace std::chrono_literals;
using workers::WhenFull;

// A one-way barrier a task waits on to hold its worker.
class Gate {
 public:
  void Open() {
    std::call_once(opened_, [this] { latch_.count_down(); });
  }
  void Wait() { latch_.wait(); }

 private:
  testing_support::Latch latch_{1};
  std::once_flag opened_;
};

// Declared after the pool and the test's threads, so that a test that stops early
// still lets its tasks end and its pool close.
class OpenOnExit {
 public:
  OpenOnExit(std::initializer_list<Gate*> gates) : gates_(gates) {}
  ~OpenOnExit() {
    for (auto* g : gates_) g->Open();
  }

 private:
  std::vector<Gate*> gates_;
};

// Polls a pool counter until it reaches the expected state; the bound only turns a
// hang into a failure.
template <class Pred>
bool Eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Five workers, as the analysis pool has; a waiting pool lets 100 submitters wait.
workers::Settings FiveWorkers(WhenFull when_full, std::chrono::milliseconds expiry = 10s) {
  return {.capacity = 5, .idle_expiry = expiry, .when_full = when_full, .max_waiting = 100};
}

// Submits `n` tasks that each hold a worker until `gate` opens; returns once all run.
void HoldWorkers(workers::Pool& p, Gate& gate, std::size_t n) {
  testing_support::Latch started(static_cast<std::ptrdiff_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(p.Submit([&] {
      started.count_down();
      gate.Wait();
    }),
              "");
  }
  started.wait();
}

TEST(Pool, WaitingSixthSubmitWaitsForAFreedWorker) {
  Gate first_done, rest_done;
  workers::Pool p(FiveWorkers(WhenFull::Wait));
  std::jthread sixth;
  OpenOnExit guard{&first_done, &rest_done};

  HoldWorkers(p, first_done, 1);
  HoldWorkers(p, rest_done, 4);
  ASSERT_EQ(p.running(), 5u);

  std::atomic<bool> returned{false};
  testing_support::Latch sixth_ran(1);
  std::string err = "not returned";
  sixth = std::jthread([&] {
    err = p.Submit([&] { sixth_ran.count_down(); });
    returned = true;
  });
  ASSERT_TRUE(Eventually([&] { return p.waiting() == 1; }));
  EXPECT_FALSE(returned);
  EXPECT_EQ(p.queued(), 0u);

  first_done.Open();
  sixth.join();
  EXPECT_EQ(err, "");
  sixth_ran.wait();
  EXPECT_EQ(p.running(), 5u);  // the freed worker was reused, no sixth one started
}

TEST(Pool, WaitingRefusesAtOnceWhenFullAndTooManyWait) {
  std::atomic<int> ran{0};
  std::vector<std::string> errors(100, "not returned");
  {
    Gate gate;
    workers::Pool p(FiveWorkers(WhenFull::Wait));
    std::vector<std::jthread> waiters;
    OpenOnExit guard{&gate};

    testing_support::Latch started(5);
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(p.Submit([&] {
        started.count_down();
        gate.Wait();
        ++ran;
      }),
                "");
    }
    started.wait();
    for (int i = 0; i < 100; ++i) {
      waiters.emplace_back([&, i] { errors[i] = p.Submit([&] { ++ran; }); });
    }
    ASSERT_TRUE(Eventually([&] { return p.waiting() == 100; }));

    auto refused = std::async(std::launch::async, [&] { return p.Submit([&] { ++ran; }); });
    ASSERT_EQ(refused.wait_for(10s), std::future_status::ready) << "the 101st submitter blocked";
    std::string err = refused.get();
    EXPECT_NE(err.find("overloaded"), std::string::npos) << err;
    EXPECT_EQ(p.waiting(), 100u);
    EXPECT_EQ(p.queued(), 0u);  // nothing is queued
    // Leaving the scope joins the waiters; then the pool's end waits for every handed-over task.
  }
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(ran, 105);  // the refused task never ran
}

TEST(Pool, QueueingSubmitReturnsAtOnceAndTasksRunInOrderOfArrival) {
  constexpr int kQueued = 20;
  Gate first_done, rest_done;
  workers::Pool p(FiveWorkers(WhenFull::Queue));
  OpenOnExit guard{&first_done, &rest_done};

  HoldWorkers(p, first_done, 1);
  HoldWorkers(p, rest_done, 4);
  std::mutex mu;
  std::vector<int> order;  // guarded by mu
  testing_support::Latch all_ran(kQueued);
  auto submitted = std::async(std::launch::async, [&] {
    std::vector<std::string> errors;
    for (int i = 0; i < kQueued; ++i) {
      errors.push_back(p.Submit([&, i] {
        {
          std::lock_guard lock(mu);
          order.push_back(i);
        }
        all_ran.count_down();
      }));
    }
    return errors;
  });
  ASSERT_EQ(submitted.wait_for(10s), std::future_status::ready) << "a queueing submitter blocked";
  for (const auto& e : submitted.get()) EXPECT_EQ(e, "");
  EXPECT_EQ(p.queued(), static_cast<std::size_t>(kQueued));
  EXPECT_EQ(p.waiting(), 0u);
  EXPECT_EQ(p.running(), 5u);

  // One worker comes free and takes the whole queue, oldest first.
  first_done.Open();
  all_ran.wait();
  std::vector<int> expected(kQueued);
  std::iota(expected.begin(), expected.end(), 0);
  std::lock_guard lock(mu);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(p.queued(), 0u);
  EXPECT_EQ(p.running(), 5u);  // no worker beyond the bound was started
}

// A queueing pool that is closing refuses new tasks but still runs the queued ones before
// its end returns.
TEST(Pool, QueueingPoolRunsItsQueuedTasksBeforeItEnds) {
  std::atomic<int> ran{0};
  Gate gate;
  auto p = std::make_unique<workers::Pool>(workers::Settings{.capacity = 1, .when_full = WhenFull::Queue});
  workers::Pool* const raw = p.get();
  std::jthread closing;
  OpenOnExit guard{&gate};
  HoldWorkers(*p, gate, 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(p->Submit([&] { ++ran; }), "");
  ASSERT_EQ(p->queued(), 3u);

  closing = std::jthread([&] { p.reset(); });
  // The end waits for the held task, so the pool is still there to ask.
  ASSERT_TRUE(Eventually([&] { return raw->Submit([] {}) == "pool is closed"; }));
  EXPECT_EQ(ran, 0);
  gate.Open();
  closing.join();
  EXPECT_EQ(ran, 3);
}

class AnyPool : public testing::TestWithParam<WhenFull> {};

// A task whose thread cannot be started is refused, not lost or left to wait; the pool goes
// on with the next one.
TEST_P(AnyPool, TaskWithoutAThreadIsRefusedAndTheNextOneRuns) {
  std::atomic<int> starts{0};
  // One worker at most, and the system refuses the first: a refused start that still
  // counted as a worker would leave every later task waiting.
  workers::Settings s = FiveWorkers(GetParam());
  s.capacity = 1;
  s.start_thread = [&starts](std::function<void()> work) {
    if (starts++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    workers::StartDetached(std::move(work));
  };
  workers::Pool p(s);
  std::atomic<bool> refused_ran{false};
  std::string err = p.Submit([&] { refused_ran = true; });
  EXPECT_NE(err.find("cannot start a pool worker"), std::string::npos) << err;
  EXPECT_EQ(p.running(), 0u);
  EXPECT_EQ(p.queued(), 0u);

  std::promise<void> ran;
  EXPECT_EQ(p.Submit([&] { ran.set_value(); }), "");
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(refused_ran);
  EXPECT_EQ(starts, 2);
}

TEST_P(AnyPool, MostRecentlyFreedWorkerTakesTheNextTask) {
  Gate first_done, second_done;
  workers::Pool p(FiveWorkers(GetParam()));
  OpenOnExit guard{&first_done, &second_done};

  std::thread::id first_id, second_id, third_id;
  testing_support::Latch both_started(2);
  auto hold = [&](std::thread::id& id, Gate& gate) {
    return [&] {
      id = std::this_thread::get_id();
      both_started.count_down();
      gate.Wait();
    };
  };
  ASSERT_EQ(p.Submit(hold(first_id, first_done)), "");
  ASSERT_EQ(p.Submit(hold(second_id, second_done)), "");
  both_started.wait();
  first_done.Open();
  ASSERT_TRUE(Eventually([&] { return p.idle() == 1; }));
  second_done.Open();
  ASSERT_TRUE(Eventually([&] { return p.idle() == 2; }));

  testing_support::Latch third_ran(1);
  ASSERT_EQ(p.Submit([&] {
    third_id = std::this_thread::get_id();
    third_ran.count_down();
  }),
            "");
  third_ran.wait();
  EXPECT_EQ(third_id, second_id);
  EXPECT_NE(third_id, first_id);
  EXPECT_EQ(p.running(), 2u);
}

TEST_P(AnyPool, IdleWorkersRetireAndNewOnesStartOnDemand) {
  Gate gate;
  workers::Pool p(FiveWorkers(GetParam(), 20ms));
  OpenOnExit guard{&gate};

  HoldWorkers(p, gate, 3);
  EXPECT_EQ(p.running(), 3u);
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return p.running() == 0; }));
  EXPECT_EQ(p.idle(), 0u);

  testing_support::Latch ran(1);
  ASSERT_EQ(p.Submit([&] { ran.count_down(); }), "");
  ran.wait();
  EXPECT_EQ(p.running(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, AnyPool, testing::Values(WhenFull::Queue, WhenFull::Wait),
                         [](const auto& info) { return testing::PrintToString(info.param); });

struct ThrowCase {
  const char* name;
  WhenFull when_full;
  std::function<void()> fail;
  std::string expected_text;
};

void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class FailingTask : public testing::TestWithParam<ThrowCase> {};

// The sixth task waits for the thrower's place: in a waiting pool its submitter waits, in a
// queueing pool the task waits in the queue. Either way a fresh worker runs it.
TEST_P(FailingTask, IsReportedAndAFreshWorkerTakesItsPlace) {
  const auto& c = GetParam();
  Gate throw_now, others_done;
  workers::Pool p(FiveWorkers(c.when_full));
  std::jthread sixth;
  OpenOnExit guard{&throw_now, &others_done};

  testing_support::Latch thrower_started(1);
  // Tasks seen by the current thread; thread ids may be recycled, this count is not.
  static thread_local int tasks_on_thread = 0;
  int sixth_thread_tasks = 0;
  ASSERT_EQ(p.Submit([&] {
    ++tasks_on_thread;
    thrower_started.count_down();
    throw_now.Wait();
    c.fail();
  }),
            "");
  thrower_started.wait();
  HoldWorkers(p, others_done, 4);

  testing_support::Latch sixth_ran(1);
  std::string err = "not returned";
  sixth = std::jthread([&] {
    err = p.Submit([&] {
      sixth_thread_tasks = ++tasks_on_thread;
      sixth_ran.count_down();
    });
  });
  if (c.when_full == WhenFull::Wait) {
    ASSERT_TRUE(Eventually([&] { return p.waiting() == 1; }));
  } else {
    sixth.join();
    EXPECT_EQ(err, "");
    ASSERT_EQ(p.queued(), 1u);
  }

  testing::internal::CaptureStderr();
  throw_now.Open();
  // The sixth runs only once the thrower's place is free, after its report.
  if (sixth.joinable()) sixth.join();
  const bool sixth_done = Eventually([&] { return sixth_ran.try_wait(); });
  std::string report = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sixth_done) << "nothing took the thrower's place";

  EXPECT_EQ(err, "");
  EXPECT_EQ(sixth_thread_tasks, 1);  // a fresh worker: the failed one ended
  EXPECT_NE(report.find(c.expected_text), std::string::npos) << report;
  EXPECT_NE(report.find("stack trace"), std::string::npos) << report;
  std::regex stamped(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} .*)");
  std::istringstream lines(report);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  }
  EXPECT_GE(count, 3);

  // Capacity is back to 5: a fifth task runs beside the four held ones.
  HoldWorkers(p, others_done, 1);
  EXPECT_EQ(p.running(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailingTask,
    testing::Values(
        ThrowCase{"WaitingStdException", WhenFull::Wait,
                  [] { throw std::runtime_error("analysis blew up\nsecond line"); }, "analysis blew up"},
        ThrowCase{"WaitingAnyOtherValue", WhenFull::Wait, [] { throw 42; }, "not derived from std::exception"},
        ThrowCase{"QueueingStdException", WhenFull::Queue,
                  [] { throw std::runtime_error("handler blew up\nsecond line"); }, "handler blew up"},
        ThrowCase{"QueueingAnyOtherValue", WhenFull::Queue, [] { throw 42; }, "not derived from std::exception"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
