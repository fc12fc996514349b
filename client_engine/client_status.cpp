/*
 * Turns a ClientStatus into its enumerator name for traces, logs and stream output.
 */
#include "client_engine/client_status.h"

#include <stdexcept>

namespace basecall_service {

std::string to_string(ClientStatus status) {
    switch (status) {
        case ClientStatus::disconnected:
            return "disconnected";
        case ClientStatus::preparing_connection:
            return "preparing_connection";
        case ClientStatus::loading_config:
            return "loading_config";
        case ClientStatus::loading_alignment_index:
            return "loading_alignment_index";
        case ClientStatus::loading_bed_file:
            return "loading_bed_file";
        case ClientStatus::connecting:
            return "connecting";
        case ClientStatus::connected:
            return "connected";
        case ClientStatus::error:
            return "error";
    }
    // The switch names every enumerator and has no default, so only a value cast from outside the
    // enumeration reaches this throw.
    throw std::runtime_error("unrecognised ClientStatus value");
}

// Streams the same text as to_string, so it throws for the same values.
std::ostream& operator<<(std::ostream& stream, ClientStatus status) {
    return stream << to_string(status);
}

}  // namespace basecall_service
