#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang into build-fuzz/ and runs them on
# the seeds generated from the simulated server's reply builder.
#   scripts/fuzz.sh TARGET SECONDS    one target, e.g. scripts/fuzz.sh fuzz_called_block 600
#   scripts/fuzz.sh all SECONDS       every target in turn, SECONDS each (what CI runs)
# A finding stops the run: the input is printed as hex and kept in build-fuzz/findings/,
# and the script fails. Extra libFuzzer options go in FUZZ_OPTIONS (e.g. "-jobs=3 -workers=3").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -ne 2 ]; then
    echo "usage: scripts/fuzz.sh TARGET|all SECONDS" >&2
    exit 2
fi
target="$1"
seconds="$2"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
build="$(mkdir -p "$build" && cd "$build" && pwd)"
jobs="${FUZZ_BUILD_JOBS:-$(nproc)}"

bash "$root/scripts/setup.sh" --fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPLINX_FUZZ=ON -DPLINX_BUILD_TESTS=OFF -DPLINX_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" --parallel "$jobs" --target plinx_fuzz

fuzz_dir="$build/tests/fuzz"
if [ "$target" = "all" ]; then
    targets=()
    for exe in "$fuzz_dir"/fuzz_*; do
        name="$(basename "$exe")"
        if [ -x "$exe" ] && [ "$name" != "fuzz_seeds" ]; then
            targets+=("$name")
        fi
    done
else
    if [ ! -x "$fuzz_dir/$target" ]; then
        echo "fuzz: no target $target in $fuzz_dir" >&2
        exit 2
    fi
    targets=("$target")
fi

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
"$fuzz_dir/fuzz_seeds" "$seeds"
findings="$build/findings"
mkdir -p "$findings"
# libFuzzer's parallel workers (-jobs) write fuzz-N.log into the current folder.
cd "$findings"

# A blow-up is a finding: more than the limits below is reported like a crash.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for name in "${targets[@]}"; do
    corpus="$build/fuzz-corpus/$name"
    mkdir -p "$corpus" "$seeds/$name"
    echo "fuzz: $name for ${seconds}s"
    log="$findings/$name.log"
    rm -f "$findings/$name"-*
    # shellcheck disable=SC2086
    if ! "$fuzz_dir/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 \
        -timeout=20 -print_final_stats=1 -artifact_prefix="$findings/$name-" \
        ${FUZZ_OPTIONS:-} "$corpus" "$seeds/$name" >"$log" 2>&1; then
        status=1
        echo "fuzz: FINDING in $name" >&2
        grep -E "INVARIANT|ERROR|runtime error|SUMMARY|Test unit written" "$log" | head -n 20 >&2 || true
        for input in "$findings/$name"-*; do
            [ -f "$input" ] || continue
            case "$input" in *.log) continue ;; esac
            echo "fuzz: input $(basename "$input") as hex:" >&2
            od -An -tx1 -v "$input" >&2
        done
        continue
    fi
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$log" | sed "s/^/fuzz: $name /"
done
exit "$status"
