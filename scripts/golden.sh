#!/usr/bin/env bash
# Regenerates the golden files of the engine's example link (tests/engine/data/golden/expected/)
# from a run of the built engine program in a fresh directory: every file the run writes except
# its log, the report's local-time line (its third) replaced by "<ctime>" and, in the dump of the
# merged channel tree, the run's directory, command line and start time by masks. The test suite only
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
perl -0pi -e 's/\(__CmdFileDir [^\n]*\)/(__CmdFileDir <dir> )/g; s/\(ArgcArgv [^\n]*\)/(ArgcArgv <command> )/g; s/Command = '"'"'[^'"'"']*'"'"'/Command = '"'"'<command>'"'"'/g; s/\(ctime "[^"]*"/(ctime "<ctime>"/g' \
    "$data/expected/_hss_tarvik_merged.txt"
echo "goldens written to $data/expected:"
ls "$data/expected"
