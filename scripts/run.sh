#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the main job on its built-in example input:
# the example AMI host drives libdrelan2.so over its built-in channel with a built-in parameter
# string.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
build="$here/build"
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)"
exec "$build/tools/ami_host" "$build/src/dfemodel/libdrelan2.so"
