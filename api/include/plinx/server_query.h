#pragma once

#include "plinx/barcode_kit_definition.h"
#include "plinx/lamp_kit_definition.h"
#include "plinx/result.h"
#include "plinx/visibility.h"

#include <cstdint>
#include <string>
#include <vector>

// Stateless queries of a basecall server. Each call opens a request connection of its own,
// sends one request, closes the connection and reports a Result; no client object or
// connection is needed, and any number may run at once on different threads. timeout_ms is
// the reply time-out (one poll; a reply is awaited in up to four polls). Every failure is a
// code; the out-parameter is then left as the caller passed it. Lists are appended to, never
// cleared.
namespace plinx {
namespace server_query {

/// Read counters of one client connected to the server.
struct ClientStatistics {
    std::uint32_t input_read_count = 0;
    std::uint32_t output_read_count = 0;
};

/// The server's read counters, passed through as the server reports them.
struct ServerStatistics {
    std::uint64_t lifetime_reads_in = 0;
    std::uint64_t lifetime_reads_out = 0;
    std::uint64_t period_reads_in = 0;
    std::uint64_t period_reads_out = 0;
    /// One entry per connected client, in the server's order.
    std::vector<ClientStatistics> client_statistics;
};

/// Appends the server's barcode kits, in its order.
PLINX_EXPORT Result get_barcode_kits(std::string address, std::vector<BarcodeKitDefinition>& kits,
                                     std::uint32_t timeout_ms);
/// Appends the server's LAMP kits, in its order.
PLINX_EXPORT Result get_lamp_kits(std::string address, std::vector<LampKitDefinition>& kits,
                                  std::uint32_t timeout_ms);
/// Overwrites the four counters and appends the server's per-client entries.
PLINX_EXPORT Result get_server_statistics(std::string address, ServerStatistics& statistics,
                                          std::uint32_t timeout_ms);
/// The "ServerInformation" member of the server's state, as compact JSON.
PLINX_EXPORT Result get_server_information(std::string address, std::string& information,
                                           std::uint32_t timeout_ms);
/// The server's whole internal state as JSON text, exactly as received.
PLINX_EXPORT Result get_server_internal_state(std::string address, std::string& state,
                                              std::uint32_t timeout_ms);

}  // namespace server_query
}  // namespace plinx
