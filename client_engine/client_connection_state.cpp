/*
 * Holds one engine's connection status and error state behind a mutex, checks every move against
 * the allowed-successor table, and reports each accepted move to a single registered handler on a
 * background notifier. Each setter takes the lock, clears or stores the error state, then calls
 * update_status. update_status validates the move, records it, and posts the previous status with
 * a snapshot taken under the lock. The notifier later runs notify, which calls the handler with no
 * lock held, so the handler may call the getters. Only set_error reaches the error status;
 * set_status and set_status_if clear the error state on every move.
 */
#include "client_engine/client_connection_state.h"

#include "client_engine/client_connection_state_snapshot_impl.h"
#include "common/contract.h"
#include "common/logger/logger.h"
#include "common/tracing/trace_domain.h"

#include <map>
#include <set>

namespace basecall_service {

namespace {

using Domain = common::tracing::TraceDomain<ClientConnectionState>;

// Allowed successors of each status. Each registration step leads only to the next one;
// every state from preparing_connection to connected may start a new attempt, end cleanly
// or fail; error leads only back to disconnected.
const std::map<ClientStatus, std::set<ClientStatus>> state_machine = {
    {ClientStatus::disconnected, {ClientStatus::preparing_connection}},
    {ClientStatus::preparing_connection,
     {ClientStatus::loading_config, ClientStatus::preparing_connection, ClientStatus::disconnected,
      ClientStatus::error}},
    {ClientStatus::loading_config,
     {ClientStatus::loading_alignment_index, ClientStatus::preparing_connection,
      ClientStatus::disconnected, ClientStatus::error}},
    {ClientStatus::loading_alignment_index,
     {ClientStatus::loading_bed_file, ClientStatus::preparing_connection,
      ClientStatus::disconnected, ClientStatus::error}},
    {ClientStatus::loading_bed_file,
     {ClientStatus::connecting, ClientStatus::preparing_connection, ClientStatus::disconnected,
      ClientStatus::error}},
    {ClientStatus::connecting,
     {ClientStatus::connected, ClientStatus::preparing_connection, ClientStatus::disconnected,
      ClientStatus::error}},
    {ClientStatus::connected,
     {ClientStatus::preparing_connection, ClientStatus::disconnected, ClientStatus::error}},
    {ClientStatus::error, {ClientStatus::disconnected}},
};

// Builds the text of the contract violation raised by update_status; a move from connected to
// loading_config, for example, yields a message naming both statuses.
std::string transition_description(ClientStatus from, ClientStatus to) {
    return "State transtion '" + to_string(from) + "' to '" + to_string(to) + "'";
}

// Runs on the notifier thread after the host's handler let an exception escape. The
// notifier ends its loop afterwards; this must not throw, or the process would end.
void state_change_exception_handler(const std::exception& exception) noexcept {
    // The empty catch below swallows anything that tracing or logging throws, so nothing leaves
    // this noexcept function.
    try {
        Domain::write_trace("state_change_exception_handler", exception.what());
        PLINX_LOG_ERROR << "Exception thrown in external client state change handler: "
                        << exception.what();
    } catch (...) {
    }
}

}  // namespace

// The notifier gets the exception handler, so a throwing host handler is logged rather than
// propagated; the trace records the starting status, disconnected.
ClientConnectionState::ClientConnectionState()
    : m_notifier("conn_state_ntfy", &state_change_exception_handler) {
    auto trace = Domain::create_trace("ClientConnectionState");
    trace.message(to_string(m_status));
}

ClientStatus ClientConnectionState::get_status() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

ErrorState ClientConnectionState::get_error_state() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error_state;
}

std::shared_ptr<ClientConnectionStateSnapshot> ClientConnectionState::create_snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::make_shared<ClientConnectionStateSnapshotImpl>(m_status, m_error_state);
}

// The lock orders this store against update_status, which reads m_change_handler under the same
// mutex; a second registration breaks the contract instead of replacing the first handler.
void ClientConnectionState::register_change_handler(ChangeHandler handler) {
    auto trace = Domain::create_trace("register_change_handler");
    std::lock_guard<std::mutex> lock(m_mutex);
    common::contract::expects(!m_change_handler,
                              "A connection state change handler may only be registered once.");
    m_change_handler = std::move(handler);
}

void ClientConnectionState::set_status(ClientStatus status) {
    // The check needs only the argument, so it runs before the lock is taken.
    common::contract::expects(status != ClientStatus::error,
                              "set_status cannot be used to set an error state");
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared before the move, so the snapshot posted by update_status carries an empty error
    // state.
    m_error_state = ErrorState{};
    update_status(status);
}

bool ClientConnectionState::set_status_if(ClientStatus expected, ClientStatus status) {
    common::contract::expects(status != ClientStatus::error,
                              "set_status_if cannot be used to set an error state");
    std::lock_guard<std::mutex> lock(m_mutex);
    // The compare and the move share one lock; set_status_if(connected, disconnected) returns
    // false and changes nothing if another thread already moved to error. A matching expected
    // status with a forbidden target still fails the table check.
    if (m_status != expected) {
        return false;
    }
    m_error_state = ErrorState{};
    update_status(status);
    return true;
}

void ClientConnectionState::set_error(const ErrorState& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stored before the move, so the snapshot posted for this change carries the new error.
    m_error_state = error;
    Domain::write_trace("set_error", to_string(m_error_state));
    update_status(ClientStatus::error);
}

void ClientConnectionState::update_status(ClientStatus status) {
    const auto description = transition_description(m_status, status);
    // Every enumerator has a row in the table, so at() finds the current status; only
    // preparing_connection lists itself, so it is the only status that may be set again.
    const auto& allowed = state_machine.at(m_status);
    common::contract::expects(allowed.count(status) != 0, description);

    const auto old_status = m_status;
    m_status = status;
    Domain::write_trace("update_status", to_string(m_status));
    // With no handler, changes are recorded but no snapshot is made; changes made before
    // registration are never delivered later.
    if (!m_change_handler) {
        return;
    }
    // Built while the lock is held, so it matches the status just set even if another change
    // follows before the notifier runs.
    std::shared_ptr<ClientConnectionStateSnapshot> snapshot =
        std::make_shared<ClientConnectionStateSnapshotImpl>(m_status, m_error_state);
    // old_status and the snapshot are captured by value, so the notifier reports this change even
    // after m_status has moved on.
    m_notifier.send([this, old_status, snapshot]() { notify(old_status, snapshot); });
}

void ClientConnectionState::notify(
    ClientStatus old_status, const std::shared_ptr<ClientConnectionStateSnapshot>& snapshot) const {
    // The status comes from the snapshot, not m_status, which may have changed since and is not
    // locked here.
    Domain::write_trace("state_change_notifier",
                        to_string(old_status) + " to " + to_string(snapshot->get_status()));
    // Read without the lock: the handler is stored once, before the first message that
    // uses it is posted, and never changed afterwards.
    m_change_handler(old_status, snapshot);
}

}  // namespace basecall_service
