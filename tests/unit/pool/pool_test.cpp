/*
 * Checks how the pool gives tasks to workers: waiting and refusal when it is full, replacement
 * after a failed task, the order in which idle workers are reused, their retirement, and the
 * one-time creation of the shared pool. Tests hold workers at a `Gate`, learn through latches that
 * tasks have started, and poll the pool's counters where there is no event to wait for. Locals are
 * declared as gates, pool, submitting threads, then `OpenOnExit`, because destruction runs
 * backwards and the gates must open before threads are joined and the pool closes. The shared
 * pool's test needs a process in which nothing has called `pool::Submit` yet.
 */
#include "pool/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <initializer_list>
#include "support/latch.hpp"
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pool/global_pool.hpp"

namespace {

using namespace std::chrono_literals;

// A one-way barrier a task waits on to hold its worker.
class Gate {
 public:
  // The latch starts at 1 and is meant to be counted down once. A gate is often opened by the test
  // and again by `OpenOnExit`, so `call_once` turns the second call into nothing.
  void open() {
    std::call_once(opened_, [this] { latch_.count_down(); });
  }
  void wait() { latch_.wait(); }

 private:
  testing_support::Latch latch_{1};
  std::once_flag opened_;
};

// Declared after the pool and the test's threads, so that a test that stops early
// still lets its tasks end and its pool close.
class OpenOnExit {
 public:
  // Only pointers are kept, so the gates must be declared before the guard and outlive it.
  OpenOnExit(std::initializer_list<Gate*> gates) : gates_(gates) {}
  ~OpenOnExit() {
    for (auto* g : gates_) g->open();
  }

 private:
  std::vector<Gate*> gates_;
};

// Polls a pool counter until it reaches the expected state; the bound only turns a
// hang into a failure.
template <class Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    // The deadline is looked at only after the predicate has failed, so a state reached late still
    // counts as success.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Five workers and up to 100 waiting submitters. The long default expiry keeps idle workers from
// retiring in the middle of a test that counts them; the retirement test passes a short one.
pool::Settings fixed_settings(std::chrono::milliseconds expiry = 10s) {
  return pool::Settings{5, 100, expiry};
}

// Submits `n` tasks that each hold a worker until `gate` opens; returns once all run.
void hold_workers(pool::Pool& p, Gate& gate, std::size_t n) {
  // `n` must not exceed the pool's free places: a further `Submit` would wait for a worker while
  // the gate is still closed, and this function would not return.
  testing_support::Latch started(static_cast<std::ptrdiff_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(p.Submit([&] {
      started.count_down();
      gate.wait();
    }),
              "");
  }
  started.wait();
}

TEST(GlobalPool, FirstSubmitsCreateItOnceAndSayItOnce) {
  ASSERT_EQ(pool::GlobalPool.load(), nullptr);
  constexpr int submitters = 8;
  // Each thread arrives and waits here, so all eight call `Submit` as close together as possible
  // and compete to create the pool.
  testing_support::Latch go(submitters);
  testing_support::Latch ran(submitters);
  std::vector<std::string> errors(submitters, "not returned");

  testing::internal::CaptureStdout();
  {
    // Leaving this block joins the threads, so every slot of `errors` is written before it is
    // read. The tasks themselves may finish later, which is why `ran` is awaited separately.
    std::vector<std::jthread> threads;
    for (int i = 0; i < submitters; ++i) {
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        errors[i] = pool::Submit([&] { ran.count_down(); });
      });
    }
  }
  ran.wait();
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(out, "初始化pool\n");
  for (const auto& e : errors) EXPECT_EQ(e, "");
  ASSERT_NE(pool::GlobalPool.load(), nullptr);
  const auto& s = pool::GlobalPool.load()->settings();
  EXPECT_EQ(s.capacity, 5u);
  EXPECT_EQ(s.max_waiting, 100u);
  EXPECT_EQ(s.idle_expiry, 1s);
}

