#!/usr/bin/env bash
# Removes the build folders given (default build/ and build-asan/ at the repository
# root). The operator's run directory (run/ or $HUANSHU_RUN_DIR) is outside them and is
# never touched; data that an older demo kept in BUILD/run/幻枢 is first moved into
# the run directory (as 幻枢, or 幻枢.from-build-TIME when that exists), so nothing is lost.
set -euo pipefail
root=${HS_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
run_dir=${HUANSHU_RUN_DIR:-$root/run}
(($#)) || set -- "$root/build" "$root/build-asan"
keep=$(readlink -f "$run_dir" 2>/dev/null || echo "$run_dir")
for dir in "$@"; do
  [ -e "$dir" ] || continue
  real=$(readlink -f "$dir")
  # A build folder that is, or holds, the run directory is left alone.
  case "$keep/" in "$real"/*) echo "clean: $dir holds the run directory $run_dir; left alone" >&2; continue ;; esac
  old="$dir/run/幻枢"
  if [ -f "$old/config.ini" ]; then
    to="$run_dir/幻枢"
    [ ! -e "$to" ] || to="$run_dir/幻枢.from-build-$(date +%Y%m%d-%H%M%S)"
    mkdir -p -- "$run_dir" && mv -- "$old" "$to" ||
      { echo "clean: cannot move the data in $old to $to; $dir left alone" >&2; continue; }
    echo "clean: the demo's data moved from $old to $to" >&2
  fi
  rm -rf -- "$dir"
done
