#include "testing/fault_injector.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <zmq.hpp>

#include "testing/reply_builder.h"

namespace plinx_testing {

FaultInjector::FaultInjector(FaultScript& script, const SimServerOptions& options)
    : m_script(script), m_options(options) {}

SimReply FaultInjector::answer(RequestHandlers& handlers, const ipc_tools::Message& request,
                               LoggedRequest& entry) {
    // Every path that processes the request goes through this lambda; only the malformed action
    // passes a kind, so the handlers get a chance to build that malformation themselves.
    const auto process = [&](std::optional<Malformed> malformed) {
        return handlers.handle(request, entry, malformed);
    };
    std::optional<Fault> fault;
    // Requests the handlers do not count are never matched, so they neither fire a fault nor
    // advance any fault's count toward its nth.
    if (handlers.counts_for_faults(entry)) {
        fault = m_script.match(entry.type);
    }
    if (!fault) {
        return process(std::nullopt);
    }
    // Set for every action, including delay and two_parts, where the handlers still answer
    // normally.
    entry.faulted = true;
    switch (fault->action) {
        case FaultAction::reply:
            return scripted_reply(*fault);
        case FaultAction::delay: {
            SimReply r = process(std::nullopt);
            r.delay = fault->delay;
            return r;
        }
        case FaultAction::no_reply:
            return SimReply::none();
        case FaultAction::raw_bytes:
            // The bytes go out as given, so no reply type is claimed for them.
            return SimReply::built(ipc_tools::UNSET, fault->bytes);
        case FaultAction::wrong_identifier:
            return SimReply::built(
                ipc_tools::UNSET,
                with_identifier(build_simple_reply(ipc_tools::HEARTBEAT_ECHO, 0, {}), "0006"));
        case FaultAction::restart:
            // The handlers' state is cleared before processing, so this very request is answered
            // by the emptied server.
            handlers.forget_everything();
            return process(std::nullopt);
        case FaultAction::lose_reads:
            handlers.lose_reads(entry.connection_id);
            return process(std::nullopt);
        case FaultAction::malformed:
            // The handlers run with the kind first; malformed_reply then breaks their reply unless
            // they already did.
            return malformed_reply(process(fault->malformed), fault->malformed, entry, handlers);
        case FaultAction::two_parts: {
            SimReply r = process(std::nullopt);
            r.two_parts = true;
            return r;
        }
    }
    // Reached only for an action value outside the enumerators, which is processed normally.
    return process(std::nullopt);
}

SimReply FaultInjector::scripted_reply(const Fault& fault) const {
    switch (fault.reply_type) {
        case ipc_tools::RETURN_CONFIGS:
            return SimReply::built(fault.reply_type, build_lists(ListsContent{}));
        case ipc_tools::RETURN_STATISTICS:
            return SimReply::built(fault.reply_type, build_stats(StatsContent{}));
        case ipc_tools::RETURN_FIRST_CALLED_BLOCK:
        case ipc_tools::RETURN_NEXT_CALLED_BLOCK: {
            CalledRead empty;
            empty.read_tag = fault.value;
            CalledBlockSlice slice;
            // The reply carries an empty read whose tag is fault.value; the NEXT variant is block
            // 1 of 2, so it is the read's last block, and the FIRST variant is block 0 of 1.
            slice.block_index = fault.reply_type == ipc_tools::RETURN_FIRST_CALLED_BLOCK ? 0 : 1;
            slice.num_blocks = slice.block_index + 1;
            return SimReply::built(fault.reply_type, build_called_block(empty, slice));
        }
        default:
            break;
    }
    if (is_simple_reply_type(fault.reply_type)) {
        return SimReply::simple(fault.reply_type, fault.value, fault.text);
    }
    // Any other type is built as a plain message carrying value and text.
    try {
        // A simple request type as the "reply".
        ipc_tools::Message message(fault.reply_type, {}, fault.value, fault.text);
        zmq::message_t bytes;
        message.transfer_to_zmq(bytes);
        return SimReply::built(fault.reply_type, bytes.to_string());
    } catch (const std::runtime_error&) {
        // UNSET, INVALID_PROTOCOL or a raw-block type: a buffer with no payload, which
        // classifies as UNSET.
        return SimReply::built(ipc_tools::UNSET, build_payload_missing(0));
    }
}

SimReply FaultInjector::malformed_reply(SimReply normal, Malformed kind, const LoggedRequest& entry,
                                        const RequestHandlers& handlers) const {
    // The handlers already put this malformation into their reply, so applying it here would do it
    // twice.
    if (normal.used_malformed) {
        return normal;
    }
    switch (kind) {
        case Malformed::truncated:
        case Malformed::root_offset_out_of_range:
            return SimReply::built(normal.type, break_bytes(normal.materialise(), kind));
        case Malformed::payload_missing: {
            // Uses the content type the normal reply would carry, so only the missing content
            // differs; other reply types fall back to SimpleReplyData.
            uint8_t tag = plinx_ipc::MessageContent_SimpleReplyData;
            if (normal.type == ipc_tools::RETURN_CONFIGS) {
                tag = plinx_ipc::MessageContent_ServerListsData;
            } else if (normal.type == ipc_tools::RETURN_STATISTICS) {
                tag = plinx_ipc::MessageContent_ServerStats;
            } else if (normal.type == ipc_tools::RETURN_FIRST_CALLED_BLOCK ||
                       normal.type == ipc_tools::RETURN_NEXT_CALLED_BLOCK) {
                tag = plinx_ipc::MessageContent_ReadBlockData;
            }
            return SimReply::built(normal.type, build_payload_missing(tag));
        }
        case Malformed::wrong_payload_table:
            return SimReply::built(ipc_tools::RETURN_CONFIGS, build_wrong_payload_table());
        case Malformed::text_missing:
            // Only a simple reply, which has no prebuilt bytes, carries text to drop; a built
            // reply is sent unchanged.
            if (!normal.bytes) {
                return SimReply::simple(normal.type, normal.value, {});
            }
            return normal;
        case Malformed::stats_payload_missing:
            // Always a statistics reply, whatever was requested.
            return SimReply::built(ipc_tools::RETURN_STATISTICS,
                                   build_payload_missing(plinx_ipc::MessageContent_ServerStats));
        default:
            break;
    }
    if (is_called_block_kind(kind)) {
        const ModelConfig config = m_options.configs.empty() ? ModelConfig{} : m_options.configs[0];
        CallContext context;
        context.config = config;
        const CalledRead call = fake_basecall(stand_in_read(entry.value), context);
        const auto slices = split_called_read(call, 1);
        return SimReply::built(ipc_tools::RETURN_FIRST_CALLED_BLOCK,
                               build_called_block(call, slices[0], kind));
    }
    if (is_lists_kind(kind) || kind == Malformed::model_stride_zero) {
        std::vector<std::pair<std::string, std::string>> indices = handlers.indices();
        if (indices.empty()) {
            indices.emplace_back("/stand-in/index.mmi", index_header("/stand-in/index.mmi"));
        }
        ListsContent content{&m_options.configs, &indices, &m_options.barcode_kits,
                             &m_options.lamp_kits};
        return SimReply::built(ipc_tools::RETURN_CONFIGS, build_lists(content, kind));
    }
    // Kinds outside every group leave the normal reply unchanged.
    return normal;
}

}  // namespace plinx_testing
