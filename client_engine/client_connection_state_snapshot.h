#pragma once

#include "client_engine/client_status.h"
#include "client_engine/error_state.h"

namespace basecall_service {

// Immutable view of one moment of a connection state: the status and the error state
// as they were when the snapshot was taken. Safe to share between threads.
//
// Snapshots only ever live in std::shared_ptr objects created from the implementation
// type, so the implementation's destructor runs when the last pointer goes. The
// destructor here is protected so that nobody can delete a snapshot through this base.
class ClientConnectionStateSnapshot {
public:
    virtual const ClientStatus& get_status() const = 0;
    virtual const ErrorState& get_error_state() const = 0;

protected:
    ClientConnectionStateSnapshot() = default;
    ClientConnectionStateSnapshot(const ClientConnectionStateSnapshot&) = default;
    ClientConnectionStateSnapshot& operator=(const ClientConnectionStateSnapshot&) = default;
    ~ClientConnectionStateSnapshot() = default;
};

}  // namespace basecall_service
