#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the main job on its built-in example input.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
build="$here/build"
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)"
exec "$build/tools/korvex_params"
