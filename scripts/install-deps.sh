#!/usr/bin/env bash
# Installs with apt-get whatever the build, the tests, the benchmarks and the fuzzer need and the
# machine lacks; does nothing when everything is present. ("locales" brings the locale sources from
# which the tests build a decimal-comma locale; valgrind checks that unloading a model library
# gives back all it took.)
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  liblapack-dev libblas-dev gfortran libfftw3-dev
  clang libclang-rt-14-dev
  locales valgrind
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