TEST(Pool, SixthSubmitWaitsForAFreedWorker) {
  Gate first_done, rest_done;
  pool::Pool p(fixed_settings());
  std::jthread sixth;
  OpenOnExit guard{&first_done, &rest_done};

  // One worker waits on its own gate and four on another, so that exactly one place can be freed
  // while the rest stay taken.
  hold_workers(p, first_done, 1);
  hold_workers(p, rest_done, 4);
  ASSERT_EQ(p.running(), 5u);

  std::atomic<bool> returned{false};
  testing_support::Latch sixth_ran(1);
  std::string err = "not returned";
  sixth = std::jthread([&] {
    err = p.Submit([&] { sixth_ran.count_down(); });
    returned = true;
  });
  // Only once the pool counts a waiting submitter does `returned` being false mean that `Submit`
  // is blocked, and not merely that the thread has not started.
  ASSERT_TRUE(eventually([&] { return p.waiting() == 1; }));
  EXPECT_FALSE(returned);

  first_done.open();
  sixth.join();
  EXPECT_EQ(err, "");
  sixth_ran.wait();
  EXPECT_EQ(p.running(), 5u);  // the freed worker was reused, no sixth one started
}

TEST(Pool, RefusesAtOnceWhenFullAndTooManyWait) {
  std::atomic<int> ran{0};
  std::vector<std::string> errors(100, "not returned");
  {
    Gate gate;
    pool::Pool p(fixed_settings());
    std::vector<std::jthread> waiters;
    OpenOnExit guard{&gate};

    // Written out instead of using `hold_workers` because these tasks must count themselves too: 5
    // held plus 100 waiting gives the 105 checked at the end.
    testing_support::Latch started(5);
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(p.Submit([&] {
        started.count_down();
        gate.wait();
        ++ran;
      }),
                "");
    }
    started.wait();
    for (int i = 0; i < 100; ++i) {
      waiters.emplace_back([&, i] { errors[i] = p.Submit([&] { ++ran; }); });
    }
    // All 100 waiting places must be taken first; otherwise the next submitter would get one of
    // them and wait instead of being refused.
    ASSERT_TRUE(eventually([&] { return p.waiting() == 100; }));

    auto refused = std::async(std::launch::async, [&] { return p.Submit([&] { ++ran; }); });
    ASSERT_EQ(refused.wait_for(10s), std::future_status::ready) << "the 101st submitter blocked";
    std::string err = refused.get();
    EXPECT_NE(err.find("overloaded"), std::string::npos) << err;
    EXPECT_EQ(p.waiting(), 100u);
  }  // waiters join, then the pool's end waits for every handed-over task
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(ran, 105);  // the refused task never ran
}

