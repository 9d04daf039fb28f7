#!/usr/bin/env bash
# Builds Pelta with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and runs
# every test there. Leaks inside the NeXus and HDF libraries (not ours) are suppressed by
# name in .ci/lsan.supp; any other leak, memory error or undefined behaviour fails the test.
set -euo pipefail
cd "$(dirname "$0")/.."
# Line tables only (-g1): what the sanitizers' reports need, at a fraction of the cost of full
# debug information. -O2 as in the normal build: GCC 12 crashes on a file compiled at -O3
# over a precompiled header made at -O1 with the sanitizers.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 -DPELTA_SANITIZE=ON -DPELTA_BUILD_BENCH=OFF > /dev/null
cmake --build build-asan --parallel "$(nproc)"
# The HDF libraries ask for absurd sizes on damaged files and cope with a refused allocation;
# the system allocator refuses those in the program, so the sanitizer's refuses them too.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_odr_violation=0:allocator_may_return_null=1
export LSAN_OPTIONS="suppressions=$PWD/.ci/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure --timeout 900 -j "$(nproc)"
