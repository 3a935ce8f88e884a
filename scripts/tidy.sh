#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy's checks) over the sources of the build folder given
# (default build/, configured by scripts/build.sh, which exports compile commands).
# clang does not know g++'s -fexec-charset=GB18030, so the commands are read without it.
# Prints one line a finding and exits non-zero when there is any.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
python3 - "$build/compile_commands.json" "$work/compile_commands.json" <<'PY'
import json, re, sys
commands = json.load(open(sys.argv[1]))
kept = []
for c in commands:
    if "/build" in c["file"] and "_autogen" in c["file"]:
        continue  # Qt's generated moc files
    c["command"] = re.sub(r"\s-f(exec|input)-charset=\S+", "", c["command"])
    kept.append(c)
json.dump(kept, open(sys.argv[2], "w"))
PY
python3 -c 'import json,sys; [print(c["file"]) for c in json.load(open(sys.argv[1]))]' "$work/compile_commands.json" |
  grep -v '_autogen' | sort -u |
  xargs -P "${HS_JOBS:-$(nproc)}" -n 4 clang-tidy -p "$work" --quiet 2>/dev/null |
  grep -E '^/.*(warning|error):' | sort -u >"$work/findings" || true
# One line a finding; the script fails when there is any.
cat "$work/findings"
[ ! -s "$work/findings" ]
