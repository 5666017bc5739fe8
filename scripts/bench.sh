#!/usr/bin/env bash
# Builds the benchmarks (Release, into build-bench/), runs every one of them on loopback and
# writes bench/RESULTS.md: one table line per figure, with the reference measured in the same
# run, the ratio, the goal, and the machine and its load.
#
# Never run it while the tests run: bench_footprint, bench_reliability and bench_dashboard start
# the service's binary, which listens on the fixed port 9999 (they wait up to a minute for the
# port to be free). bench_dashboard drives Debian's Chromium through node, as the end-to-end tests do.
# The whole run takes about six minutes; each benchmark is stopped after four.
#
# Everything in bench/RESULTS.md from the line that starts with the notes marker below to its
# end is written by hand (runs made alone, before-and-after tables, what a figure's spread
# comes from): it is kept as it is, after the new table.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
out="$build/bench-output"
results=bench/RESULTS.md

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target kesa bench_search bench_intake bench_http bench_events bench_footprint bench_reliability bench_dashboard bench_screening bench_statement

notes_marker='<!-- Notes written by hand'
notes=""
if [ -f "$results" ]; then
  notes=$(sed -n "/^${notes_marker}/,\$p" "$results")
fi

mkdir -p "$out"
rm -f "$out"/*
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(load)
started=$(date +%s)
failed=()

# Runs one benchmark: the service's console output (statement trace, request lines) goes to
# <name>.stdout as it would to a file in production; progress and figures to <name>.stderr,
# shown as they come. Figure lines are kept with the load the benchmark started under.
run() {
  local name=$1
  shift
  local at
  at=$(load)
  echo "== $name $* (load $at)" >&2
  local status=0
  timeout 240 "$build/bench/$name" "$@" >"$out/$name.stdout" 2>"$out/$name.stderr" &
  local pid=$!
  tail -n +1 -f --pid=$pid "$out/$name.stderr" | grep --line-buffered -v '^FIGURE' >&2 || true
  wait $pid || status=$?
  grep '^FIGURE' "$out/$name.stderr" | sed "s/^FIGURE\t/${at%% *}\t/" >>"$out/figures.tsv" || true
  if [ "$status" -ne 0 ]; then
    echo "!! $name failed with status $status" >&2
    failed+=("$name")
  fi
}

: >"$out/figures.tsv"
run bench_search
run bench_intake
run bench_http
run bench_events
run bench_footprint
run bench_reliability
run bench_dashboard
run bench_screening
# Google Benchmark table (in bench_statement.stdout): the moved-file check beside a one-row read
run bench_statement

elapsed=$(($(date +%s) - started))
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
{
  echo "# Benchmark results"
  echo
  echo "Machine: $(nproc) CPUs ($cpu), Linux $(uname -r), run $(date '+%Y-%m-%d %H:%M %Z');" \
    "load average $load_before at the start, $(load) at the end; $elapsed s in all."
  echo
  echo "Written by \`scripts/bench.sh\`. Each figure is the median of repeated measurements, taken with its"
  echo "reference in the same run; the ratio is measured / reference. Loopback only; the service's console"
  echo "output (statement trace, request lines) went to a file, as in production. The load column is the"
  echo "1-minute load average when the benchmark started: on a shared machine a high load inflates latencies"
  echo "and fsync times. How each figure is measured is described at the top of its source in \`bench/\`."
  echo
  echo "| # | Figure | Measured | Reference (same run) | Ratio | Goal | Met | Load |"
  echo "|---|---|---|---|---|---|---|---|"
  awk -F'\t' '{ printf "| %s | %s | %s | %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6, $7, $8, $1 }' "$out/figures.tsv"
  if ((${#failed[@]})); then
    echo
    echo "Failed: ${failed[*]} (see $out/)."
  fi
  if [ -n "$notes" ]; then
    echo
    printf '%s\n' "$notes"
  fi
} >"$results"
echo "wrote $results ($elapsed s)" >&2
((${#failed[@]} == 0))
