#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build (./dev.sh build fuzz).
#   fuzz.sh replay BUILD TARGET            each regression and seed once, leak check at exit (ctest -L fuzz)
#   fuzz.sh smoke BUILD [SECONDS]          every target for SECONDS (15) from its seeds, JOBS at a time; a fixed
#                                          random seed, so a run tries the same inputs in the same order
#   fuzz.sh campaign BUILD [TARGET...] [--runs N | --time T] [--modes PATTERN]
#                                          libFuzzer's -fork over JOBS processes per target, corpora kept in
#                                          BUILD/corpus/TARGET; prints runs, runs/s, coverage, corpus, findings.
#                                          --modes runs each target once per letter, each run with the limits
#                                          given: c a coverage run, s a speed run (KVO_FUZZ_SPEED=1: the script
#                                          targets with the JIT and without the line hook); the default is c
# Each target's options live beside it in tests/fuzz/targets/TARGET.options (or native/TARGET.options), one per
# line: "max_len N", "dict FILE" (in tests/fuzz/dict/), "seeds shared:DIR" (below the shared test material, read in
# place) or "seeds repo:DIR" (below the source tree). Seed generators tests/fuzz/seeds/TARGET.lua write into
# BUILD/seeds/TARGET.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
shared=${KVO_SHARED_DIR:-$src/../shared}
JOBS=${JOBS:-$(nproc)}
mode=$1 build=$(cd "$2" && pwd)
shift 2

optfile() {
  local f
  for f in "$here/targets/$1.options" "$here/native/$1.options"; do [ -f "$f" ] && { echo "$f"; return; }; done
  echo /dev/null
}

# libFuzzer flags of a target (max_len, dictionary).
flags() {
  local key val
  while read -r key val; do
    case "$key" in
      max_len) echo "-max_len=$val" ;;
      dict) echo "-dict=$here/dict/$val" ;;
    esac
  done <"$(optfile "$1")"
}

# The seed folders of a target (generated seeds first).
seeds() {
  local t=$1 key val gen=$build/seeds/$1
  if [ -f "$here/seeds/$t.lua" ]; then
    rm -rf "$gen" && mkdir -p "$gen"
    "$build/kvolua" "$here/seeds/$t.lua" "$gen" >/dev/null
  fi
  [ -d "$gen" ] && echo "$gen"
  [ -d "$here/regressions/$t" ] && echo "$here/regressions/$t"
  while read -r key val; do
    [ "$key" = seeds ] || continue
    case "$val" in
      shared:*) [ -d "$shared/testdata/${val#shared:}" ] && echo "$shared/testdata/${val#shared:}" ;;
      repo:*) echo "$src/${val#repo:}" ;;
    esac
  done <"$(optfile "$t")"
  return 0
}

targets() {
  local f
  for f in "$build"/fuzz_*; do [ -x "$f" ] && basename "$f" | sed 's/^fuzz_//'; done
}

# The time limit of one input: 10 s. In a test run's replay and smoke, beside other work, it is stretched by the
# load per core (the larger of the 1- and 5-minute load averages over the cores, at least 1) and by
# KVO_TEST_TIME_SCALE, as the tests' deadlines are: it is there for inputs that hang or cost far too much, and at
# load 60-85 on 8 cores an input of one second of CPU took past 10 s. A campaign keeps the 10 s.
limit=10
if [ "$mode" != campaign ]; then
  limit=$(awk -v n="$(nproc)" -v s="${KVO_TEST_TIME_SCALE:-1}" \
    '{ l = $1 > $2 ? $1 : $2; f = l / n; if (f < 1) f = 1; printf "%d", 10 * f * s + 0.999 }' /proc/loadavg)
fi
common=(-timeout="$limit" -rss_limit_mb=2048)
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

