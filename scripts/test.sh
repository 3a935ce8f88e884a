#!/usr/bin/env bash
# Installs what is missing, builds everything from scratch and runs every test; then the
# same suite again under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer
# in build-asan/, and every fuzz target for a short time (HS_FUZZ_SECONDS, default 10).
# The fuzz targets are built in build-asan/ beside the suite (the libraries then carry the
# fuzzers' coverage hooks, which the tests do not notice), so the tree is compiled twice,
# not three times.
# HS_JOBS=N bounds every step: the compilers, ctest's parallel tests and the fuzz targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export HS_JOBS=${HS_JOBS:-$(nproc)}
"$root/scripts/deps.sh"
"$root/scripts/clean.sh" "$root/build"   # the run directory run/ is not touched
# Line tables only (-g1): a failure's stack still names files and lines, and the tree
# compiles in about two thirds of the time of full debugging information.
"$root/scripts/build.sh" "$root/build" -DHS_WERROR=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cd "$root/build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$HS_JOBS"

"$root/scripts/clean.sh" "$root/build-asan"
# -O1 with line tables only: the sanitizers' usual level, compiled in about half the time; and
# without NDEBUG, so assertions are checked too.
"$root/scripts/build.sh" "$root/build-asan" -DHS_SANITIZE=ON -DHS_FUZZ=ON -DHS_BENCH=OFF -DHS_WERROR=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
cd "$root/build-asan"
ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=0 \
LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$HS_JOBS"

FUZZ_JOBS=${FUZZ_JOBS:-$HS_JOBS} FUZZ_BUILD="$root/build-asan" "$root/scripts/fuzz.sh" "${HS_FUZZ_SECONDS:-10}"
