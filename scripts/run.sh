#!/usr/bin/env bash
# Builds the programs when needed and starts the interactive mode of the host in the
# operator's run directory: run/ at the repository root (or --run-dir DIR, or
# $HUANSHU_RUN_DIR), which holds links to the built programs and the data folder 幻枢/.
# No build, test or clean command deletes it. Options after it: see README, "Demo".
# Only what runs is built; test.sh builds the rest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
run_dir=${HUANSHU_RUN_DIR:-$root/run}
if [ "${1:-}" = --run-dir ]; then
  [ $# -ge 2 ] || { echo "run.sh: --run-dir needs a directory" >&2; exit 2; }
  run_dir=$2; shift 2
fi
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --parallel "${HS_JOBS:-$(nproc)}" --target \
  core_exe message_dll huanshu_plugin game-service UpLoad.exe msc msc_speaker silk_encoder console_web
# Data an older demo kept inside the build folder moves to the run directory once.
old="$root/build/run/幻枢"
if [ -f "$old/config.ini" ] && [ ! -e "$run_dir/幻枢/config.ini" ]; then
  mkdir -p "$run_dir/幻枢"
  for entry in "$old"/* "$old"/.[!.]*; do
    [ -e "$entry" ] && [ "$(basename "$entry")" != Expand ] && { mv -n -- "$entry" "$run_dir/幻枢/" || true; }
  done
  mkdir -p "$old/Runtime"
fi
HUANSHU_PROGRAMS="$root/build/run" exec "$root/packaging/huanshu" --run-dir "$run_dir" -- "$@"
