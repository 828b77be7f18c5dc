#!/usr/bin/env bash
# Builds everything and runs every test, as CI does:
#   1. build/: the program optimised, with warnings as errors, what its
#      whole-program flows need and the benchmarks: the flows under Xvfb,
#      the scripts' checks, the two window tests that give the screens' tour
#      its pictures, the unit tests of the tests' memory scan (its verdict
#      must not depend on the optimisation) and a short smoke run of each
#      benchmark;
#   2. build-san/: every layer, the windows included, and every test program
#      under AddressSanitizer and UndefinedBehaviorSanitizer (clang): every
#      unit, peer and window test, then each libFuzzer target for a few
#      seconds on its corpus.
# The flows mostly wait on the program, the card and the windows: the
# sanitizer build compiles beside them at a lower priority. A test's verdict
# does not depend on the build it runs in (none waits on the machine's speed).
# Build folders: build/, build-san/ (kept, so a second run is fast).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

# As many jobs as cores, and as the memory holds: a compile or a fuzz target
# may take 2 GB, a sanitized test program up to 1 GB (a machine of many
# cores and little memory would otherwise have its tests killed).
cores=$(nproc)
memory_gb=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
at_most() { echo $(( $1 < $2 ? $1 : $2 > 1 ? $2 : 1 )); }  # min(a, b), at least 1
jobs=$(at_most "$cores" $((memory_gb / 2)))
# Most tests wait on servers, the card and the windows more than they
# compute: twice as many tests as cores keep the cores busy.
test_jobs=$(at_most $((cores * 2)) "$memory_gb")
echo "== $jobs jobs for builds and fuzzing, $test_jobs for tests ($cores cores, $memory_gb GB available)"
fuzz_seconds=${CARVELIN_FUZZ_SECONDS:-5}

# Every option a build relies on is given each time, so a folder configured
# otherwise before (by hand or by another script) is put back in shape.
configure() {  # folder, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCARVELIN_WERROR=ON "$@" >/dev/null
}

echo "== build (the program optimised, what its flows need, the benchmarks)"
# Line tables only: a crash still gives a backtrace with files and lines,
# and compiling and linking take much less time than with full debug data.
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARVELIN_WITH_QT=ON -DCARVELIN_TESTS=ON \
  -DCARVELIN_BENCH=ON -DCARVELIN_FUZZ=OFF -DCARVELIN_SANITIZE=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build -j "$jobs" --target carvelin_flows carvelin_benches unit_TestSupport

# Line tables only here too: a sanitizer's report still names files and
# lines, and the build takes less time than with full debug data.
CC=clang CXX=clang++ configure build-san -DCMAKE_BUILD_TYPE=Debug -DCARVELIN_SANITIZE=ON -DCARVELIN_FUZZ=ON \
  -DCARVELIN_WITH_QT=ON -DCARVELIN_TESTS=ON -DCARVELIN_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only
echo "== build (sanitizers and fuzz targets, every layer), beside the tests"
# In this script's own process group, not a session of its own: the
# kernel shares the cores between sessions equally, whatever their priority.
nice -n 15 cmake --build build-san -j "$jobs" >build-san/build.log 2>&1 &
san_build=$!

echo "== whole-program flows, scripts' checks, the screens' tour"
rm -rf build/e2e/screenshots
failed=0
ctest --test-dir build -j "$test_jobs" -L 'e2e|scripts|tour' --output-on-failure --no-tests=error || failed=1
echo "Screenshots of the end-to-end runs: $PWD/build/e2e/screenshots/"

echo "== the memory scan's unit tests, optimised"
ctest --test-dir build -R '^TestSupport[.]Memory[.]' --output-on-failure --no-tests=error || failed=1

if compgen -G "build/bench/bench_*" >/dev/null; then
  echo "== benchmarks (smoke run)"
  for b in build/bench/bench_*; do
    "$b" --benchmark_min_time=0.01 >/dev/null || failed=1
  done
fi

wait "$san_build" || { tail -n 80 build-san/build.log; echo "FAILED: the sanitizer build"; exit 1; }
echo "== tests under sanitizers (unit, peer, ui)"
# Leaks of the system's libraries are suppressed by library (tests/lsan.supp),
# never in our code. The leak check's reading of dynamic TLS is off: this
# compiler's runtime takes a block that happens to sit 16 bytes into a page
# for an old C library's header and reads a range from it, and the check at
# a program's exit then dies ("Tracer caught signal 11") after its tests
# passed. The fuzz targets run with the same.
export ASAN_OPTIONS=intercept_tls_get_addr=0
ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
  ctest --test-dir build-san -j "$test_jobs" -L 'unit|peer|ui' --output-on-failure --no-tests=error || failed=1

echo "== fuzz targets (${fuzz_seconds}s each)"
# Each target runs on a copy of its seed corpus (a seed may be a link to a
# test fixture), one a core; a failing one prints the end of its log. A
# target's own options (fuzz/<name>.options, one a line: a longer -timeout
# for one that lays pages out, a -dict) come after the common ones.
fuzz_one() {  # fuzz target
  local f=$1 name corpus work options=()
  name=$(basename "$f")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -rL "$corpus"/. "$work"/
  [ -f "fuzz/${name#fuzz_}.options" ] && mapfile -t options <"fuzz/${name#fuzz_}.options"
  echo "-- $name"
  "$f" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=0 "${options[@]}" "$work" 2>"$work.log" \
    || { echo "FAILED: $name"; tail -n 60 "$work.log"; return 1; }
  rm -rf "$work" "$work.log"
}
export -f fuzz_one
export fuzz_seconds
find build-san/fuzz -maxdepth 1 -name 'fuzz_*' -type f -executable -print0 | sort -z \
  | xargs -0 -n 1 -P "$jobs" bash -c 'fuzz_one "$1"' _ || failed=1
[ "$failed" = 0 ] || { echo "Some tests failed: see above."; exit 1; }
echo "All builds and tests passed."
