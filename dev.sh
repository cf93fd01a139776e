#!/usr/bin/env bash
# The developer's entry point.
#   ./dev.sh run [ARGS...]   set up, build (release) and run the program
#   ./dev.sh test            set up, build and run every test: the sanitizer build (ASan+UBSan), while the
#                            other three build beside its tests; then the thread, buffer chain and audio tests
#                            under ThreadSanitizer (build/tsan), the fuzz build's replay of every target's
#                            regressions and seeds (label fuzz), and the release build's long-running CPU suites
#                            beside a short smoke run of every fuzz target (KVO_FUZZ_SMOKE seconds, 15)
#   ./dev.sh build [release|asan|tsan|fuzz] [TARGET...]
#   ./dev.sh fuzz [TARGET...] [--runs N | --time T] [--modes PATTERN]
#                            a fuzz campaign (libFuzzer -fork over JOBS processes per target; corpora kept in
#                            build/fuzz/corpus; --modes: coverage (c) and speed (s) runs in turn); prints runs,
#                            runs/s, coverage, corpus size and findings per target
#   ./dev.sh bench           build (release) and run the benchmarks
#   ./dev.sh lua FILE...     run a script with the program's runtime (the script runner)
set -eo pipefail
cd "$(dirname "$0")"
JOBS=${JOBS:-$(nproc)}

