#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan + UBSan) and runs each one for
# SECONDS seconds on its seed corpus and its kept regressions.
#   fuzz/run.sh SECONDS [HARNESS...]        default: every harness
# Environment: BUILD (default build-fuzz), CXX (default clang++), JOBS (compilers
# and harnesses run at once, default nproc).
# New inputs go to $BUILD/corpus/<harness>, findings to $BUILD/findings/.
# Exit status is non-zero when any harness finds a crash, a sanitizer report,
# a timeout or an out-of-memory input.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
seconds=${1:?usage: fuzz/run.sh SECONDS [HARNESS...]}
shift
build=${BUILD:-$repo/build-fuzz}
cxx=${CXX:-clang++}
all=(fuzz_textfields fuzz_ccir fuzz_modin fuzz_mapheader fuzz_mapbody fuzz_r12)
harnesses=("${@:-${all[@]}}")

# The readers and what they need. -ffp-contract=off as in the modules.
sources=(src/core/textfields.cpp src/core/parallel.cpp src/core/process.cpp src/core/interrupt.cpp
         src/core/errors.cpp
         src/core/ccir_file.cpp src/core/ccir_series.cpp src/core/ccir_maps.cpp
         src/core/layers.cpp src/core/profile.cpp src/core/modip.cpp
         src/core/messages.cpp src/core/mapgrid.cpp src/core/filestate.cpp
         src/assimilated/point/mapfiles.cpp
         src/assimilated/grid/wholemap.cpp src/slant/date_input.cpp
         src/core/ccir_lanes_avx2.cpp src/core/ccir_lanes_avx512.cpp)
# The vector kernels of the map series, each for its instruction set (chosen
# at run time, as in the modules).
declare -A source_flags=()
if [[ $(uname -m) == x86_64 ]]; then
  source_flags=([src/core/ccir_lanes_avx2.cpp]=-mavx2 [src/core/ccir_lanes_avx512.cpp]=-mavx512f)
fi
flags=(-std=c++17 -O1 -g -fno-omit-frame-pointer -ffp-contract=off
       -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$repo/src" -I"$repo/fuzz/harness")
mkdir -p "$build/obj" "$build/findings"

# Compilers and harnesses run side by side, at most $JOBS at once; every
# one is waited for by its pid, so each failure counts.
jobs_max=${JOBS:-$(nproc)}
pids=()
spawn() {
  while (( $(jobs -rp | wc -l) >= jobs_max )); do sleep 0.1; done
  "$@" &
  pids+=($!)
}
wait_all() {
  local p failed=0
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  pids=()
  return $failed
}

objs=()
for s in "${sources[@]}"; do
  o="$build/obj/$(echo "$s" | tr / _).o"
  if [[ ! -f "$o" || "$s" -nt "$o" || "$0" -nt "$o" ]] ||
     find "$repo/src" -name '*.hpp' -newer "$o" | grep -q .; then
    spawn "$cxx" "${flags[@]}" ${source_flags[$s]:-} -fsanitize=fuzzer-no-link -c "$s" -o "$o"
  fi
  objs+=("$o")
done
wait_all || { echo "compiling the readers failed" >&2; exit 2; }

declare -A max_len=([fuzz_textfields]=256 [fuzz_ccir]=65536 [fuzz_modin]=20000
                    [fuzz_mapheader]=400 [fuzz_mapbody]=20000 [fuzz_r12]=4096)
for h in "${harnesses[@]}"; do
  exe="$build/$h"
  src="fuzz/harness/$h.cpp"
  [[ -f "$src" ]] || { echo "no harness $h" >&2; exit 2; }
  if [[ ! -x "$exe" || "$src" -nt "$exe" || fuzz/harness/fuzz_common.hpp -nt "$exe" ]] ||
     for o in "${objs[@]}"; do [[ "$o" -nt "$exe" ]] && echo x; done | grep -q x; then
    spawn "$cxx" "${flags[@]}" -fsanitize=fuzzer "$src" "${objs[@]}" -o "$exe"
  fi
done
wait_all || { echo "linking the harnesses failed" >&2; exit 2; }

fuzz_one() {
  local h=$1 work="$build/corpus/$1"
  mkdir -p "$work"
  local dirs=("$work" "$repo/fuzz/corpus/$h")
  [[ -d "fuzz/regressions/$h" ]] && dirs+=("$repo/fuzz/regressions/$h")
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="${max_len[$h]:-4096}" -print_final_stats=1 \
      -artifact_prefix="$build/findings/$h-" "${dirs[@]}" >"$build/$h.log" 2>&1
}
echo "== ${harnesses[*]}: ${seconds}s each, up to $jobs_max at once"
hpids=()
for h in "${harnesses[@]}"; do
  spawn fuzz_one "$h"
  hpids+=($!)
done
status=0
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  log="$build/$h.log"
  if wait "${hpids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "   $h ok: $runs executions, $cov"
  else
    status=1
    echo "   $h FINDING (see $log):"
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$log" | head -8 | sed 's/^/   /'
  fi
done
exit $status
