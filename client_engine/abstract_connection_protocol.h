#pragma once

#include "client_engine/config_details.h"
#include "client_engine/error_state.h"
#include "ipc/connection_info.h"

#include "common/stop_signal.h"

#include <cstdint>
#include <memory>
#include <string>

namespace basecall_service {

class RequestBrokerAdapter;

// Registers an engine with the basecall server and ends that registration again.
class AbstractConnectionProtocol {
public:
    virtual ~AbstractConnectionProtocol() = default;

    // address: server address in any form the request broker accepts; timeout: reply poll
    // time-out in milliseconds. Called before the first registration.
    virtual void set_connection_params(const std::string& address, unsigned int timeout) = 0;
    // One registration attempt. Returns the protocol's own adapter, registered, or null
    // with the reason in error_state(). server_file_load_timeout is in seconds.
    virtual RequestBrokerAdapter* establish_server_connection(
        const ipc_tools::ConnectionInfo& info, std::uint32_t server_file_load_timeout) = 0;
    // Copies taken under the protocol's own lock; safe from any thread.
    virtual interfaces::ConfigDetails get_config_details() const = 0;
    virtual std::string get_connection_id() const = 0;
    virtual std::string get_alignment_file_header() const = 0;
    // Why the last attempt failed; no_error after a success.
    virtual const ErrorState& error_state() const = 0;
    // Sends DISCONNECT; problems are only logged.
    virtual void disconnect_from_server() const = 0;
    // The engine's stop: once raised, a registration attempt under way ends at once (failed)
    // and the DISCONNECT above waits only briefly. Called before the first registration; a
    // protocol that never waits may ignore it.
    virtual void set_stop_signal(std::shared_ptr<const common::synchronisation::StopSignal>) {}
};

}  // namespace basecall_service
