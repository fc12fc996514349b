#!/usr/bin/env bash
# Installs a build into a temporary prefix and uses it the way a C++ host would, from outside
# the source tree: a consumer built once with find_package(plinx_client CONFIG) and once with
# pkg-config, each run against the installed simulated server. The consumer is the example
# host program plus a file that includes every installed public header and uses the log
# configuration, so a header that reaches an internal one that is not installed, or a
# mismatch in Boost.Log's configuration, fails the build.
#   tests/install/check_install.sh <build-dir>
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: check_install.sh <build-dir>}" && pwd)"
version="$(sed -n 's/^project(plinx_client VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
major="${version%%.*}"
config="dna_r9.4.1_450bps_fast"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "check_install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

for f in "lib/libplinx_client.so.$version" "lib/libplinx_data_wrappers.a" \
         "lib/cmake/plinx_client/plinx_client-config.cmake" \
         "lib/cmake/plinx_client/plinx_client-config-version.cmake" \
         "lib/pkgconfig/plinx_client.pc" "bin/plinx_sim_server"; do
    [ -f "$prefix/$f" ] || fail "$f was not installed"
done
[ "$(readlink "$prefix/lib/libplinx_client.so.$major")" = "libplinx_client.so.$version" ] ||
    fail "libplinx_client.so.$major does not link to libplinx_client.so.$version"
[ "$(readlink "$prefix/lib/libplinx_client.so")" = "libplinx_client.so.$major" ] ||
    fail "libplinx_client.so does not link to libplinx_client.so.$major"
soname="$(readelf -d "$prefix/lib/libplinx_client.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = "libplinx_client.so.$major" ] || fail "soname is '$soname'"

# The consumer's sources live outside the source tree, so nothing of it is on the way.
mkdir -p "$work/src"
cp "$root/examples/cpp/basecall_example.cpp" "$work/src/"
{
    for h in "$prefix"/include/plinx/*.h; do
        echo "#include \"plinx/$(basename "$h")\""
    done
    cat <<'CPP'

// Not called: linking it proves that the log configuration's exported symbols match the
// host's view of Boost.Log.
bool plinx_consumer_logging_active() {
    const auto options =
        common::Singleton<common::logging::LoggerGroup>::instance().GetLoggerOptions();
    return options.sink(common::logging::Loggers::standard_error).enabled;
}

// Not called either: what the installed severity header declares links.
bool plinx_consumer_severity_names_round_trip() {
    using namespace common::logging::attributes;
    return get_severity_by_name(to_string(SeverityLevel::warning)) == SeverityLevel::warning;
}
CPP
} >"$work/src/all_headers.cpp"
sources="$work/src/basecall_example.cpp;$work/src/all_headers.cpp"

echo "check_install: find_package consumer"
cmake -S "$root/tests/install/consumer" -B "$work/cmake" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCONSUMER_SOURCES="$sources" \
    -DEXPECTED_VERSION="$version" >"$work/consumer-configure.log" ||
    { cat "$work/consumer-configure.log"; fail "the find_package consumer does not configure"; }
cmake --build "$work/cmake" >"$work/consumer-build.log" ||
    { cat "$work/consumer-build.log"; fail "the find_package consumer does not build"; }
bash "$root/examples/cpp/run_with_sim_server.sh" "$prefix/bin/plinx_sim_server" \
    "$work/cmake/plinx_consumer" "$config" 4

echo "check_install: pkg-config consumer"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --modversion plinx_client)" = "$version" ] || fail "pkg-config version"
libdir="$(pkg-config --variable=libdir plinx_client)"
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/pkgconfig_consumer" $(pkg-config --cflags plinx_client) \
    "$work/src/basecall_example.cpp" "$work/src/all_headers.cpp" \
    $(pkg-config --libs plinx_client) -Wl,-rpath,"$libdir"
bash "$root/examples/cpp/run_with_sim_server.sh" "$prefix/bin/plinx_sim_server" \
    "$work/pkgconfig_consumer" "$config" 4

# Both consumers run on the installed library, not on the build tree's.
for exe in "$work/cmake/plinx_consumer" "$work/pkgconfig_consumer"; do
    ldd "$exe" | grep -q "libplinx_client.so.$major => $prefix/lib/" ||
        fail "$(basename "$exe") does not load the installed library"
done
echo "check_install: passed"
