#!/usr/bin/env bash
# Builds the benchmarks in release mode (build-release/, HS_JOBS jobs), runs every one of
# bench/ five times, the repetitions interleaved at random, and prints one table: the
# median of each, then the ratios and limits the system is held to, each with its
# verdict; with valgrind present also the script host's instructions per event against its
# floor's (scripts/event_cost.py). Exits non-zero when a limit is missed.
#   scripts/bench_report.sh [extra Google Benchmark flags]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHS_BENCH=ON >/dev/null
cmake --build "$build" --target hs_bench --parallel "${HS_JOBS:-$(nproc)}" >/dev/null
out=$(mktemp)
instr=$(mktemp)
trap 'rm -f "$out" "$instr"' EXIT
"$build/bench/hs_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null
# Instructions per event of host and floor under callgrind (when valgrind is here): the
# per-event cost that wake-ups and load on the machine do not move.
if command -v valgrind >/dev/null; then
  python3 "$root/scripts/event_cost.py" --build "$build" --events 10000 >"$instr" 2>&1 || true
fi
python3 - "$out" "$instr" <<'EOF'
import json, sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
median = {}
counter = {}  # run name -> {counter: median}
kept = ("name", "run_name", "run_type", "repetitions", "repetition_index", "threads",
        "aggregate_name", "aggregate_unit", "iterations", "real_time", "cpu_time", "time_unit",
        "family_index", "per_family_instance_index")
for b in runs:
    if b.get("aggregate_name") == "median":
        name = b["run_name"]
        # Fixed iteration counts are part of the name; the tables use the bare name.
        name = "/".join(p for p in name.split("/") if not p.startswith("iterations:") and p != "manual_time")
        median[name] = b["real_time"] * scale[b["time_unit"]]  # nanoseconds
        counter[name] = {k: v for k, v in b.items()
                         if k not in kept and isinstance(v, (int, float)) and not isinstance(v, bool)}

def show(ns):
    for unit, f in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= f:
            return "%.3g %s" % (ns / f, unit)
    return "%.3g ns" % ns

print("%-46s %12s  %s" % ("benchmark (median of 5)", "time", "counters"))
for name in sorted(median):
    extra = "  ".join("%s=%.4g" % kv for kv in sorted(counter[name].items()))
    print("%-46s %12s  %s" % (name, show(median[name]), extra))

# (what, value, limit text, passes)
checks = []
def ratio(what, a, b, limit, at_least):
    if a not in median or b not in median:
        checks.append((what, None, limit, False)); return
    r = median[a] / median[b]
    checks.append((what + " (%s / %s)" % (show(median[a]), show(median[b])), "%.3gx" % r,
                   ("≥ " if at_least else "≤ ") + "%gx" % limit, r >= limit if at_least else r <= limit))
def below(what, a, limit_ns):
    if a not in median:
        checks.append((what, None, "< " + show(limit_ns), False)); return
    checks.append((what, show(median[a]), "< " + show(limit_ns), median[a] < limit_ns))

ratio("repeated INI read vs fresh parse (speed-up)", "BM_IniReadParsedAfresh", "BM_IniReadCached", 50, True)
# Stream reassembly of 64 KB crafted so that every end looks like a message's tail.
below("link stream, 64 KB of \"0100\" repeated", "BM_StreamCrafted/1", 250e6)
below("link stream, 64 KB passing the length field", "BM_StreamCrafted/3", 250e6)
# A burst of 64 enciphered game commands answered through the real link (no Nagle waits).
below("64-command burst, service alone", "BM_Burst64Service", 5e6)
below("64-command burst, through Core.exe", "BM_Burst64Host", 5e6)
# The game on PostgreSQL, 100,000 members: at least 200 commands a second.
below("game command, PostgreSQL, 100,000 members", "BM_GameCommandMixPostgres", 5e6)
ratio("routing, 2,000 : 10 granted groups", "BM_RouteOrdinaryGroupMessage/2000/200",
      "BM_RouteOrdinaryGroupMessage/10/200", 1.5, False)
below("sweep tick over 2,000 groups", "BM_SweepTick/2000", 5e6)
# The sweep with 2,000 expired grants: no tick may block events for 50 ms.
below("sweep's longest tick, 2,000 expired of 200,000", "BM_SweepLongestTick/200000/2000", 50e6)
below("sweep's longest tick, 2,000 expired of 1,000,000", "BM_SweepLongestTick/1000000/2000", 50e6)
def value(run, name):
    return counter.get(run, {}).get(name)
