#!/usr/bin/env bash
# Builds the run directory when needed and starts the interactive mode of the host:
# the plug-in and its window, the bundled reference game service on loopback, the chat
# window (options: see README, "Demo"). Only what runs is built; test.sh builds the rest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target \
  core_exe message_dll huanshu_plugin game-service UpLoad.exe msc msc_speaker silk_encoder
exec "$root/build/run/Core.exe" "$@"
