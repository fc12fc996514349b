#include "client_engine/read_processing_protocol.h"

#include "client_engine/called_block_decoder.h"
#include "client_engine/read_buffer.h"
#include "client_engine/request_broker_adapter.h"
#include "common/contract.h"
#include "common/logger/logger.h"
#include "common/tracing/vexil_tags.h"
#include "ipc/message.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace basecall_service {

namespace {

using HotTrace =
    common::tracing::TraceDomainHelper<vexil::basecall_service::ReadProcessingProtocol>;
using MainTrace = common::tracing::TraceDomain<ReadProcessingProtocol>;

// While the server refuses (NOT_READY to a first block, NONE_PENDING) and nothing else
// moves, the loop pauses before asking again: first this long, doubling each refused pass up
// to the longest pause. Any other reply starts again from the first pause. The longest pause
// bounds the delay a refusal adds to a read once the server is ready.
constexpr std::chrono::microseconds FIRST_REFUSAL_PAUSE{250};
constexpr std::chrono::microseconds LONGEST_REFUSAL_PAUSE{4000};

constexpr unsigned DISABLE_EVENTS_FLAG = 1;
constexpr unsigned PULL_STATE_DATA_FLAG = 2;

}  // namespace

ReadProcessingProtocol::ReadProcessingProtocol() {
    auto trace = create_trace("ReadProcessingProtocol");
}

ReadProcessingProtocol::~ReadProcessingProtocol() {
    auto trace = create_trace("~ReadProcessingProtocol");
}

void ReadProcessingProtocol::set_disable_events(bool disable_events) {
    write_trace("set_disable_events", disable_events ? "1" : "0");
    m_disable_events = disable_events;
    m_pull_request = ipc_tools::Message();
}

void ReadProcessingProtocol::set_pull_state_data(bool pull_state_data) {
    write_trace("set_pull_state_data", pull_state_data ? "1" : "0");
    m_pull_state_data = pull_state_data;
    m_pull_request = ipc_tools::Message();
}

void ReadProcessingProtocol::set_connection_id(std::string connection_id) {
    write_trace("set_connection_id", connection_id);
    m_connection_id.swap(connection_id);
    m_pull_request = ipc_tools::Message();
}

void ReadProcessingProtocol::stop() {
    auto trace = create_trace("stop");
    std::lock_guard<std::mutex> lock(m_stop_mutex);
    m_stopped = true;
    if (m_waiting_buffer != nullptr) {
        m_waiting_buffer->release_worker();
    }
}

bool ReadProcessingProtocol::keep_alive() const {
    std::lock_guard<std::mutex> lock(m_stop_mutex);
    return !m_stopped;
}

ErrorState ReadProcessingProtocol::process_reads(ReadBuffer* read_buffer,
                                                 RequestBrokerAdapter* request_broker) {
    common::contract::expects(!m_connection_id.empty(),
                              "process_reads requires valid connection id");
    common::contract::expects(request_broker != nullptr,
                              "process_reads requires valid request_broker");
    common::contract::expects(read_buffer != nullptr, "process_reads requires valid read_buffer");

    auto trace = create_trace("process_reads");
    m_read_buffer = read_buffer;
    m_error_state = ErrorState{};
    {
        // From here a stop also ends the loop's waits on the buffer.
        std::lock_guard<std::mutex> lock(m_stop_mutex);
        m_waiting_buffer = read_buffer;
    }

    auto refusal_pause = FIRST_REFUSAL_PAUSE;
    while (keep_alive()) {
        if (!request_broker->ping_server_if_quiet(m_connection_id)) {
            m_error_state = request_broker->error_state();
            break;
        }
        const std::uint64_t queued = read_buffer->num_queued_reads();
        if (queued == 0 && read_buffer->num_submitted_reads() == 0) {
            // Idle: sleep until a read is queued, a stop, or the next heartbeat is due.
            read_buffer->wait_for_work(request_broker->heartbeat_due(), true);
            continue;
        }
        m_refusals = 0;
        m_progress = 0;
        {
            // Hosts waiting for the place a push frees are woken as the pull's request leaves
            // (the worker has nothing to do until its reply), or at the latest here.
            struct AnnounceRoom {
                ReadProcessingProtocol& protocol;
                ~AnnounceRoom() { protocol.announce_room(); }
            } room_guard{*this};
            if (queued != 0 && !push_into_server(request_broker)) {
                break;
            }
            if (read_buffer->num_submitted_reads() != 0 && !pull_from_server(request_broker)) {
                break;
            }
        }
        if (m_refusals == 0 || m_progress != 0) {
            refusal_pause = FIRST_REFUSAL_PAUSE;
            continue;
        }
        // Asking again at once would only repeat the refusal. A read queued meanwhile ends
        // the pause when nothing was waiting to be pushed (it can be pushed now); a stop
        // always does.
        const auto until = std::min(std::chrono::steady_clock::now() + refusal_pause,
                                    request_broker->heartbeat_due());
        read_buffer->wait_for_work(until, queued == 0);
        refusal_pause = std::min(refusal_pause * 2, LONGEST_REFUSAL_PAUSE);
    }
    {
        std::lock_guard<std::mutex> lock(m_stop_mutex);
        m_waiting_buffer = nullptr;
    }
    trace.message(to_string(m_error_state));
    return m_error_state;
}