def at_most(what, run, name, limit, unit):
    v = value(run, name)
    checks.append((what, None if v is None else "%.4g %s" % (v, unit), "≤ %g %s" % (limit, unit),
                   v is not None and v <= limit))
def rss_above(what, run, empty, limit_mb):
    a, b = value(run, "rss_kb"), value(empty, "rss_kb")
    if a is None or b is None:
        checks.append((what, None, "≤ %g MB" % limit_mb, False)); return
    d = (a - b) / 1024
    checks.append((what, "%.3g MB" % d, "≤ %g MB" % limit_mb, d <= limit_mb))

# The host with 10 menus and 10 groups runs each batch beside the floor's batch of the same
# events; vs_floor is the median of those pairs' ratios, which load on a shared machine
# disturbs least (the ratio of two medians taken at other moments is shown beside it).
def paired(what, run, alone, limit):
    v, f = value(run, "vs_floor"), value(run, "floor_ns_per_event")
    if v is None or f is None or run not in median:
        checks.append((what, None, "≤ %gx" % limit, False)); return
    apart = " / unpaired %.3gx" % (median[run] / median[alone]) if alone in median else ""
    checks.append((what + " (%s / %s paired%s)" % (show(median[run]), show(f), apart), "%.3gx" % v,
                   "≤ %gx" % limit, v <= limit))
paired("script host: ordinary message vs floor", "BM_HostOrdinaryMessage/10/10", "BM_FloorOrdinaryMessage", 1.3)
paired("script host: menu hit vs floor", "BM_HostMenuHit/10/10", "BM_FloorMenuHit", 1.3)
# The same two ratios in instructions per event (scripts/event_cost.py).
instructions = {}
for line in open(sys.argv[2], encoding="utf-8", errors="replace"):
    parts = line.split()
    if len(parts) == 4 and parts[0] in ("ordinary", "menu") and parts[3].endswith("x"):
        instructions[parts[0]] = (float(parts[1]), float(parts[2]), float(parts[3][:-1]))
for kind, what in (("ordinary", "ordinary message"), ("menu", "menu hit")):
    if kind not in instructions:
        checks.append(("script host: %s vs floor, instructions" % what, None, "≤ 1.3x", False)); continue
    h, f, r = instructions[kind]
    checks.append(("script host: %s vs floor, instructions (%.0f / %.0f)" % (what, h, f), "%.3gx" % r,
                   "≤ 1.3x", r <= 1.3))
ratio("ordinary message, 2,000 : 10 menus", "BM_HostOrdinaryMessage/2000/10", "BM_HostOrdinaryMessage/10/10", 1.15, False)
ratio("menu hit, 2,000 : 10 menus", "BM_HostMenuHit/2000/10", "BM_HostMenuHit/10/10", 1.15, False)
ratio("ordinary message, 2,000 : 10 granted groups", "BM_HostOrdinaryMessage/10/2000", "BM_HostOrdinaryMessage/10/10", 1.15, False)
ratio("menu hit, 2,000 : 10 granted groups", "BM_HostMenuHit/10/2000", "BM_HostMenuHit/10/10", 1.15, False)
rss_above("resident, 10,000 granted groups vs none", "BM_HostResident/10000/0", "BM_HostResident/0/0", 8)
rss_above("same, control window open", "BM_HostResident/10000/1", "BM_HostResident/0/1", 8)
below("grant command, 1,000,000 sections", "BM_HostGrantMillionSections/0", 1e9)
at_most("resident per section, 1,000,000 sections", "BM_HostGrantMillionSections/0", "rss_bytes_per_section",
        1024, "B")
below("same grant, control window open", "BM_HostGrantMillionSections/1", 1e9)
at_most("same resident, control window open", "BM_HostGrantMillionSections/1", "rss_bytes_per_section", 1024, "B")
ratio("encipher 300 B vs bare MD5(8 B)+CRC-32", "BM_Encipher/300", "BM_BareMd5AndCrc32/300", 3, False)
ratio("decipher 300 B vs bare MD5(8 B)+CRC-32", "BM_Decipher/300", "BM_BareMd5AndCrc32/300", 3, False)
below("card of a 2 KB answer", "BM_BuildCard2K", 100e3)
# The game service with 100,000 members: at least 1,000 commands a second on SQLite.
below("game command, SQLite, 100,000 members", "BM_GameCommandMixSqlite", 1e6)
below("game rank list of 1,000 members, SQLite", "BM_GameRankListSqlite", 20e6)

