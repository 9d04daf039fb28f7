#!/usr/bin/env bash
# Configures and builds Pelta into build/: optimised (-O2) without debug information, the
# sources of each library merged into a few unity files, benchmarks left out. This is the
# quickest full build; for day-to-day work configure a folder of your own (see the README).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 -DPELTA_BUILD_BENCH=OFF > /dev/null
cmake --build build --parallel "$(nproc)"
