#!/usr/bin/env bash
# Runs the test suite under the sanitizers:
#   build-asan/  every test, built with AddressSanitizer + UndefinedBehaviorSanitizer;
#   build-tsan/  the tests where threads meet, built with ThreadSanitizer, and only the test
#                programs that hold them.
# Any sanitizer report fails the run, including one from a child process whose exit status a
# test does not look at: every report is also written under <build dir>/sanitizer-logs/.
# The browser test is left out: it drives the same binary as the other process tests, and
# the release run of scripts/test.sh covers it.
set -euo pipefail
cd "$(dirname "$0")/.."

# Tests that run code on several threads at once: the pools, the loggers and the statement
# trace, the database connections and transactions, the event streams, the batch analysis,
# the HTTP server's connections and handler threads, and the tests that send simultaneous
# requests. A test whose name says Concurrent, Simultaneous, AtOnce, Parallel or Stress joins
# them by its name.
TSAN_TESTS='Concurren|Simultaneous|AtOnce|Parallel|Stress|Pool\.|FailingTask|^SseTest\.|^BatchTest\.|^WebTest\.|^Db\.(BusyConnections|EachConnectionRuns)|^Transactions\.'
ASAN_EXCLUDE='^e2e\.'

jobs="${KESA_JOBS:-$(nproc)}"
failed=0

# A Debug build at -O0: compiling is most of this script's time, and with the sanitizers -O1
# doubles it (26 s against 51 s for one source of the API tests), while the tests themselves
# take about a minute either way.
configure() {  # dir sanitizers
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
    -DKESA_SANITIZE="$2" -DKESA_BUILD_TESTS=ON >/dev/null
}

# Runs ctest in `dir` with the given arguments; then any report in the logs fails the run.
run_tests() {  # dir label ctest-args...
  local dir=$1 label=$2
  shift 2
  rm -rf "$dir/sanitizer-logs"
  mkdir -p "$dir/sanitizer-logs"
  local status=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 "$@") || status=$?
  local reports
  reports=$(find "$dir/sanitizer-logs" -type f -size +0 | sort)
  if [ -n "$reports" ]; then
    echo "sanitize: $label reports:" >&2
    for f in $reports; do
      echo "---- $f" >&2
      head -n 80 "$f" >&2
    done
    status=1
  fi
  if [ "$status" -ne 0 ]; then
    echo "sanitize: $label FAILED" >&2
    failed=1
  else
    echo "sanitize: $label passed"
  fi
}

common_opts="halt_on_error=1:exitcode=86"

# ---- AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite ----
configure build-asan address,undefined
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS="$common_opts:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$PWD/build-asan/sanitizer-logs/asan"
export UBSAN_OPTIONS="$common_opts:print_stacktrace=1:log_path=$PWD/build-asan/sanitizer-logs/ubsan"
run_tests build-asan "AddressSanitizer+UndefinedBehaviorSanitizer" -E "$ASAN_EXCLUDE"
unset ASAN_OPTIONS UBSAN_OPTIONS

# ---- ThreadSanitizer: the tests where threads meet ----
# The programs that hold those tests, as the ASan build lists them.
mapfile -t tsan_targets < <(cd build-asan && ctest -N -V -R "$TSAN_TESTS" |
  sed -n 's|^[0-9]*: Test command: \([^ ]*\).*|\1|p' | xargs -r -n1 basename | sort -u)
if ((${#tsan_targets[@]} == 0)); then
  echo "sanitize: no test matches the ThreadSanitizer selection" >&2
  exit 1
fi
configure build-tsan thread
cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}"
export TSAN_OPTIONS="$common_opts:second_deadlock_stack=1:log_path=$PWD/build-tsan/sanitizer-logs/tsan"
run_tests build-tsan "ThreadSanitizer (${tsan_targets[*]})" -R "$TSAN_TESTS"
unset TSAN_OPTIONS

exit "$failed"
