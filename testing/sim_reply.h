#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ipc/message_type.h"
#include "testing/reply_builder.h"

namespace plinx_testing {

/// What the server does about one request: the reply and how it leaves. Handlers and the
/// fault injector produce it; the transport sends it.
struct SimReply {
    /// Type of the reply (or of the reply it stands for); UNSET for raw bytes.
    ipc_tools::MessageType type = ipc_tools::UNSET;
    uint32_t value = 0;
    std::string text;
    /// The built payload; none: a simple reply of type, value and text, built when sent
    /// (the transport keeps the ones without value or text pre-built).
    std::optional<std::string> bytes;
    bool send = true;
    bool two_parts = false;              ///< sent as the reply followed by a copy of it
    std::chrono::milliseconds delay{0};  ///< the reply leaves this much later
    /// A handler already built the scripted malformation into the reply.
    bool used_malformed = false;

    static SimReply simple(ipc_tools::MessageType type, uint32_t value = 0, std::string text = {}) {
        SimReply r;
        r.type = type;
        r.value = value;
        r.text = std::move(text);
        return r;
    }
    static SimReply built(ipc_tools::MessageType type, std::string bytes) {
        SimReply r;
        r.type = type;
        r.bytes = std::move(bytes);
        return r;
    }
    static SimReply none() {
        SimReply r;
        r.send = false;
        return r;
    }
    std::string materialise() const {
        return bytes ? *bytes : build_simple_reply(type, value, text);
    }
};

}  // namespace plinx_testing
