#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang in build-fuzz/ (or the folder
# in $QUILLET_FUZZ_BUILD) and runs each for the given seconds (default 1800,
# for a long soak; the test command runs a minute each), two at a time.
# Each target keeps the inputs it found in <build>/fuzz/corpus/<target>/,
# starting from the seeds fuzz/seeds.sh makes. A crash, a hang, a leak or
# a broken check fails the run; the input that did it is left in
# <build>/fuzz/crashes/ and its path is printed with the end of the log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-1800}
out=${QUILLET_FUZZ_BUILD:-$root/build-fuzz}

bash "$root/scripts/build.sh" "$out" -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DQUILLET_FUZZ=ON -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF --target quillet_fuzzers
bash "$root/fuzz/seeds.sh" "$out/fuzz/seeds"

# The inputs go to files on a tmpfs, in a folder of this run.
scratch=$(mktemp -d /dev/shm/quillet-fuzz-run-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$out/fuzz/crashes" "$out/fuzz/logs"

# Decoder libraries may ask for huge blocks on hostile files and handle a
# refusal, as in the sanitizer run of the media tests; libFuzzer's own
# limits catch the rest.
export ASAN_OPTIONS=max_allocation_size_mb=512:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1
for symbolizer in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v "$symbolizer" >/dev/null; then
    ASAN_SYMBOLIZER_PATH=$(command -v "$symbolizer")
    export ASAN_SYMBOLIZER_PATH
    break
  fi
done

# run <target> <seed kind>: one target for the time given; its status is
# left in $scratch/<target>.status.
run() {
  local name=$1 kind=$2
  local corpus=$out/fuzz/corpus/$name log=$out/fuzz/logs/$name.log
  mkdir -p "$corpus" "$scratch/$name"
  local status=0
  TMPDIR=$scratch/$name "$out/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -dict="$root/fuzz/dicts/$kind.dict" \
    -artifact_prefix="$out/fuzz/crashes/$name-" "$corpus" "$out/fuzz/seeds/$kind" \
    >"$log" 2>&1 || status=$?
  echo "$status" >"$scratch/$name.status"
}

mapfile -t fuzzers <"$out/fuzz/fuzzers.txt"
for line in "${fuzzers[@]}"; do
  # Two at a time: the machine has two cores.
  while [ "$(jobs -rp | wc -l)" -ge 2 ]; do wait -n || true; done
  read -r name kind <<<"$line"
  echo "fuzzing $name for ${seconds}s"
  run "$name" "$kind" &
done
wait

passed=0
failed=0
for line in "${fuzzers[@]}"; do
  read -r name kind <<<"$line"
  log=$out/fuzz/logs/$name.log
  status=$(cat "$scratch/$name.status" 2>/dev/null || echo "?")
  # The last status line: coverage, features, corpus and executions per second.
  summary=$(grep -E '^#[0-9]+.*cov:' "$log" | tail -n 1 || true)
  if [ "$status" = 0 ]; then
    passed=$((passed + 1))
    echo "ok     $name: $summary"
  else
    failed=$((failed + 1))
    echo "FAILED $name (status $status): $summary"
    tail -n 60 "$log" | sed 's/^/    /'
    grep -h 'Test unit written to' "$log" | sed 's/^.*written to /    input: /' || true
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
