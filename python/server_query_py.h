#pragma once

// The static methods of the Python PlinxClient: stateless server queries, each answering a
// (value, result) tuple, and the version numbers. The queries release the interpreter lock
// while they wait on the server.

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

namespace plinx {
namespace python {

namespace py = pybind11;

/// (list of kit dicts, result); None in place of the list unless the result is success.
py::tuple get_barcode_kits(std::string address, std::uint32_t timeout_ms);
py::tuple get_lamp_kits(std::string address, std::uint32_t timeout_ms);
/// (statistics dict, result); None unless success.
py::tuple get_server_stats(std::string address, std::uint32_t timeout_ms);
/// (text, result); the text is "No information available" unless the library replaced it.
py::tuple get_server_information(std::string address, std::uint32_t timeout_ms);
/// (state text, result); None unless success.
py::tuple get_server_internal_state(std::string address, std::uint32_t timeout_ms);

/// (major, minor, patch).
py::tuple get_software_version();
py::tuple get_protocol_version();

}  // namespace python
}  // namespace plinx
