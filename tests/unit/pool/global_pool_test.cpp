// The process's two pools: the analysis pool, made by the first Submit, and the background
// pool that batch feeders run on.
#include "pool/global_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/latch.hpp"

namespace {

using namespace std::chrono_literals;

// Runs first in its program: nothing has submitted yet.
TEST(GlobalPool, FirstSubmitsCreateItOnceAndSayItOnce) {
  ASSERT_EQ(pool::GlobalPool.load(), nullptr);
  constexpr int submitters = 8;
  testing_support::Latch go(submitters);
  testing_support::Latch ran(submitters);
  std::vector<std::string> errors(submitters, "not returned");

  testing::internal::CaptureStdout();
  {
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
  EXPECT_EQ(s.when_full, workers::WhenFull::Wait);
  EXPECT_EQ(s.max_waiting, 100u);
  EXPECT_EQ(s.idle_expiry, 1s);
}

// Each batch's feeder may wait in the analysis pool's Submit for as long as the batch lasts,
// so the background pool runs many of them at once, well past the analysis pool's five, and
// taking one in never holds up its submitter.
TEST(GlobalPool, BackgroundRunsManyWaitingTasksAtOnce) {
  constexpr int feeders = 20;
  // Shared with the tasks, which may still be leaving it when the test ends.
  struct Held {
    testing_support::Latch all_running{feeders};
    testing_support::Latch release{1};
  };
  auto held = std::make_shared<Held>();
  auto submitted = std::async(std::launch::async, [held] {
    std::vector<std::string> errors;
    for (int i = 0; i < feeders; ++i) {
      errors.push_back(pool::Background().Submit([held] {
        held->all_running.count_down();
        held->release.wait();
      }));
    }
    return errors;
  });
  const bool returned = submitted.wait_for(10s) == std::future_status::ready;
  if (!returned) held->release.count_down();
  ASSERT_TRUE(returned) << "a background submitter blocked";
  for (const auto& e : submitted.get()) EXPECT_EQ(e, "");
  // A pool of fewer workers would queue the rest behind the held ones; the bound only
  // turns that hang into a failure.
  bool all_ran = false;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !all_ran && std::chrono::steady_clock::now() < deadline;) {
    all_ran = held->all_running.try_wait();
    std::this_thread::sleep_for(1ms);
  }
  const std::size_t queued = pool::Background().queued();
  held->release.count_down();
  EXPECT_TRUE(all_ran);
  EXPECT_EQ(queued, 0u);
}

}  // namespace
