/*
 * Maps each ConnectionStatus enumerator to its own name, and writes that name to a stream.
 */
#include "plinx/connection_status.h"

#include <stdexcept>

namespace plinx {

std::string to_string(ConnectionStatus status) {
    switch (status) {
        case ConnectionStatus::disconnected:
            return "disconnected";
        case ConnectionStatus::preparing_connection:
            return "preparing_connection";
        case ConnectionStatus::loading_config:
            return "loading_config";
        case ConnectionStatus::loading_alignment_index:
            return "loading_alignment_index";
        case ConnectionStatus::loading_bed_file:
            return "loading_bed_file";
        case ConnectionStatus::connecting:
            return "connecting";
        case ConnectionStatus::connected:
            return "connected";
        case ConnectionStatus::error:
            return "error";
    }
    // Reached only for a value that matches no enumerator, for example
    // static_cast<ConnectionStatus>(8). Because the switch has no default, a compiler can warn
    // when an enumerator lacks a case.
    throw std::runtime_error("unrecognised connection status");
}

std::ostream& operator<<(std::ostream& stream, ConnectionStatus status) {
    // The text is built before the stream is touched, so a throw writes nothing.
    const std::string text = to_string(status);
    return stream << text;
}

}  // namespace plinx
