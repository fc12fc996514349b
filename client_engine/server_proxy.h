#pragma once

#include "ipc/ipc_exceptions.h"
#include "ipc/message.h"

#include <cstdint>
#include <string>
#include <vector>

// One-shot queries of a basecall server at an address. Each opens its own request broker
// (context and socket) on the calling thread, exchanges one request and one reply, and
// closes it again; any number may run at once on different threads. Transport failures
// reach the caller as the broker's exceptions; a reply of an unexpected type, or one that
// lacks what is read from it, throws ipc_tools::InvalidResponse.
namespace basecall_service {
namespace server_proxy {

// Names the trace domain of the query functions.
struct Trace {};

struct BarcodeKit {
    std::string kit_name;
    int first_index = 0;
    int last_index = 0;
    int first_inner_index = 0;
    int last_inner_index = 0;
    bool is_dual = false;
    bool is_both_ends = false;
    bool uses_barcode_12a = false;
    std::string barcode_name_format;  // printf-style format of one barcode number
};

struct LampKit {
    std::string kit_name;
    int first_index = 0;
    int last_index = 0;
    std::string barcode_name_format;
    std::vector<std::string> targets;  // empty when the server lists none
};

struct ClientStats {
    std::uint32_t input_read_count = 0;
    std::uint32_t output_read_count = 0;
};

// Counters the server leaves out read 0.
struct ServerStatsRecord {
    std::uint64_t lifetime_reads_in = 0;
    std::uint64_t lifetime_reads_out = 0;
    std::uint64_t period_reads_in = 0;
    std::uint64_t period_reads_out = 0;
    std::vector<ClientStats> client_statistics;  // one per connected client, server order
};

// timeout: how long one poll for the reply waits, in milliseconds (up to four polls).
std::string get_server_internal_state(std::string address, unsigned int timeout);
std::vector<BarcodeKit> get_barcode_kits(std::string address, unsigned int timeout);
std::vector<LampKit> get_lamp_kits(std::string address, unsigned int timeout);
ServerStatsRecord get_server_statistics(std::string address, unsigned int timeout);

// Conversions of a reply's payload; the extract functions throw InvalidResponse when the
// list they read is absent, or when its entries would take more memory than 64 KiB plus 16
// bytes per byte of the reply (entries and texts may be shared on the wire).
std::vector<BarcodeKit> extract_barcoding_arrangements(ipc_tools::Message& reply);
BarcodeKit create_barcode_kit(const plinx_ipc::BarcodeKitDefinition& definition);
std::vector<LampKit> extract_lamp_arrangements(ipc_tools::Message& reply);
LampKit create_lamp_kit(const plinx_ipc::LampKitDefinition& definition);
ServerStatsRecord get_stats_from_message(const plinx_ipc::ServerStats& stats);

}  // namespace server_proxy
}  // namespace basecall_service
