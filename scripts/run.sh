#!/usr/bin/env bash
# Builds when needed and runs the system on its embedded default: the host with the
# plug-in and its window, the bundled reference game service on loopback.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/build/run/Core.exe" "$@"
