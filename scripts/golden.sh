#!/usr/bin/env bash
# Regenerates the golden files of the engine's example link (tests/engine/data/golden/expected/)
# from a run of the built engine program in a fresh directory: every file the run writes except
# its log, the report's local-time line (its third) replaced by "<ctime>". The test suite only
# compares; review the differences by hand before committing them.
#   scripts/golden.sh [build directory, default build]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
data="$here/tests/engine/data/golden"
cmake --build "$build" --target tarvik korvex drelan2
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
cp "$data"/example/* "$run"/
cp "$build/src/korvexmodel/libkorvex.so" "$build/src/dfemodel/libdrelan2.so" "$run"/
inputs=$(ls "$run")
(cd "$run" && "$build/tools/tarvik" link.txt)
rm -rf "$data/expected"
mkdir -p "$data/expected"
for file in "$run"/*; do
  name=$(basename "$file")
  [ "$name" = tarvik.log ] && continue
  grep -qxF "$name" <<<"$inputs" && continue
  cp "$file" "$data/expected/$name"
done
sed -i '3s/.*/<ctime>/' "$data/expected/chrpt.txt"
echo "goldens written to $data/expected:"
ls "$data/expected"