build() {
  local cfg=$1 dir=build/$1
  shift
  local extra=() targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  [ "$cfg" = asan ] && extra=(-DKVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [ "$cfg" = release ] && extra=(-DCMAKE_BUILD_TYPE=Release)
  # libFuzzer targets (tests/fuzz/) under ASan+UBSan, compiled with clang; no tests or benchmarks.
  # Line tables are all a sanitizer report needs; full debug information made each of the fifty programs about
  # four times larger.
  [ "$cfg" = fuzz ] && extra=(-DKVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang
                              -DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG"
                              "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG")
  # ThreadSanitizer build: only the thread, buffer chain and audio tests.
  [ "$cfg" = tsan ] && extra=(-DKVO_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo) && targets=(--target kvo_tsan_tests)
  # The compiler cache: the four configurations of a test run, and a fresh clone's builds, compile what an earlier
  # build of any clone on this machine compiled already. Paths below the checkout are hashed relative to it, so
  # clones in other folders share the cache.
  if command -v ccache >/dev/null 2>&1; then
    extra+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
    export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
  fi
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
  fi
  cmake --build "$dir" -j "$JOBS" "${targets[@]}"
}

# On CI (CI=true, a throw-away clone) each build folder of the test run is removed once its tests have run, so the
# run never holds more than one configuration on disk; a developer's folders stay for the next incremental build.
done_with() {
  echo "disk: $(df -h --output=avail . | tail -1 | tr -d ' ') free after build/$1"
  if [ "${CI:-}" = true ]; then rm -rf "build/$1"; fi
}

# The machine's busy CPU time so far, in seconds (every core's user, nice and system time, interrupts and steal):
# on a machine that runs nothing else, the CPU time the run spent.
cpu_seconds() { awk '/^cpu / { printf "%d", ($2 + $3 + $4 + $7 + $8 + $9) / 100 }' /proc/stat; }

# The CPU time (user and system) of every command this shell has waited for so far, in seconds, into
# `child_cpu_now` (the times in the file $1). Call it as a command, not in a command substitution: the forked
# shell of one starts its count at nothing.
child_cpu() {
  times >"$1"
  child_cpu_now=$(awk 'NR == 2 { n = 0; for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); n += a[1] * 60 + a[2] }
                       printf "%d", n + 0.5 }' "$1")
}

# The test run's phases: each one's wall and CPU time and the load average when it ended, for docs/testing.md's
# run times.
phase_start=$SECONDS
phase_cpu=$(cpu_seconds)
phase() {
  local cpu
  cpu=$(cpu_seconds)
  echo "phase: $1 $((SECONDS - phase_start)) s, cpu $((cpu - phase_cpu)) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
  phase_start=$SECONDS
  phase_cpu=$cpu
}

cmd=${1:-run}
shift || true
case "$cmd" in
  setup) tools/setup.sh ;;
  build) tools/setup.sh; build "${@:-release}" ;;
  run) tools/setup.sh; build release kestova; exec build/release/kestova "$@" ;;
  lua) tools/setup.sh; build release kvolua >/dev/null; exec build/release/kvolua "$@" ;;
  test)
    tools/setup.sh
    log=$(mktemp)
    trap 'rm -f "$log" "$log".*' EXIT
    build asan
    phase "asan build"
    # The other three configurations build beside the sanitizer tests, which spend most of their time waiting for
    # their windows' frames, at a lower priority than the tests; their tests run once the sanitizer tests are done.
    # The release build makes the slow suites and the benchmarks (these are built so that a change that breaks one
    # is seen); the tsan build only its tests; the fuzz build the targets and the script runner. The fuzz build goes
    # first: under clang it is the longest of the three on a cold cache.
    (
      renice -n 5 -p "$BASHPID" >/dev/null
      start=$SECONDS
      cpu=0
      for b in "fuzz fuzz_all" "release kvo_zex_tests kvo_cpc_slow_tests kvo_benchmarks" "tsan"; do
        # shellcheck disable=SC2086
        build $b || exit 1
        child_cpu "$log.times"
        now=$child_cpu_now
        echo "phase: ${b%% *} build $((SECONDS - start)) s, cpu $((now - cpu)) s (beside the asan tests), load $(cut -d' ' -f1-3 /proc/loadavg)"
        start=$SECONDS
        cpu=$now
      done
    ) >"$log.builds" 2>&1 &
    builds=$!
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
    # The sanitizer builds run two to five times slower than the release one: their tests' waits get twice the
    # deadline (beside a load of 50-70 on 8 cores a window of the sanitizer build took over a minute to show).
    scale=${KVO_TEST_TIME_SCALE:-2}
    status=0
    (cd build/asan && KVO_TEST_TIME_SCALE=$scale ../../tests/xvfb-run.sh ctest --output-on-failure -j "$JOBS" -LE slow) | tee -a "$log" || status=1
    phase "asan tests"
    done_with asan
    if ! wait "$builds"; then
      cat "$log.builds"
      echo "a build beside the asan tests failed" >&2
      exit 1
    fi
    grep '^phase: ' "$log.builds"
    phase "waiting for those builds"
    (cd build/tsan && KVO_TEST_TIME_SCALE=$scale TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} ctest --output-on-failure -j "$JOBS" -L tsan) \
      | tee -a "$log" || status=1
    phase "tsan tests"
    done_with tsan
    (cd build/fuzz && ctest --output-on-failure -j "$JOBS" -L fuzz) | tee -a "$log" || status=1
    phase "fuzz replay"
    # The smoke runs look for new findings: one is reported (its input in build/fuzz/smoke/TARGET/artifacts, to be
    # kept in tests/fuzz/findings until mended) but does not fail the run; the replay above is the gate. The smoke
    # is a fixed time (KVO_FUZZ_SMOKE seconds a target), so it runs beside the release build's slow suites; the
    # replay, whose inputs each have a time limit, does not.
    tests/fuzz/fuzz.sh smoke build/fuzz "${KVO_FUZZ_SMOKE:-15}" >"$log.smoke" 2>&1 &
    smoke=$!
    (cd build/release && ctest --output-on-failure -j "$JOBS" -L slow --no-tests=ignore) | tee -a "$log" || status=1
    phase "release tests"
    done_with release
    wait "$smoke" || true
    # (a finding's report, the end of its target's log, is shown whole; its inputs are kept past the build
    # folder's removal in build/fuzz-findings)
    if grep -q '^FAIL ' "$log.smoke"; then
      cat "$log.smoke"
      for d in build/fuzz/smoke/*/artifacts; do
        [ -n "$(ls -A "$d" 2>/dev/null)" ] || continue
        t=$(basename "$(dirname "$d")")
        mkdir -p build/fuzz-findings && rm -rf "build/fuzz-findings/$t" && cp -r "$d" "build/fuzz-findings/$t"
        echo "fuzz smoke: the inputs of $t kept in build/fuzz-findings/$t"
      done
    else
      grep -E '^ok ' "$log.smoke" || true
    fi
    echo "fuzz smoke: $(grep -c '^ok ' "$log.smoke") targets clean, $(grep -c '^FAIL ' "$log.smoke") with findings"
    phase "fuzz smoke (beside the release tests)"
    done_with fuzz
    # One closing line over the ctest runs; ctest counts a skipped test among the passed ones, so skips are
    # counted from the test lines and taken out.
    awk '/tests passed, [0-9]+ tests? failed out of/ { for (i = 1; i <= NF; i++) if ($i == "out") { t += $(i+2); f += $(i-3) } }
         / Test +#[0-9]+: .*\*\*\*Skipped/ { s++ }
         END { printf "ctest: %d passed, %d failed, %d skipped\n", t - f - s, f, s }' "$log"
    exit $status
    ;;
  bench) tools/setup.sh; build release; bench/run.sh ;;
  fuzz) tools/setup.sh; build fuzz fuzz_all; exec tests/fuzz/fuzz.sh campaign build/fuzz "$@" ;;
  *) echo "usage: $0 run|test|build|bench|lua|setup|fuzz" >&2; exit 2 ;;
esac
