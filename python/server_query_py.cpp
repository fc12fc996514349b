/*
 * Exposes the server query library to Python: each query runs inside unlocked, filling a C++
 * out-value, and only then is that value turned into Python lists, dicts or str and paired with
 * the converted result code. A result other than success gives (None, result) through failure,
 * except in get_server_information, which returns its text whatever the result. The two version
 * functions ask the client class for its static version tags and need no server.
 */
#include "python/server_query_py.h"

#include <utility>
#include <vector>

#include "plinx/plinx_client.h"
#include "plinx/server_query.h"
#include "python/interpreter_unlock.h"
#include "python/python_codes.h"

namespace plinx {
namespace python {

namespace sq = plinx::server_query;

namespace {

// Runs one library query with the interpreter lock released; the out-value belongs to the
// calling frame and is only read after the lock is back.
template <typename Query>
plinx::Result unlocked(Query&& query) {
    InterpreterUnlock release;
    // The lambdas passed in capture only C++ locals, so query touches no Python object while the
    // lock is released.
    return query();
}

py::tuple failure(plinx::Result result) {
    // The value slot becomes None and the result code is converted by to_py.
    return py::make_tuple(py::none(), to_py(result));
}

py::tuple version_tuple(const plinx::VersionTag& version) {
    return py::make_tuple(version.major, version.minor, version.patch);
}

}  // namespace

py::tuple get_barcode_kits(std::string address, std::uint32_t timeout_ms) {
    std::vector<sq::BarcodeKitDefinition> kits;
    const auto result =
        unlocked([&] { return sq::get_barcode_kits(std::move(address), kits, timeout_ms); });
    // Any failure drops kits, even if the library filled part of it.
    if (result != plinx::Result::success) {
        return failure(result);
    }
    py::list out;
    for (const auto& kit : kits) {
        py::dict entry;
        entry["kit_name"] = py::str(kit.kit_name());
        // The indices and flags are stored in the dict through pybind11's conversion to Python int
        // and bool.
        entry["first_index"] = kit.first_index();
        entry["last_index"] = kit.last_index();
        entry["first_inner_index"] = kit.first_inner_index();
        entry["last_inner_index"] = kit.last_inner_index();
        entry["is_both_ends"] = kit.is_both_ends();
        entry["is_dual"] = kit.is_dual();
        out.append(entry);
    }
    return py::make_tuple(out, to_py(result));
}

py::tuple get_lamp_kits(std::string address, std::uint32_t timeout_ms) {
    std::vector<sq::LampKitDefinition> kits;
    const auto result =
        unlocked([&] { return sq::get_lamp_kits(std::move(address), kits, timeout_ms); });
    if (result != plinx::Result::success) {
        return failure(result);
    }
    py::list out;
    for (const auto& kit : kits) {
        py::dict entry;
        entry["kit_name"] = py::str(kit.kit_name());
        entry["first_index"] = kit.first_index();
        entry["last_index"] = kit.last_index();
        py::list targets;
        // Each target name is copied into a Python str in the kit's targets list.
        for (const auto& target : kit.targets()) {
            targets.append(py::str(target));
        }
        entry["targets"] = targets;
        out.append(entry);
    }
    return py::make_tuple(out, to_py(result));
}

py::tuple get_server_stats(std::string address, std::uint32_t timeout_ms) {
    // Value-initialised, so every counter is zero before the library fills it.
    sq::ServerStatistics stats{};
    const auto result =
        unlocked([&] { return sq::get_server_statistics(std::move(address), stats, timeout_ms); });
    if (result != plinx::Result::success) {
        return failure(result);
    }
    py::dict out;
    // The counters are cast to unsigned long long to pick a py::int_ constructor for them;
    // per-client counts below are cast to unsigned long.
    out["lifetime_reads_in"] = py::int_(static_cast<unsigned long long>(stats.lifetime_reads_in));
    out["lifetime_reads_out"] = py::int_(static_cast<unsigned long long>(stats.lifetime_reads_out));
    out["period_reads_in"] = py::int_(static_cast<unsigned long long>(stats.period_reads_in));
    out["period_reads_out"] = py::int_(static_cast<unsigned long long>(stats.period_reads_out));
    py::list clients;
    for (const auto& client : stats.client_statistics) {
        py::dict entry;
        entry["input_read_count"] = py::int_(static_cast<unsigned long>(client.input_read_count));
        entry["output_read_count"] = py::int_(static_cast<unsigned long>(client.output_read_count));
        clients.append(entry);
    }
    out["client_statistics"] = clients;
    return py::make_tuple(out, to_py(result));
}

py::tuple get_server_information(std::string address, std::uint32_t timeout_ms) {
    // This text is returned if the library leaves it untouched, for example when the query fails.
    std::string text = "No information available";
    const auto result =
        unlocked([&] { return sq::get_server_information(std::move(address), text, timeout_ms); });
    // No success check: the text and the result go back together.
    return py::make_tuple(py::str(text), to_py(result));
}

py::tuple get_server_internal_state(std::string address, std::uint32_t timeout_ms) {
    std::string state;
    const auto result = unlocked(
        [&] { return sq::get_server_internal_state(std::move(address), state, timeout_ms); });
    if (result != plinx::Result::success) {
        return failure(result);
    }
    return py::make_tuple(py::str(state), to_py(result));
}

py::tuple get_software_version() {
    // Reads the client's static version; no server is contacted.
    return version_tuple(plinx::PlinxClient::get_software_version());
}

py::tuple get_protocol_version() {
    return version_tuple(plinx::PlinxClient::get_protocol_version());
}

}  // namespace python
}  // namespace plinx