# The game through the real link and service process, group commit on SQLite (figures of the
# service alone; the floor is the target itself).
def at_least(what, run, name, limit, unit):
    v = value(run, name)
    checks.append((what, None if v is None else "%.4g %s" % (v, unit), "≥ %g %s" % (limit, unit),
                   v is not None and v >= limit))
# The service as it starts by default, on a file it shares (its log copied on a thread of
# its own); the file held alone (--db-exclusive, one connection that copies its log
# itself) is printed below.
at_least("game, SQLite, pipelined through the link, 8 robots", "BM_GameLinkPipelined/robots:8/exclusive:0/real_time",
         "commands_per_s", 30000, "/s")
# The closed loop's robot busy-waits for each answer (client_spins:1): on this virtual
# machine a thread woken from poll starts about 30 us late, the client's cost; the same
# loop with a robot that sleeps in poll is printed beside it.
closed = "BM_GameLinkClosedLoop/exclusive:1/client_spins:%d/real_time"
echo = "BM_LinkEchoClosedLoop/client_spins:%d/real_time"
at_most("game, SQLite, closed loop through the link, median", closed % 1, "p50_us", 60, "us")
# Its floor: the same link and poll loop answering at once, without the game.
for spins in (1, 0):
    g, f = value(closed % spins, "p50_us"), value(echo % spins, "p50_us")
    if g and f:
        print("%-46s %12s" % ("closed loop / echo floor, client %s" % ("busy-waits" if spins else "sleeps"),
                              "%.3gx (%.4g us / %.4g us; p99 %.4g us)" % (g / f, g, f, value(closed % spins, "p99_us"))))
# The game's own cost a command on SQLite (statements, commit, rules; no link), in rounds
# of 1 to 512 commands, and the pipelined figure of a service that holds its file alone.
for r in (1, 16, 128, 512):
    v = value("BM_GameCommandRoundsSqlite/%d/real_time" % r, "commands_per_s")
    if v:
        print("%-46s %12s" % ("game in-process, rounds of %d, a command" % r, "%.3g us" % (1e6 / v)))
v = value("BM_GameLinkPipelined/robots:8/exclusive:1/real_time", "commands_per_s")
if v:
    print("%-46s %12s" % ("game pipelined, 8 robots, file held alone", "%.0f /s" % v))
# Scale-out on PostgreSQL: 4 processes against 1, no busy answers, the books exact.
one, four = "BM_GameScaleOutPostgres/processes:1", "BM_GameScaleOutPostgres/processes:4"
if value(one, "commands_per_s") and value(four, "commands_per_s"):
    r = value(four, "commands_per_s") / value(one, "commands_per_s")
    checks.append(("game, PostgreSQL, 4 processes vs 1 (%.0f/s / %.0f/s)" % (value(four, "commands_per_s"),
                   value(one, "commands_per_s")), "%.3gx" % r, "≥ 3x", r >= 3))
else:
    checks.append(("game, PostgreSQL, 4 processes vs 1", None, "≥ 3x", False))
for p in (1, 2, 4):
    run = "BM_GameScaleOutPostgres/processes:%d" % p
    at_most("game, PostgreSQL, %d process(es): 系统繁忙 answers" % p, run, "busy", 0, "")
    at_least("game, PostgreSQL, %d process(es): books exact" % p, run, "exact", 1, "")

for name in sorted(median):
    if name.startswith("BM_GameCommandMix"):
        print("%-46s %12s" % (name[3:] + " (commands/s)", "%.0f" % (1e9 / median[name])))

print()
print("%-70s %10s %10s  %s" % ("target (figure / the figure it is divided by)", "measured", "limit", "verdict"))
failed = 0
for what, value, limit, ok in checks:
    failed += not ok
    print("%-70s %10s %10s  %s" % (what, value or "missing", limit, "met" if ok else "MISSED"))
sys.exit(1 if failed else 0)
EOF