case "$mode" in
  replay)
    t=$1
    mapfile -t dirs < <(seeds "$t")
    mapfile -t files < <([ ${#dirs[@]} -gt 0 ] && find "${dirs[@]}" -type f -not -name '*.md' | sort)
    empty=$(mktemp)
    trap 'rm -f "$empty" "$empty.log"' EXIT
    # One input per run, the exit-time leak check on (native leaks; the state is closed at exit); the script
    # targets run with the JIT and without the coverage hook, which only a fuzzing run needs.
    status=0
    KVO_FUZZ_SPEED=1 ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=1 "$build/fuzz_$t" "${common[@]}" $(flags "$t") -detect_leaks=0 \
      "$empty" "${files[@]}" >"$empty.log" 2>&1 || status=$?
    grep -v '^Running: \|^Executed .* in [0-9]* ms$' "$empty.log" || true
    rm -f "$empty.log"
    echo "fuzz_$t: $(( ${#files[@]} + 1 )) inputs replayed, exit status $status"
    exit $status
    ;;
  smoke)
    secs=${1:-15}
    echo "fuzz smoke: $secs s a target, an input's time limit $limit s (load $(cut -d' ' -f1-3 /proc/loadavg))"
    out=$build/smoke
    rm -rf "$out" && mkdir -p "$out"
    run_one() {
      local t=$1 dir=$out/$1
      mkdir -p "$dir/corpus" "$dir/artifacts"
      mapfile -t dirs < <(seeds "$t")
      if "$build/fuzz_$t" "${common[@]}" $(flags "$t") -detect_leaks=0 -seed=1 -max_total_time="$secs" -print_final_stats=1 \
          -artifact_prefix="$dir/artifacts/" "$dir/corpus" "${dirs[@]}" >"$dir/log" 2>&1; then
        echo "ok    $t $(grep -ao 'stat::number_of_executed_units: [0-9]*' "$dir/log" | grep -o '[0-9]*$') runs"
      else
        echo "FAIL  $t (log: $dir/log)"; tail -40 "$dir/log"; return 1
      fi
    }
    export -f run_one seeds flags optfile
    export here src shared build out secs
    export common_s="${common[*]}"
    status=0
    targets | xargs -P "$JOBS" -I{} bash -c 'common=($common_s); run_one {}' || status=1
    exit $status
    ;;
  campaign)
    runs="" time="" modes=c
    list=()
    while [ $# -gt 0 ]; do
      case "$1" in
        --runs) runs=$2; shift 2 ;;
        --time) time=$2; shift 2 ;;
        --modes) modes=$2; shift 2 ;;
        *) list+=("$1"); shift ;;
      esac
    done
    [ ${#list[@]} -eq 0 ] && mapfile -t list < <(targets)
    [ -z "$runs$time" ] && time=600
    for t in "${list[@]}"; do
      dir=$build/corpus/$t art=$build/findings/$t
      mkdir -p "$dir" "$art"
      mapfile -t dirs < <(seeds "$t")
      limit=()
      [ -n "$runs" ] && limit+=(-runs="$runs")
      [ -n "$time" ] && limit+=(-max_total_time="$time")
      start=$(date +%s) done_runs=0 last="" counts=""
      for ((k = 0; k < ${#modes}; k++)); do
        m=${modes:k:1} speed=0
        [ "$m" = s ] && speed=1
        KVO_FUZZ_SPEED=$speed "$build/fuzz_$t" "${common[@]}" $(flags "$t") -detect_leaks=0 -fork="$JOBS" \
          -ignore_crashes=1 -artifact_prefix="$art/" "${limit[@]}" "$dir" "${dirs[@]}" >"$art/log.$k" 2>&1 || true
        n=$(grep -aoE '^#[0-9]+' "$art/log.$k" | tail -1 | tr -d '#')
        done_runs=$(( done_runs + ${n:-0} ))
        counts="${counts:+$counts }$m:${n:-0}"
        # Coverage as the coverage runs count it (a speed run does not see the script lines).
        [ "$m" = c ] && last=$(grep -aE '^#[0-9]+:?[[:space:]].*(cov|ft):' "$art/log.$k" | tail -1)
      done
      cat "$art"/log.* >"$art/log" && rm -f "$art"/log.*
      # Temporary files of fuzz processes that were killed (timeouts, crashes) stay behind: in /dev/shm they
      # hold memory. Those whose process is gone are removed.
      for f in /dev/shm/kvofuzz-* ${TMPDIR:+"$TMPDIR"/kvofuzz-*}; do
        p=${f##*/kvofuzz-} p=${p%%-*}
        [ -e "$f" ] && [ -n "$p" ] && ! kill -0 "$p" 2>/dev/null && rm -f "$f"
      done
      secs=$(( $(date +%s) - start ))
      findings=$(find "$art" -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' | wc -l)
      printf '%-14s runs %-10s %6s runs/s  %s  corpus %s files  findings %s%s\n' "$t" "$done_runs" \
        "$(( done_runs / (secs > 0 ? secs : 1) ))" "$(echo "$last" | grep -o 'cov: [0-9]* ft: [0-9]*')" \
        "$(find "$dir" -type f | wc -l)" "$findings" "$([ ${#modes} -gt 1 ] && echo "  ($counts)")"
    done
    ;;
  *) echo "usage: $0 replay|smoke|campaign BUILD ..." >&2; exit 2 ;;
esac
