#pragma once

#include "client_engine/client_connection_state_snapshot.h"

#include <utility>

namespace basecall_service {

// The one snapshot implementation: both values are copied at construction and never
// change. Final, so the non-virtual destructor of the base is never bypassed.
class ClientConnectionStateSnapshotImpl final : public ClientConnectionStateSnapshot {
public:
    ClientConnectionStateSnapshotImpl(ClientStatus status, ErrorState error_state)
        : m_status(status), m_error_state(std::move(error_state)) {}

    const ClientStatus& get_status() const override { return m_status; }
    const ErrorState& get_error_state() const override { return m_error_state; }

private:
    const ClientStatus m_status;
    const ErrorState m_error_state;
};

}  // namespace basecall_service
