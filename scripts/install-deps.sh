#!/usr/bin/env bash
# Installs the Debian 12 packages Pelta builds, tests and runs with. With --fuzz, also clang
# with libFuzzer's runtime for the fuzz targets (scripts/fuzz.sh and CI; not needed to build,
# test or run the program).
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libgl1-mesa-dev libqcustomplot-dev
  libnexus1 libnexus-dev libhdf5-dev libfftw3-dev
  gle-graphics bzip2 xdg-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
