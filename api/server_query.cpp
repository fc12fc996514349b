#include "plinx/server_query.h"

#include "api/kit_definition_impl.h"
#include "api/query_result.h"
#include "api/server_information.h"

#include "client_engine/server_proxy.h"
#include "common/logger/logger.h"
#include "common/tracing/trace_domain.h"
#include "ipc/ipc_exceptions.h"

#include <functional>
#include <utility>

namespace plinx {
namespace server_query {

/// Names the trace domain of the server queries.
struct Trace {};

namespace {

using QueryTrace = common::tracing::TraceDomainHelper<plinx::server_query::Trace>;

// The queries report codes only: the failure text is dropped.
void drop_error_text(const std::string&) {}

// Runs a query through get_result. An address that cannot name a server is the caller's
// mistake rather than the server's, and only the text tells which address: that failure is
// logged as an error before it becomes `failed` like any other.
Result run_query(const std::function<Result()>& query) {
    return get_result(
        [&query] {
            try {
                return query();
            } catch (const ipc_tools::InvalidAddress& e) {
                PLINX_LOG_ERROR << e.what();
                throw;
            }
        },
        drop_error_text);
}

// Appends the public form of each kit the server listed. The list is built completely
// before the caller's vector is touched, so a failure leaves it as it was.
template <typename Definition, typename ServerKits, typename Convert>
void append_kits(std::vector<Definition>& kits, const ServerKits& server_kits, Convert convert) {
    std::vector<Definition> fresh;
    fresh.reserve(server_kits.size());
    for (const auto& kit : server_kits) {
        fresh.push_back(convert(kit));
    }
    kits.insert(kits.end(), fresh.begin(), fresh.end());
}

}  // namespace

Result get_barcode_kits(std::string address, std::vector<BarcodeKitDefinition>& kits,
                        std::uint32_t timeout_ms) {
    auto trace = QueryTrace::create_trace("get_barcode_kits");
    return run_query([&] {
        append_kits(
            kits, basecall_service::server_proxy::get_barcode_kits(std::move(address), timeout_ms),
            create_barcode_kit_definition);
        return Result::success;
    });
}

Result get_lamp_kits(std::string address, std::vector<LampKitDefinition>& kits,
                     std::uint32_t timeout_ms) {
    return run_query([&] {
        append_kits(kits,
                    basecall_service::server_proxy::get_lamp_kits(std::move(address), timeout_ms),
                    create_lamp_kit_definition);
        return Result::success;
    });
}

Result get_server_statistics(std::string address, ServerStatistics& statistics,
                             std::uint32_t timeout_ms) {
    auto trace = QueryTrace::create_trace("get_server_statistics");
    return run_query([&] {
        const auto record =
            basecall_service::server_proxy::get_server_statistics(std::move(address), timeout_ms);
        std::vector<ClientStatistics> clients = statistics.client_statistics;
        for (const auto& client : record.client_statistics) {
            clients.push_back(ClientStatistics{client.input_read_count, client.output_read_count});
        }
        statistics.lifetime_reads_in = record.lifetime_reads_in;
        statistics.lifetime_reads_out = record.lifetime_reads_out;
        statistics.period_reads_in = record.period_reads_in;
        statistics.period_reads_out = record.period_reads_out;
        statistics.client_statistics.swap(clients);
        return Result::success;
    });
}

Result get_server_information(std::string address, std::string& information,
                              std::uint32_t timeout_ms) {
    auto trace = QueryTrace::create_trace("get_server_information");
    return run_query([&] {
        const std::string state = basecall_service::server_proxy::get_server_internal_state(
            std::move(address), timeout_ms);
        information = extract_server_information(state);
        return Result::success;
    });
}

Result get_server_internal_state(std::string address, std::string& state,
                                 std::uint32_t timeout_ms) {
    auto trace = QueryTrace::create_trace("get_server_internal_state");
    return run_query([&] {
        state = basecall_service::server_proxy::get_server_internal_state(std::move(address),
                                                                          timeout_ms);
        return Result::success;
    });
}

}  // namespace server_query
}  // namespace plinx
