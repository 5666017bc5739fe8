#include "pool/global_pool.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <exception>

#include "platform/console_sink.hpp"

namespace pool {

using namespace std::chrono_literals;

std::atomic<workers::Pool*> GlobalPool{nullptr};
std::once_flag once;

void initGlobalPool() {
  try {
    // Deliberately never deleted: workers may still be running when the process exits.
    GlobalPool.store(
        new workers::Pool({.capacity = 5, .idle_expiry = 1s, .when_full = workers::WhenFull::Wait, .max_waiting = 100}),
        std::memory_order_release);
  } catch (const std::exception& e) {
    platform::PrintError(fmt::format("level=fatal msg=\"Failed to create global pool: {}\"\n", e.what()));
    std::exit(1);
  }
  platform::Print("初始化pool\n");
}

std::string Submit(std::function<void()> task) {
  std::call_once(once, initGlobalPool);
  return GlobalPool.load(std::memory_order_acquire)->Submit(std::move(task));
}

workers::Pool& Background() {
  // Never deleted, as GlobalPool. Each feeder holds a worker only while its batch is being
  // handed to the analysis pool, whose 100 waiting submitters come far below this bound.
  static workers::Pool* const background =
      new workers::Pool({.capacity = 1024, .idle_expiry = 10s, .when_full = workers::WhenFull::Queue});
  return *background;
}

}  // namespace pool
