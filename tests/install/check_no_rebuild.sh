#!/usr/bin/env bash
# A configured and built folder stays built: configuring it again, and switching the test
# suites off and on again (the demo builds without them, the test command adds them), must
# leave ninja nothing to do. A target whose flags differ between configure runs shows here.
#   tests/install/check_no_rebuild.sh <build-dir>     (built with the test suites on)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:?usage: check_no_rebuild.sh <build-dir>}"

nothing_to_do() {
    local what="$1" out
    out="$(ninja -C "$build" -n -d explain 2>&1)"
    if ! grep -q "no work to do" <<<"$out"; then
        echo "check_no_rebuild: $what would rebuild:" >&2
        grep -v "^ninja explain: .* is dirty$" <<<"$out" | head -40 >&2
        exit 1
    fi
    echo "check_no_rebuild: $what: nothing to rebuild"
}

cmake -S "$root" -B "$build" >/dev/null
nothing_to_do "a second configure"
cmake -S "$root" -B "$build" -DPLINX_BUILD_TESTS=OFF >/dev/null
nothing_to_do "configuring without the test suites"
cmake -S "$root" -B "$build" -DPLINX_BUILD_TESTS=ON >/dev/null
nothing_to_do "configuring with the test suites again"
