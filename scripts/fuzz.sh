#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz/, g++ with ASan, UBSan and libFuzzer: fuzz/README.md)
# and runs each for SECONDS, several at once, from its seed corpus fuzz/corpus/<target>.
# New inputs go to build-fuzz/fuzz/work/<target>, crashes to build-fuzz/fuzz/findings/<target>.
# Prints one line per target: executions, executions per second, corpus, findings.
# Exits non-zero when a target found anything.
#   scripts/fuzz.sh SECONDS [TARGET...]     FUZZ_JOBS=N sets how many run at once (default:
#   HS_JOBS, else the cores); HS_JOBS also bounds the build's jobs
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}; shift
build=${FUZZ_BUILD:-$root/build-fuzz}

cmake -S "$root" -B "$build" -G Ninja -DHS_SANITIZE=ON -DHS_FUZZ=ON -DHS_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_targets --parallel "${HS_JOBS:-$(nproc)}" >/dev/null

targets=("$@")
((${#targets[@]})) || mapfile -t targets < "$build/fuzz/targets.txt"
jobs=${FUZZ_JOBS:-${HS_JOBS:-$(nproc)}}

# The targets write scratch files (INI files, run directories): memory is faster than a disk
# that syncs every INI write.
scratch=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp )/hs-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local t=$1 work=$build/fuzz/work/$1 found=$build/fuzz/findings/$1 seeds=$root/fuzz/corpus/$1
  local dict=()
  rm -rf "$found"; mkdir -p "$work" "$found" "$seeds"
  [ -f "$root/fuzz/dict/$t.dict" ] && dict=("-dict=$root/fuzz/dict/$t.dict")
  (cd "$scratch" && "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=16384 -print_final_stats=1 -artifact_prefix="$found/" "${dict[@]}" "$work" "$seeds" \
      >"$build/fuzz/$t.log" 2>&1) || true
}

mkdir -p "$build/fuzz"
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if ((running >= jobs)); then wait -n || true; running=$((running - 1)); fi
done
wait

status=0
printf '%-20s %12s %10s %8s %9s\n' target executions "exec/s" corpus findings
for t in "${targets[@]}"; do
  log=$build/fuzz/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  corpus=$(find "$build/fuzz/work/$t" -type f | wc -l)
  findings=$(find "$build/fuzz/findings/$t" -type f | wc -l)
  printf '%-20s %12s %10s %8s %9s\n' "$t" "${execs:-?}" "${rate:-?}" "$corpus" "$findings"
  if ((findings)) || [ -z "$execs" ]; then
    status=1
    echo "--- $t: $log" >&2
    grep -E 'ERROR|property broken|runtime error|SUMMARY|Test unit written' "$log" | head -5 >&2 || true
  fi
done
exit $status
