#!/usr/bin/env bash
# Builds the benchmarks in release mode (build-release/), runs every one of bench/ five
# times and prints one table: the median of each, then the ratios and limits the system
# is held to, each with its verdict. Exits non-zero when a limit is missed.
#   scripts/bench_report.sh [extra Google Benchmark flags]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHS_BENCH=ON >/dev/null
cmake --build "$build" --target hs_bench --parallel "$(nproc)" >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bench/hs_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null
python3 - "$out" <<'EOF'
import json, sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
median = {}
for b in runs:
    if b.get("aggregate_name") == "median":
        median[b["run_name"]] = b["real_time"] * scale[b["time_unit"]]  # nanoseconds

def show(ns):
    for unit, f in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= f:
            return "%.3g %s" % (ns / f, unit)
    return "%.3g ns" % ns

print("%-46s %12s" % ("benchmark (median of 5)", "time"))
for name in sorted(median):
    print("%-46s %12s" % (name, show(median[name])))

# (what, value, limit text, passes)
checks = []
def ratio(what, a, b, limit, at_least):
    if a not in median or b not in median:
        checks.append((what, None, limit, False)); return
    r = median[a] / median[b]
    checks.append((what, "%.3gx" % r, ("≥ " if at_least else "≤ ") + "%gx" % limit,
                   r >= limit if at_least else r <= limit))
def below(what, a, limit_ns):
    if a not in median:
        checks.append((what, None, "< " + show(limit_ns), False)); return
    checks.append((what, show(median[a]), "< " + show(limit_ns), median[a] < limit_ns))

ratio("repeated INI read vs fresh parse (speed-up)", "BM_IniReadParsedAfresh", "BM_IniReadCached", 50, True)
# Stream reassembly of 64 KB crafted so that every end looks like a message's tail.
below("link stream, 64 KB of \"0100\" repeated", "BM_StreamCrafted/1", 250e6)
# The game on PostgreSQL, 100,000 members: at least 200 commands a second.
below("game command, PostgreSQL, 100,000 members", "BM_GameCommandMixPostgres", 5e6)
ratio("routing, 2,000 : 10 granted groups", "BM_RouteOrdinaryGroupMessage/2000/200",
      "BM_RouteOrdinaryGroupMessage/10/200", 1.5, False)
below("sweep tick over 2,000 groups", "BM_SweepTick/2000", 5e6)
ratio("encipher 300 B vs bare MD5(8 B)+CRC-32", "BM_Encipher/300", "BM_BareMd5AndCrc32/300", 3, False)
ratio("decipher 300 B vs bare MD5(8 B)+CRC-32", "BM_Decipher/300", "BM_BareMd5AndCrc32/300", 3, False)
below("card of a 2 KB answer", "BM_BuildCard2K", 100e3)
# The game service with 100,000 members: at least 1,000 commands a second on SQLite.
below("game command, SQLite, 100,000 members", "BM_GameCommandMixSqlite", 1e6)
below("game rank list of 1,000 members, SQLite", "BM_GameRankListSqlite", 20e6)

for name in sorted(median):
    if name.startswith("BM_GameCommandMix"):
        print("%-46s %12s" % (name[3:] + " (commands/s)", "%.0f" % (1e9 / median[name])))

print()
print("%-46s %10s %10s  %s" % ("target", "measured", "limit", "verdict"))
failed = 0
for what, value, limit, ok in checks:
    failed += not ok
    print("%-46s %10s %10s  %s" % (what, value or "missing", limit, "met" if ok else "MISSED"))
sys.exit(1 if failed else 0)
EOF
