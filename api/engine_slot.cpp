#include "api/engine_slot.h"

#include "client_engine/basecall_client.h"
#include "client_engine/client_connection_state.h"

#include <utility>

namespace plinx {

namespace {

// The engine whose connection-state notifier is running on this thread, while it calls the
// host's handler; null on every other thread.
thread_local const basecall_service::BasecallClient* t_notifying_engine = nullptr;

}  // namespace

EngineSlot::NotifierThreadMark::NotifierThreadMark(const basecall_service::BasecallClient* engine)
    : m_previous(t_notifying_engine) {
    t_notifying_engine = engine;
}

EngineSlot::NotifierThreadMark::~NotifierThreadMark() {
    t_notifying_engine = m_previous;
}

EngineSlot::Lease::~Lease() {
    if (!m_engine) {
        return;
    }
    const basecall_service::BasecallClient* key = m_engine.get();
    m_engine.reset();
    m_slot->drop_lease(key);
}

EngineSlot::Connecting::~Connecting() {
    m_slot->end_connecting();
}

EngineSlot::~EngineSlot() {
    close();
}

EngineSlot::Lease EngineSlot::lease() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return lease_locked(m_engine);
}

EngineSlot::Lease EngineSlot::lease_locked(EnginePtr engine) const {
    if (engine) {
        ++m_leases[engine.get()];
    }
    return Lease(*this, std::move(engine));
}

void EngineSlot::drop_lease(const basecall_service::BasecallClient* engine) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_leases.find(engine);
    if (it != m_leases.end() && --it->second == 0) {
        m_leases.erase(it);
        m_lease_released.notify_all();
    }
}

void EngineSlot::end_connecting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connecting = false;
    m_connect_installed = false;
    m_connect_stopped = false;
}

bool EngineSlot::is_closing() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closing;
}

Result EngineSlot::claim(std::optional<Connecting>& connecting) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Another connect that holds the slot, or has connected its engine, wins.
    if (m_closing) {
        return Result::failed;
    }
    if (m_connecting) {
        return Result::already_connected;
    }
    if (m_engine) {
        const auto current = m_engine->get_connection_state().get_status();
        if (current == basecall_service::ClientStatus::error) {
            return Result::failed;
        }
        if (current != basecall_service::ClientStatus::disconnected) {
            return Result::already_connected;
        }
    }
    m_connecting = true;
    m_connect_installed = false;
    m_connect_stopped = false;
    connecting.emplace(*this);
    return Result::success;
}

Result EngineSlot::install(EnginePtr engine, Connecting& connecting) {
    EnginePtr previous;
    std::vector<EnginePtr> retired;
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closing) {
            return Result::failed;  // the refused `engine` is destroyed after the lock is released
        }
        previous = std::exchange(m_engine, engine);
        retired.swap(m_retired);
        m_connect_installed = true;
        stopped = m_connect_stopped;
        // A lease, so that a close releasing this engine waits for the connect.
        connecting.m_lease.emplace(lease_locked(std::move(engine)));
    }
    if (stopped) {
        // Its worker has not started: the connect on it then starts none and says it was
        // stopped.
        connecting.engine().stop();
    }
    // The previous engine goes now; reads it completed and nobody collected stay here.
    release(std::move(previous));
    for (auto& old_engine : retired) {
        release(std::move(old_engine));
    }
    return Result::success;
}

EngineSlot::StopTarget EngineSlot::stop_target() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connecting && !m_connect_installed) {
        m_connect_stopped = true;
        return StopTarget{lease_locked(nullptr), true};
    }
    return StopTarget{lease_locked(m_engine), m_connecting};
}

void EngineSlot::close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    // Once m_closing is set no install adds an engine any more; the loop takes whatever was
    // installed or parked before that.
    for (;;) {
        EnginePtr engine;
        std::vector<EnginePtr> retired;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            engine = std::move(m_engine);
            retired.swap(m_retired);
        }
        if (!engine && retired.empty()) {
            break;
        }
        release(std::move(engine));
        for (auto& old_engine : retired) {
            release(std::move(old_engine));
        }
    }
}

void EngineSlot::take_released_reads(ReadList& reads) {
    std::lock_guard<std::mutex> lock(m_mutex);
    reads.splice(reads.end(), m_released_reads);
}

void EngineSlot::keep_completed_reads(basecall_service::BasecallClient& engine) {
    ReadList reads;
    engine.get_completed_reads(reads, interfaces::ReadPriority::medium);
    if (reads.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_closing) {
        m_released_reads.splice(m_released_reads.end(), reads);
    }
    // Otherwise nobody can collect them any more; they go with `reads`, outside the lock.
}

void EngineSlot::release(EnginePtr engine) {
    if (!engine) {
        return;
    }
    if (engine.get() == t_notifying_engine) {
        // Running on this engine's notifier thread: destroying (or stopping) the engine here
        // would join the thread we are on. Keep it until an install or close on another
        // thread; its reads stay collectable meanwhile.
        keep_completed_reads(*engine);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_retired.push_back(std::move(engine));
        return;
    }
    // Stopped first: a call that holds a lease and waits on the engine (a connect still
    // registering, a finish, a pass_read waiting for room) returns promptly.
    engine->stop();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const basecall_service::BasecallClient* key = engine.get();
        m_lease_released.wait(lock, [&] { return m_leases.count(key) == 0; });
    }
    keep_completed_reads(*engine);
    engine.reset();  // the last reference: joins the engine's threads; no lock of ours held
}

}  // namespace plinx
