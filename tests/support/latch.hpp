#pragma once
// std::latch's interface on a mutex and a condition variable. GCC 12's std::latch waits
// through std::atomic::wait, which can miss a wake-up on systems without a futex (Windows:
// GCC bug 106183), leaving a test hung; this one cannot.
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace testing_support {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down(std::ptrdiff_t n = 1) {
    std::lock_guard lock(mu_);
    count_ -= n;
    if (count_ <= 0) cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return count_ <= 0; });
  }
  void arrive_and_wait(std::ptrdiff_t n = 1) {
    count_down(n);
    wait();
  }
  bool try_wait() {
    std::lock_guard lock(mu_);
    return count_ <= 0;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::ptrdiff_t count_;
};

}  // namespace testing_support
