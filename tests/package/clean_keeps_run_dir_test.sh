#!/usr/bin/env bash
# scripts/clean.sh, as scripts/test.sh runs it, over a copy of the repository's layout:
# the build folders go, the run directory run/ (files, links, a read-only file, a
# link to nothing) stays byte for byte, and data an older demo left in build/run/幻枢
# moves into the run directory instead of being deleted.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d); trap 'chmod -R u+w "$tmp"; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
snapshot() { (cd "$1" && find . -printf '%p %y %m %l\n' | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum); }

root=$tmp/repo
mkdir -p "$root/scripts" "$root/build/run/幻枢/Expand" "$root/build-asan/x" "$root/run/幻枢/Runtime"
cp "$src/scripts/clean.sh" "$root/scripts/"
printf '[基本配置]\r\n机器人QQ=10000\r\n' | iconv -f UTF-8 -t GBK > "$root/run/幻枢/config.ini"
printf '\x00\xff\x80binary' > "$root/run/幻枢/斗图库.ini"
printf 'locked' > "$root/run/幻枢/群授权.ini"; chmod 0444 "$root/run/幻枢/群授权.ini"
ln -s "$root/build/run/Core.exe" "$root/run/Core.exe"
ln -s /nonexistent "$root/run/dangling"
before=$(snapshot "$root/run")

# The test script's own calls.
"$root/scripts/clean.sh" "$root/build"
"$root/scripts/clean.sh" "$root/build-asan"
[ ! -e "$root/build" ] && [ ! -e "$root/build-asan" ] || fail "the build folders are still there"
[ "$(snapshot "$root/run")" = "$before" ] || fail "the run directory changed"

# A run directory inside a build folder keeps that folder.
mkdir -p "$root/build/keep"
HUANSHU_RUN_DIR=$root/build/keep "$root/scripts/clean.sh" "$root/build" 2>/dev/null
[ -d "$root/build/keep" ] || fail "a build folder holding the run directory was deleted"
rm -rf "$root/build"

# An older demo's data inside the build folder is moved, not lost.
mkdir -p "$root/build/run/幻枢"; printf 'old' > "$root/build/run/幻枢/config.ini"
"$root/scripts/clean.sh" "$root/build" 2>/dev/null
[ ! -e "$root/build" ] || fail "build/ with old data was not removed"
moved=$(ls -d "$root/run/幻枢.from-build-"* 2>/dev/null | head -1)
[ -n "$moved" ] && [ "$(cat "$moved/config.ini")" = old ] || fail "the old demo data was lost"
[ "$(cat "$root/run/幻枢/config.ini" | iconv -f GBK -t UTF-8)" = "$(printf '[基本配置]\r\n机器人QQ=10000\r')" ] ||
  fail "the run directory's own config.ini changed"

# scripts/test.sh deletes nothing but through clean.sh.
if grep -nE 'rm -rf' "$src/scripts/test.sh"; then fail "scripts/test.sh removes folders itself"; fi
grep -q 'scripts/clean.sh" "$root/build"' "$src/scripts/test.sh" || fail "scripts/test.sh does not clean through clean.sh"
echo ok
