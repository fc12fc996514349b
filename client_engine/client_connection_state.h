#pragma once

#include "client_engine/client_connection_state_snapshot.h"
#include "client_engine/client_status.h"
#include "client_engine/error_state.h"
#include "common/active_object.h"

#include <functional>
#include <memory>
#include <mutex>

namespace basecall_service {

// The connection status of one engine, the error that ended its connection, and the one
// handler told of every status change. Every change is checked against a fixed
// transition table; a forbidden change is a contract violation (std::logic_error).
//
// All operations may be called from any thread. The handler runs on the notifier thread
// "conn_state_ntfy", one call per change, in the order of the changes, with no lock held.
class ClientConnectionState {
public:
    using ChangeHandler =
        std::function<void(ClientStatus, std::shared_ptr<ClientConnectionStateSnapshot>)>;

    ClientConnectionState();
    ClientConnectionState(const ClientConnectionState&) = delete;
    ClientConnectionState& operator=(const ClientConnectionState&) = delete;

    ClientStatus get_status() const;
    ErrorState get_error_state() const;
    // Status and error state copied together under the lock.
    std::shared_ptr<ClientConnectionStateSnapshot> create_snapshot() const;

    // At most once; register before the changes that should reach the handler are made.
    void register_change_handler(ChangeHandler handler);

    // Clear the error state, then move to status (which must not be error).
    void set_status(ClientStatus status);
    // As set_status, but only when the current status is expected; returns whether it did.
    bool set_status_if(ClientStatus expected, ClientStatus status);
    // Store the error state, then move to error.
    void set_error(const ErrorState& error);

private:
    // Caller holds m_mutex. The change is posted to the notifier before the lock is
    // released, so the notifier sees the changes in the order they were made.
    void update_status(ClientStatus status);

    void notify(ClientStatus old_status,
                const std::shared_ptr<ClientConnectionStateSnapshot>& snapshot) const;

    mutable std::mutex m_mutex;  // guards the three fields below
    ClientStatus m_status = ClientStatus::disconnected;
    ErrorState m_error_state;
    ChangeHandler m_change_handler;
    // Last member, so it is destroyed first: its destruction runs every notification
    // already posted (which use the handler above) and joins the notifier thread.
    common::ActiveObject m_notifier;
};

}  // namespace basecall_service
