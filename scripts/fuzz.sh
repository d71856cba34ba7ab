#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/, everything instrumented, AddressSanitizer) and
# runs each for SECONDS seconds (default 5) on a copy of its seed corpus in fuzz/corpus/<target>/.
# Prints one line per target with its executions and whether it crashed; exits non-zero on a crash.
# Crash inputs are kept in build-fuzz/crashes/<target>/.
set -uo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-5}
CLANG=${CLANG:-clang++-16}

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$CLANG" \
  -DTAMBERLO_FUZZ=ON -DTAMBERLO_TESTS=OFF >build-fuzz.configure.log 2>&1 || { cat build-fuzz.configure.log; exit 1; }
targets=()
for source in fuzz/*_fuzzer.cpp; do targets+=("$(basename "$source" .cpp)"); done
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}" >build-fuzz.build.log 2>&1 ||
  { tail -50 build-fuzz.build.log; exit 1; }

failed=0
for source in fuzz/*_fuzzer.cpp; do
  target=$(basename "$source" _fuzzer.cpp)
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$target/." "$work/"
  mkdir -p "build-fuzz/crashes/$target"
  log="build-fuzz/$target.log"
  # The JSON targets see inputs up to 64 KiB: deep nesting needs room.
  ASAN_OPTIONS=detect_leaks=0 "build-fuzz/fuzz/${target}_fuzzer" "$work" -max_total_time="$SECONDS_EACH" \
    -max_len=65536 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/crashes/$target/" >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  crashes=$(find "build-fuzz/crashes/$target" -type f | wc -l)
  printf 'fuzz %-20s %10s executions in %ss, %s crash input(s), exit %s\n' "$target" "${runs:-?}" "$SECONDS_EACH" "$crashes" "$rc"
  if [ "$rc" -ne 0 ] || [ "$crashes" -ne 0 ]; then failed=1; tail -30 "$log"; fi
  rm -rf "$work"
done
exit "$failed"
