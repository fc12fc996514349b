#pragma once

#include "client_engine/error_state.h"

#include <string>

namespace basecall_service {

class ReadBuffer;
class RequestBrokerAdapter;

/// The read loop of one registered connection, as the engine sees it.
class AbstractReadProcessingProtocol {
public:
    virtual ~AbstractReadProcessingProtocol() = default;

    /// Runs on the engine's worker until stop() or a failure; returns what ended it
    /// (no_error after stop). Neither pointer is owned.
    virtual ErrorState process_reads(ReadBuffer* read_buffer,
                                     RequestBrokerAdapter* request_broker) = 0;

    /// Any thread: a running or later read loop returns at its next check. Never undone.
    virtual void stop() = 0;

    /// Worker, after each registration and before process_reads.
    virtual void set_connection_id(std::string connection_id) = 0;

    /// Ask the server to leave out move, trace, run-length and base-modification data.
    virtual void set_disable_events(bool disable_events) = 0;

    /// Ask the server for the posterior state data.
    virtual void set_pull_state_data(bool pull_state_data) = 0;
};

}  // namespace basecall_service
