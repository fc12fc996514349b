#!/usr/bin/env bash
# Runs every benchmark and prints one table of ratios, each measured within one run:
#   scripts/bench.sh [build-dir] [--smoke]
# The build folder must hold plinx_e2e_bench, plinx_codec_bench (Google Benchmark) and quorl.
# --smoke runs each benchmark briefly, only to show that it still builds and runs; its numbers
# mean little. The default runs 3 s per throughput case and 3 s per waiting case.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
smoke=0
for arg in "$@"; do
    case "$arg" in
        --smoke) smoke=1 ;;
        *) build="$arg" ;;
    esac
done
build="$(cd "$build" && pwd)"
if [ "$smoke" = 1 ]; then
    seconds=0.3; wait_seconds=0.5; min_time=0.01; samples=4000,400000
else
    seconds=3; wait_seconds=3; min_time=0.3; samples=4000,40000,400000
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

# The library logs to the console; only the benchmarks' own lines are kept.
keep() { grep -v '^\[' || true; }

echo "== codecs (Google Benchmark)"
"$build/bench/plinx_codec_bench" --benchmark_min_time="$min_time" \
    --benchmark_format=csv 2>/dev/null >"$out/codec.csv"
cut -d, -f1,3,4 "$out/codec.csv" | column -t -s,

echo "== end to end: client vs bare ZeroMQ loop"
"$build/bench/plinx_e2e_bench" throughput --seconds "$seconds" --samples "$samples" \
    | keep | tee "$out/e2e.txt" | grep -v -E '^(RATIO|CPP) '

echo "== waiting: server refusing, idle client"
"$build/bench/plinx_e2e_bench" waiting --seconds "$wait_seconds" \
    | keep | tee "$out/wait.txt" | grep -v '^RATIO '

echo "== Python through quorl"
PYTHONPATH="$build/python" /usr/bin/python3 "$root/bench/quorl_bench.py" "$build" \
    --seconds "$seconds" --samples "$samples" | keep | tee "$out/py.txt"

echo
echo "== ratios (one run)"
{
    # Codec time over the memcpy of the same bytes, per case.
    awk -F, 'NR > 1 {
        gsub(/"/, "", $1); name = $1; t = $4
        if (name ~ /_memcpy/) { key = name; sub(/_memcpy/, "", key); copy[key] = t }
        else { key = name; sub(/_encoding|_decoding/, "", key); codec[key] = t; kind[key] = name }
    } END {
        for (k in codec) if (k in copy) {
            target = (kind[k] ~ /raw_block_encoding\/(400000|1000000)$/) ? "<=1.30" : "-"
            printf "%s/memcpy %.3f %s\n", kind[k], codec[k] / copy[k], target
        }
    }' "$out/codec.csv" | sort
    grep '^RATIO ' "$out/e2e.txt" "$out/wait.txt" -h | cut -d' ' -f2-
    # Python over C++, same read length, same run.
    awk '$1 == "CPP" { rate[$2] = $3; cpu[$2] = $4 }
         $1 == "PY" && ($2 in rate) {
             printf "python_reads_per_s_%s %.3f >=0.95\n", $2, $3 / rate[$2]
             printf "python_cpu_per_read_%s %.3f <=1.15\n", $2, $4 / cpu[$2]
         }' "$out/e2e.txt" "$out/py.txt"
} | awk 'BEGIN { printf "%-58s %10s %8s\n", "ratio", "value", "target" }
         { printf "%-58s %10s %8s\n", $1, $2, $3 }'