bool ReadProcessingProtocol::push_into_server(RequestBrokerAdapter* request_broker) {
    auto trace = HotTrace::create_trace("push_into_server");
    std::vector<ipc_tools::Message>& messages = m_read_buffer->next_read_messages();
    if (messages.empty()) {
        // Never built by the buffer (a read that needs sending has at least one block).
        m_read_buffer->read_submitted();
        ++m_progress;
        return true;
    }
    const plinx_ipc::ReadBlockData* first =
        messages[0].get_message_data()->content_as_ReadBlockData();
    const std::uint64_t tag = first != nullptr ? first->read_tag() : 0;
    trace.message([tag] { return "read_tag: " + std::to_string(tag); });

    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Sending uses the request up: block 0 is sent from a second message over the same
        // buffer, so that the read can be offered again whole when the server is not ready
        // for it, without copying the block for every offer.
        ipc_tools::Message first_copy;
        if (i == 0) {
            first_copy = messages[0].share();
        }
        ipc_tools::Message& request = i == 0 ? first_copy : messages[i];
        ipc_tools::Message reply;
        if (!request_broker->send_request(request, reply)) {
            m_error_state = request_broker->error_state();
            return false;
        }
        if (reply.type == ipc_tools::NOT_READY) {
            if (i == 0) {
                ++m_refusals;
                return true;
            }
            write_trace("push_into_server", "Server rejected block: " + std::to_string(i));
            m_error_state = {ConnectionError::bad_reply,
                             "Server accepted first block of read, but then rejected "
                             "subsequent block for read: " +
                                 std::to_string(tag)};
            return false;
        }
        if (reply.type != ipc_tools::RAW_BLOCK_ACCEPTED) {
            m_error_state = {ConnectionError::invalid_response,
                             "Failed to push to server, invalid reply: " +
                                 ipc_tools::message_type_as_string(reply.type) +
                                 " from basecall server when passing raw read data for "
                                 "read: " +
                                 std::to_string(tag) + ". Connection id: " + m_connection_id};
            return false;
        }
    }
    m_read_buffer->read_submitted_waking_later();
    m_room_to_announce = true;
    ++m_progress;
    return true;
}

void ReadProcessingProtocol::announce_room() {
    if (m_room_to_announce) {
        m_room_to_announce = false;
        m_read_buffer->wake_room_waiters();
    }
}