struct ThrowCase {
  const char* name;
  std::function<void()> fail;
  std::string expected_text;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class FailingTask : public testing::TestWithParam<ThrowCase> {};

// The thrower and four held tasks fill the pool, and a sixth submitter waits. When the thrower
// fails, its report must reach stderr, its worker must end, and the place it leaves must go to
// that submitter.
TEST_P(FailingTask, IsReportedAndItsPlaceGoesToAWaitingSubmitter) {
  const auto& c = GetParam();
  Gate throw_now, others_done;
  pool::Pool p(fixed_settings());
  std::jthread sixth;
  OpenOnExit guard{&throw_now, &others_done};

  testing_support::Latch thrower_started(1);
  // Tasks seen by the current thread; thread ids may be recycled, this count is not.
  static thread_local int tasks_on_thread = 0;
  int sixth_thread_tasks = 0;
  ASSERT_EQ(p.Submit([&] {
    ++tasks_on_thread;
    thrower_started.count_down();
    throw_now.wait();
    c.fail();
  }),
            "");
  thrower_started.wait();
  hold_workers(p, others_done, 4);

  testing_support::Latch sixth_ran(1);
  std::string err = "not returned";
  sixth = std::jthread([&] {
    err = p.Submit([&] {
      // The counter is per thread and starts at zero, so a new worker gives 1, while the thrower's
      // own thread would give 2.
      sixth_thread_tasks = ++tasks_on_thread;
      sixth_ran.count_down();
    });
  });
  ASSERT_TRUE(eventually([&] { return p.waiting() == 1; }));

  // Capturing has to start before the gate opens, or the report could be written before anything
  // collects it.
  testing::internal::CaptureStderr();
  throw_now.open();
  sixth.join();  // returns only once the thrower's place is free, after its report
  std::string report = testing::internal::GetCapturedStderr();
  sixth_ran.wait();

  EXPECT_EQ(err, "");
  EXPECT_EQ(sixth_thread_tasks, 1);  // a fresh worker: the failed one ended
  EXPECT_NE(report.find(c.expected_text), std::string::npos) << report;
  EXPECT_NE(report.find("stack trace"), std::string::npos) << report;
  std::regex stamped(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} .*)");
  std::istringstream lines(report);
  int count = 0;
  // Every line must carry its own stamp, including the second line of a message with a line break
  // in it, such as the one in the `StdException` case.
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  }
  EXPECT_GE(count, 3);

  // Capacity is back to 5: a fifth task runs beside the four held ones.
  hold_workers(p, others_done, 1);
  EXPECT_EQ(p.running(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailingTask,
    testing::Values(
        ThrowCase{"StdException", [] { throw std::runtime_error("analysis blew up\nsecond line"); },
                  "analysis blew up"},
        ThrowCase{"AnyOtherValue", [] { throw 42; }, "not derived from std::exception"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pool, MostRecentlyFreedWorkerTakesTheNextTask) {
  Gate first_done, second_done;
  pool::Pool p(fixed_settings());
  OpenOnExit guard{&first_done, &second_done};

  std::thread::id first_id, second_id, third_id;
  // Both tasks must be running at the same time, or the second could be given to the first one's
  // worker and there would be a single worker to choose from.
  testing_support::Latch both_started(2);
  auto hold = [&](std::thread::id& id, Gate& gate) {
    return [&] {
      id = std::this_thread::get_id();
      both_started.count_down();
      gate.wait();
    };
  };
  ASSERT_EQ(p.Submit(hold(first_id, first_done)), "");
  ASSERT_EQ(p.Submit(hold(second_id, second_done)), "");
  both_started.wait();
  first_done.open();
  // Waiting for the first worker to become idle before opening the second gate fixes the order in
  // which they are freed, so the second is certainly the more recent.
  ASSERT_TRUE(eventually([&] { return p.idle() == 1; }));
  second_done.open();
  ASSERT_TRUE(eventually([&] { return p.idle() == 2; }));

  testing_support::Latch third_ran(1);
  ASSERT_EQ(p.Submit([&] {
    third_id = std::this_thread::get_id();
    third_ran.count_down();
  }),
            "");
  third_ran.wait();
  EXPECT_EQ(third_id, second_id);
  EXPECT_NE(third_id, first_id);
  // `running()` includes idle workers, so 2 means that no third worker was started for the last
  // task.
  EXPECT_EQ(p.running(), 2u);
}

TEST(Pool, IdleWorkersRetireAndNewOnesStartOnDemand) {
  Gate gate;
  pool::Pool p(fixed_settings(20ms));
  OpenOnExit guard{&gate};

  hold_workers(p, gate, 3);
  EXPECT_EQ(p.running(), 3u);
  gate.open();
  // With a 20ms expiry the three workers leave on their own once their tasks end. The `Submit`
  // that follows must then start a worker from an empty pool.
  ASSERT_TRUE(eventually([&] { return p.running() == 0; }));
  EXPECT_EQ(p.idle(), 0u);

  testing_support::Latch ran(1);
  ASSERT_EQ(p.Submit([&] { ran.count_down(); }), "");
  ran.wait();
}

}  // namespace
