#pragma once

#include "plinx/plinx_client.h"
#include "plinx/read.h"

#include "ipc/barcoding_options.h"

#include <cstdint>
#include <string>

namespace plinx {

/// What the public client was configured with: the values a connect hands to its engine and
/// pass_read uses, with their defaults. Copied whole under the client's parameter lock, used
/// outside it.
struct ClientParameters {
    std::string address;
    std::string config_name;
    std::string client_name;
    std::string barcode_kits;
    std::string align_index_file;
    std::string alignment_type = "auto";
    std::string bed_file;
    Read::Priority priority = Read::Priority::MEDIUM_PRIORITY;
    std::uint32_t connection_timeout_ms = 15000;
    std::uint32_t timeout_ms = 2000;  // reply poll time-out
    std::uint32_t server_file_load_timeout_s = 30;
    std::uint32_t reconnect_timeout_s = 300;
    std::uint64_t default_pass_read_timeout_ms = 0;  // 0: no wait for room
    std::uint64_t block_size = 50000;                // in model strides
    std::uint64_t max_reads_queued = 20;
    bool disable_events = true;
    bool enable_state_data = false;
    PlinxClient::StartCallback callback = nullptr;
    interfaces::BarcodingOptions barcoding_options;
};

}  // namespace plinx
