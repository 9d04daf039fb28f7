#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each for SECONDS seconds, one after another, seeded from files the
# program's own writers make (and from the real instrument files when that folder exists).
# Corpora grow in build-fuzz/corpus/<target>/, findings land in build-fuzz/findings/, and each
# run's log in build-fuzz/logs/<target>.log.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      default: 60 seconds, every target
#   FUZZ_BUILD_ONLY=1 scripts/fuzz.sh           build and seed only (for CI)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets="$*"
[ -n "$targets" ] || targets="fuzz_mud fuzz_psi_bin fuzz_mdu fuzz_macq fuzz_record_layout fuzz_argus fuzz_two_column
  fuzz_grouping_file fuzz_dead_times fuzz_plot_settings fuzz_ini fuzz_fit_log fuzz_nexus fuzz_nexus_hdf4
  fuzz_nexus_contained fuzz_reader_result"

bash "$root/scripts/install-deps.sh" --fuzz
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DPELTA_BUILD_UI=OFF -DPELTA_BUILD_TESTS=OFF -DPELTA_BUILD_BENCH=OFF -DPELTA_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --target write_seeds $targets -j"${FUZZ_JOBS:-2}"

mkdir -p "$build/corpus" "$build/findings" "$build/logs"
"$build/fuzz/write_seeds" "$build/corpus"
real="$root/../shared/data/real"
if [ -d "$real" ]; then
  mkdir -p "$build/corpus/fuzz_mud" "$build/corpus/fuzz_psi_bin" "$build/corpus/fuzz_mdu" \
    "$build/corpus/fuzz_nexus_contained"
  find "$real" -name '*.msr' -exec cp -n {} "$build/corpus/fuzz_mud/" \;
  find "$real" -name '*.bin' -exec cp -n {} "$build/corpus/fuzz_psi_bin/" \;
  find "$real" -name '*.mdu' -exec cp -n {} "$build/corpus/fuzz_mdu/" \;
  # Real NeXus files take a fifth of a second each under the sanitizers: only the contained
  # target, which is slow anyway, starts from them.
  find "$real" -iname '*.nxs*' -size -700k -exec cp -n {} "$build/corpus/fuzz_nexus_contained/" \;
fi
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

# Readers that go through files of their own (MacQ copies every input) run faster in memory.
[ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm

status=0
for t in $targets; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  echo "== $t: $seconds s"
  # Short inputs keep the parsers fast; NeXus files need their whole HDF structure.
  # The in-process NeXus targets run in libFuzzer's fork mode: the NeXus and HDF libraries leak
  # on every file they cannot open and crash inside themselves on some damaged ones (in the
  # program the reader process contains both), so each crash is kept in findings/ for triage,
  # and the campaign goes on.
  case $t in
    fuzz_nexus | fuzz_nexus_hdf4) len=40000 mode="-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1" ;;
    fuzz_nexus_contained) len=1200000 mode= ;;
    *) len=70000 mode= ;;
  esac
  if ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/$t" "$build/corpus/$t" $mode -max_total_time="$seconds" -max_len="$len" -timeout=20 \
      -rss_limit_mb=4096 -artifact_prefix="$build/findings/$t/" -print_final_stats=1 \
      >"$build/logs/$t.log" 2>&1; then
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/logs/$t.log" | tr '\n' ' '
    echo
    if [ -n "$(ls "$build/findings/$t")" ]; then
      status=1
      echo "$t: findings to triage in $build/findings/$t/ (a stack wholly inside a system library is that library's)"
    fi
  else
    status=1
    echo "$t: FINDING, see $build/logs/$t.log and $build/findings/$t/"
  fi
  # A fault inside the NeXus reader's child process is reported in the log, not as a finding.
  grep -l "ERROR: AddressSanitizer\|runtime error:" "$build/logs/$t.log" >/dev/null 2>&1 &&
    echo "$t: sanitizer report in the log (child process?): $build/logs/$t.log"
done
exit $status
