/*
 * Translates the engine's ClientStatus and ConnectionError codes into the public ConnectionStatus
 * and Result enumerations. Each engine enumerator has its own case and maps to the public value of
 * the same name, except no_error, which becomes success. Neither switch has a default. An engine
 * value outside its enumeration falls through to a std::runtime_error instead of being given some
 * public value, and a compiler can warn about any enumerator left without a case.
 */
#include "api/engine_code_conversion.h"

#include <stdexcept>

namespace plinx {

// The mapping is name for name, so the public status always matches the engine's state step for
// step.
ConnectionStatus to_connection_status(basecall_service::ClientStatus status) {
    using basecall_service::ClientStatus;
    switch (status) {
        case ClientStatus::disconnected:
            return ConnectionStatus::disconnected;
        case ClientStatus::preparing_connection:
            return ConnectionStatus::preparing_connection;
        case ClientStatus::loading_config:
            return ConnectionStatus::loading_config;
        case ClientStatus::loading_alignment_index:
            return ConnectionStatus::loading_alignment_index;
        case ClientStatus::loading_bed_file:
            return ConnectionStatus::loading_bed_file;
        case ClientStatus::connecting:
            return ConnectionStatus::connecting;
        case ClientStatus::connected:
            return ConnectionStatus::connected;
        case ClientStatus::error:
            return ConnectionStatus::error;
    }
    // Only a value cast from outside the engine's enumeration gets here.
    throw std::runtime_error("unrecognised basecall_service::ClientStatus value");
}

// The only results this can yield are the ones listed, so it never gives already_connected,
// no_connection or not_ready.
Result to_result(basecall_service::ConnectionError error) {
    using basecall_service::ConnectionError;
    switch (error) {
        case ConnectionError::no_error:
            // This is the one renamed case: the engine's "no error" is the public success.
            return Result::success;
        case ConnectionError::bad_request:
            return Result::bad_request;
        case ConnectionError::bad_reply:
            return Result::bad_reply;
        case ConnectionError::timed_out:
            return Result::timed_out;
        case ConnectionError::invalid_response:
            return Result::invalid_response;
        case ConnectionError::basecall_config_unavailable:
            return Result::basecall_config_unavailable;
        case ConnectionError::barcode_kit_unavailable:
            return Result::barcode_kit_unavailable;
        case ConnectionError::align_index_unavailable:
            return Result::align_index_unavailable;
        case ConnectionError::bed_file_unavailable:
            return Result::bed_file_unavailable;
        case ConnectionError::align_index_no_seq:
            return Result::align_index_no_seq;
        case ConnectionError::file_load_timeout:
            return Result::file_load_timeout;
        case ConnectionError::failed:
            return Result::failed;
    }
    // Reached only by a value that matches no ConnectionError enumerator.
    throw std::runtime_error("unrecognised ConnectionError value");
}

}  // namespace plinx
