#pragma once

#include "client_engine/abstract_read_processing_protocol.h"
#include "client_engine/error_state.h"
#include "common/tracing/trace_domain.h"
#include "ipc/message.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace basecall_service {

class ReadBuffer;
class RequestBrokerAdapter;

/// The read loop of one registered connection: keeps the connection alive with heartbeats,
/// pushes the oldest queued read block by block and pulls the called blocks of one read at
/// a time back into a completed read.
///
/// Runs on the engine's worker, except the constructor and flag setters (host thread,
/// before the worker exists) and stop() (any thread, any time).
class ReadProcessingProtocol : public AbstractReadProcessingProtocol,
                               private common::tracing::TraceDomain<ReadProcessingProtocol> {
public:
    ReadProcessingProtocol();
    ~ReadProcessingProtocol() override;

    ReadProcessingProtocol(const ReadProcessingProtocol&) = delete;
    ReadProcessingProtocol& operator=(const ReadProcessingProtocol&) = delete;

    ErrorState process_reads(ReadBuffer* read_buffer,
                             RequestBrokerAdapter* request_broker) override;
    void stop() override;
    void set_connection_id(std::string connection_id) override;
    void set_disable_events(bool disable_events) override;
    void set_pull_state_data(bool pull_state_data) override;

    /// False once stop() was called.
    bool keep_alive() const;

    /// Sends every block of the oldest queued read. True: all accepted, or the server was
    /// not ready for block 0 (the read stays first in the queue). False: m_error_state says
    /// why. Callers waiting for the queue place an accepted read frees are woken by
    /// announce_room(), which the next pull's request runs once it is out.
    bool push_into_server(RequestBrokerAdapter* request_broker);

    /// Fetches and decodes the called blocks of one read. True: a read was completed, or
    /// the server had none ready. False: m_error_state says why; the read stays submitted
    /// and unchanged.
    bool pull_from_server(RequestBrokerAdapter* request_broker);
    /// Takes the blocks after the first of a returned read that is dropped, unread.
    bool skip_remaining_blocks(RequestBrokerAdapter* request_broker, std::uint64_t tag,
                               std::uint32_t num_blocks);
    /// Wakes the callers waiting for room, when a push freed a place since the last call.
    void announce_room();

private:
    ErrorState m_error_state;
    ReadBuffer* m_read_buffer = nullptr;  // the running loop's buffer; not owned
    bool m_disable_events = true;
    bool m_pull_state_data = false;
    std::string m_connection_id;
    // GET_FIRST_CALLED_BLOCK for the connection id and flags above, built at the first pull
    // and shared by every pull after it (the request never changes while they stay the same);
    // empty until then and after any of them changes.
    ipc_tools::Message m_pull_request;
    // Replies of the current pass of the loop: the server refused (NOT_READY to a first
    // block, NONE_PENDING) or moved a read on. A pass with refusals and no progress pauses.
    // A read pushed in this pass freed a place in the queue whose waiters are not woken yet.
    bool m_room_to_announce = false;
    unsigned m_refusals = 0;
    unsigned m_progress = 0;
    mutable std::mutex m_stop_mutex;  // guards `m_stopped` and `m_waiting_buffer`
    bool m_stopped = false;
    // The buffer whose waits stop() must end: the running loop's, null outside the loop.
    ReadBuffer* m_waiting_buffer = nullptr;
};

}  // namespace basecall_service
