#pragma once

#include "client_engine/abstract_connection_protocol.h"
#include "client_engine/client_connection_state.h"
#include "client_engine/request_broker_adapter.h"
#include "common/tracing/trace_domain.h"
#include "ipc/message.h"

#include <mutex>

namespace basecall_service {

ErrorState create_load_request_error_state(ipc_tools::MessageType request_type,
                                           const std::string& reason);

// Readers of the server's replies in the registration conversation. They read only what the
// reply carries (it was verified when it was received), send nothing, and leave their
// outputs untouched when they refuse a reply, with the reason in `error`.
namespace registration_reply {

enum class LoadOutcome { loaded, loading, refused };

// The reply to LOAD_CONFIG, LOAD_INDEX or LOAD_BED.
LoadOutcome read_load_reply(ipc_tools::MessageType request_type, ipc_tools::Message& reply,
                            ErrorState& error);

// The reply to GET_CONFIGS: the details of `config_name`.
bool read_config_details(ipc_tools::Message& reply, const std::string& config_name,
                         interfaces::ConfigDetails& details, ErrorState& error);

// The reply to GET_INDICES: the SAM header of `index_name`.
bool read_alignment_file_header(ipc_tools::Message& reply, const std::string& index_name,
                                std::string& header, ErrorState& error);

// The reply to CONNECT: the connection id. `info` names what a refusal is about.
bool read_connect_reply(ipc_tools::Message& reply, const ipc_tools::ConnectionInfo& info,
                        std::string& connection_id, ErrorState& error);

}  // namespace registration_reply

// The registration conversation: open a socket, have the server load the configuration,
// the alignment index and the BED file, then CONNECT. Runs on the engine's worker; only
// the two detail getters are called from host threads, under m_details_mutex.
class ConnectionProtocol : public AbstractConnectionProtocol,
                           private common::tracing::TraceDomain<ConnectionProtocol> {
public:
    explicit ConnectionProtocol(ClientConnectionState& state);

    void set_connection_params(const std::string& address, unsigned int timeout) override;
    RequestBrokerAdapter* establish_server_connection(
        const ipc_tools::ConnectionInfo& info, std::uint32_t server_file_load_timeout) override;
    interfaces::ConfigDetails get_config_details() const override;
    std::string get_connection_id() const override;
    std::string get_alignment_file_header() const override;
    const ErrorState& error_state() const override { return m_error_state; }
    void disconnect_from_server() const override;
    void set_stop_signal(
        std::shared_ptr<const common::synchronisation::StopSignal> signal) override;

    // Sends through the adapter; on failure the adapter's error state becomes ours.
    bool send_request(ipc_tools::Message& request, ipc_tools::Message& reply);

private:
    // Each step returns false with the reason left in m_error_state.
    bool prepare_connection();
    bool load_config();
    bool load_alignment_index();
    bool load_bed_file();
    bool connect();

    // timeout in seconds.
    bool load_file_on_server(ipc_tools::MessageType request_type, const std::string& file,
                             unsigned int timeout);
    // false with no_error means the server answered LOADING.
    bool try_load_on_server(ipc_tools::MessageType request_type, const std::string& file);
    bool retrieve_config_details(const std::string& config_name);
    bool retrieve_alignment_file_header(std::string index_name);

    void copy_adapter_error();

    ClientConnectionState& m_client_connection_state;
    ErrorState m_error_state;
    // Mutable because disconnect_from_server is const but still talks to the server.
    mutable RequestBrokerAdapter m_request_broker_adapter;
    std::string m_server_address;
    std::uint32_t m_timeout = 0;  // reply poll time-out, ms
    interfaces::ConfigDetails m_config_details;
    std::string m_connection_id;
    std::string m_alignment_file_header;
    ipc_tools::ConnectionInfo m_connection_info;
    std::uint32_t m_server_file_load_timeout = 0;                              // seconds, per file
    std::shared_ptr<const common::synchronisation::StopSignal> m_stop_signal;  // may be null
    // Guards m_config_details and m_alignment_file_header. Nothing else is locked, and
    // no request is sent, while it is held.
    mutable std::mutex m_details_mutex;
};

}  // namespace basecall_service
