#pragma once

#include <cstddef>
#include <string>

namespace plinx {
namespace server_query {

/// Deepest nesting of arrays and objects accepted in the "ServerInformation" value. The
/// writer recurses once per level, so the state text of a hostile server must not choose it.
constexpr std::size_t MAX_SERVER_INFORMATION_DEPTH = 256;

/// The "ServerInformation" member of the server's state text written as compact JSON. The
/// text must be one JSON value (whitespace around it allowed); its root an object holding
/// the member (the first of that name counts). Throws std::runtime_error "ServerInformation
/// field not found in internal state json." otherwise, and "ServerInformation nested too
/// deeply." when the value nests deeper than MAX_SERVER_INFORMATION_DEPTH, and
/// "ServerInformation could not be written as JSON." when it holds a number too large for a
/// double (it reads as infinite, which JSON cannot carry). Parsing is iterative, so no input
/// depth can exhaust the stack.
std::string extract_server_information(const std::string& state);

}  // namespace server_query
}  // namespace plinx
