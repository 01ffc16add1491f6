#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the main jobs on their example inputs:
# the example AMI host drives libdrelan2.so over its built-in channel with a built-in parameter
# string, then runs libkorvex.so with its own built-in parameter string: AMI_Init in statistical
# mode on the same channel's impulse response, then GetWave mode over the channel's waveform.
# Then the channel simulation engine runs the example link (tools/link/, copied with both model
# libraries into build/link/) in that directory and its log is printed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
build="$here/build"
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)"
"$build/tools/ami_host" "$build/src/dfemodel/libdrelan2.so"
echo
"$build/tools/ami_host" "$build/src/korvexmodel/libkorvex.so"
echo
cd "$build/link"
status=0
"$build/tools/tarvik" link.txt || status=$?
cat tarvik.log
exit "$status"
