#pragma once
// The process-wide pools: the analysis pool (5 running tasks, at most 100 waiting
// submitters, workers retired after 1 s idle), created on the first Submit, and the
// background pool for work that may itself wait in Submit. Neither is ever closed.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "workers/pool.hpp"

namespace pool {

// Absent (null) until the first Submit; set once under `once`, then never changes.
extern std::atomic<workers::Pool*> GlobalPool;
extern std::once_flag once;

// Creates GlobalPool and prints "初始化pool". Callers go through Submit, which runs it
// under `once`. A pool that cannot be created ends the process with status 1.
void initGlobalPool();

// Hands `task` to GlobalPool (see workers::Pool::Submit). Returns an error text, empty on
// success.
[[nodiscard]] std::string Submit(std::function<void()> task);

// Long-lived background work that must not hold up a request, such as a batch's feeder,
// which waits in Submit item after item: tasks queue when every worker is busy, and
// workers retire after 10 s idle. Created on first use; throws when it cannot be.
workers::Pool& Background();

}  // namespace pool
