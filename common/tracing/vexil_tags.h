#pragma once

// Tag types that give hot paths a trace domain of their own, apart from their class's main
// domain: the prefix "basecall_service" does not reach them, the prefix "vexil" reaches only
// them.

namespace vexil {
namespace basecall_service {
/// Queue operations of basecall_service::ReadBuffer.
struct ReadBuffer {};
/// Block pushes and pulls of basecall_service::ReadProcessingProtocol.
struct ReadProcessingProtocol {};
/// invoke of basecall_service::RequestBrokerAdapter.
struct RequestBrokerAdapter {};
}  // namespace basecall_service

namespace ipc_tools {
/// Requests sent, replies fetched and heartbeats of ipc_tools::RequestBroker.
struct RequestBroker {};
}  // namespace ipc_tools
}  // namespace vexil
