#pragma once

#include "ipc/message.h"
#include "testing/fault_script.h"
#include "testing/request_handlers.h"
#include "testing/request_log.h"
#include "testing/sim_reply.h"
#include "testing/sim_server_options.h"

namespace plinx_testing {

/// Applies the fault script to each request: the fault that matches decides whether the
/// handlers answer it, and what happens to their answer (delayed, dropped, replaced,
/// malformed, sent in two parts). Not thread-safe, like the handlers it drives.
class FaultInjector {
public:
    FaultInjector(FaultScript& script, const SimServerOptions& options);

    /// The reply to `request`, whose fields `entry` holds; marks `entry` faulted when a
    /// fault fired.
    SimReply answer(RequestHandlers& handlers, const ipc_tools::Message& request,
                    LoggedRequest& entry);

private:
    SimReply scripted_reply(const Fault& fault) const;
    SimReply malformed_reply(SimReply normal, Malformed kind, const LoggedRequest& entry,
                             const RequestHandlers& handlers) const;

    FaultScript& m_script;
    const SimServerOptions& m_options;
};

}  // namespace plinx_testing