bool ReadProcessingProtocol::pull_from_server(RequestBrokerAdapter* request_broker) {
    if (m_pull_request.empty()) {
        const unsigned flags = (m_disable_events ? DISABLE_EVENTS_FLAG : 0u) |
                               (m_pull_state_data ? PULL_STATE_DATA_FLAG : 0u);
        m_pull_request =
            ipc_tools::Message(ipc_tools::GET_FIRST_CALLED_BLOCK, m_connection_id, flags, "");
    }
    // Sending uses the request up; the kept one stays for the next pull.
    ipc_tools::Message request = m_pull_request.share();
    ipc_tools::Message reply;
    if (!request_broker->send_request(request, reply, [this] { announce_room(); })) {
        m_error_state = request_broker->error_state();
        return false;
    }
    if (reply.type == ipc_tools::NONE_PENDING) {
        const auto* payload = reply.get_message_data()->content_as_SimpleReplyData();
        if (payload != nullptr && payload->value() == 1) {
            // The server cannot say which reads it lost, so every read awaiting its results
            // goes back to the host uncalled; any of them that the server still returns
            // later is dropped below.
            const std::uint64_t returned = m_read_buffer->return_submitted_reads();
            PLINX_LOG_WARNING << "One or more reads has been lost on the server. " << returned
                              << " read(s) awaiting results are returned uncalled.";
            ++m_progress;
        } else {
            ++m_refusals;
        }
        return true;
    }

    auto trace = HotTrace::create_trace("pull_from_server");
    const auto fail = [this](ErrorState error) {
        m_error_state = std::move(error);
        write_trace("pull_from_server", m_error_state.message);
        return false;
    };
    if (reply.type != ipc_tools::RETURN_FIRST_CALLED_BLOCK) {
        return fail(
            {ConnectionError::invalid_response, "Failed to pull from server, invalid reply: " +
                                                    ipc_tools::message_type_as_string(reply.type)});
    }
    const plinx_ipc::ReadBlockData* block = reply.get_message_data()->content_as_ReadBlockData();
    const std::uint64_t tag = block->read_tag();
    interfaces::ReadHolder* holder = m_read_buffer->get_submitted_read_holder(tag);
    if (holder == nullptr) {
        // Most likely a read already handed back uncalled after the server reported lost
        // reads: it has reached the host once, so this copy is dropped.
        PLINX_LOG_WARNING << "Server returned read " << tag
                          << ", which this client no longer holds; it is dropped.";
        ++m_progress;
        return skip_remaining_blocks(request_broker, tag, block->num_blocks());
    }
    read_data::duration::value_type* duration = nullptr;
    if (!holder->metadata.extract(read_data::duration::key, duration) || duration == nullptr ||
        *duration == 0) {
        return fail({ConnectionError::failed,
                     "Duration metadata missing for submitted read: " + std::to_string(tag)});
    }

    // The read is written only once every block is in: a pull that fails part-way leaves it
    // as it was passed, ready to be encoded and pushed again after a reconnection.
    CalledBlockDecoder decoder(m_disable_events, m_pull_state_data);
    ErrorState error;
    if (!decoder.decode_first_block(*block, reply.size(), *duration, error)) {
        return fail(std::move(error));
    }
    for (std::uint32_t i = 1; i < decoder.num_blocks(); ++i) {
        // The tag came off the wire: it fits in the request's 32 bits.
        ipc_tools::Message next_request(ipc_tools::GET_NEXT_CALLED_BLOCK, m_connection_id,
                                        static_cast<std::uint32_t>(tag), "");
        ipc_tools::Message next_reply;
        if (!request_broker->send_request(next_request, next_reply)) {
            m_error_state = request_broker->error_state();
            return false;
        }
        if (next_reply.type != ipc_tools::RETURN_NEXT_CALLED_BLOCK) {
            return fail({ConnectionError::invalid_response,
                         "Failed to get next block from server, invalid reply: " +
                             ipc_tools::message_type_as_string(next_reply.type)});
        }
        const plinx_ipc::ReadBlockData* next_block =
            next_reply.get_message_data()->content_as_ReadBlockData();
        if (!decoder.decode_next_block(*next_block, next_reply.size(), error)) {
            return fail(std::move(error));
        }
    }
    if (!decoder.finish(error)) {
        return fail(std::move(error));
    }
    decoder.write_into(*holder);
    m_read_buffer->read_retrieved(tag);
    ++m_progress;
    return true;
}

bool ReadProcessingProtocol::skip_remaining_blocks(RequestBrokerAdapter* request_broker,
                                                   std::uint64_t tag, std::uint32_t num_blocks) {
    // The server hands a read out block by block; its other blocks are taken off it so that
    // it does not keep them for ever.
    for (std::uint32_t i = 1; i < num_blocks && keep_alive(); ++i) {
        // The tag came off the wire: it fits in the request's 32 bits.
        ipc_tools::Message request(ipc_tools::GET_NEXT_CALLED_BLOCK, m_connection_id,
                                   static_cast<std::uint32_t>(tag), "");
        ipc_tools::Message reply;
        if (!request_broker->send_request(request, reply)) {
            m_error_state = request_broker->error_state();
            return false;
        }
        if (reply.type != ipc_tools::RETURN_NEXT_CALLED_BLOCK) {
            m_error_state = {ConnectionError::invalid_response,
                             "Failed to get next block from server, invalid reply: " +
                                 ipc_tools::message_type_as_string(reply.type)};
            return false;
        }
    }
    return true;
}

}  // namespace basecall_service
