#include "web/executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <system_error>

namespace {

// A job whose thread cannot be started is refused, not lost or left to wait; the executor
// goes on with the next one.
TEST(Executor, JobWithoutAThreadIsRefusedAndTheNextOneRuns) {
  std::atomic<int> starts{0};
  // One thread at most, and the system refuses the first: a refused start that still
  // counted as a thread would leave every later job waiting.
  web::Executor executor(
      [&starts](std::function<void()> work) {
        if (starts++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        web::Executor::StartDetached(std::move(work));
      },
      1);
  std::atomic<bool> refused_ran{false};
  EXPECT_FALSE(executor.Post([&] { refused_ran = true; }));
  std::promise<void> ran;
  EXPECT_TRUE(executor.Post([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(refused_ran);
}

}  // namespace
