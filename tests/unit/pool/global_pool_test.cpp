// The process-wide analysis pool, made by the first Submit.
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

}  // namespace
