#pragma once

#include "plinx/result.h"

#include "data_wrappers/read_holder.h"

#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace basecall_service {
class BasecallClient;
}

namespace plinx {

/// The lifetime of the public client's engines: the engine of the last connect, the calls
/// that use it, and the engines the client let go of. An engine leaves the slot only through
/// release, which stops it, waits until no call holds it and destroys it on the releasing
/// thread, keeping the reads it completed and nobody collected.
///
/// Thread-safety: every member may be called from any thread. m_mutex is never held while
/// calling an engine, except for the connection-state lock in claim's status test (lock
/// order: m_mutex, then the engine's connection-state lock); nothing else nests inside it.
class EngineSlot {
public:
    using EnginePtr = std::shared_ptr<basecall_service::BasecallClient>;
    using ReadList = std::list<std::unique_ptr<interfaces::ReadHolder>>;

    class Lease;
    class Connecting;

    /// Marks this thread, for the mark's lifetime, as the state-change notifier of `engine`:
    /// a release of that engine on this thread parks it instead of joining the thread it
    /// runs on.
    class NotifierThreadMark {
    public:
        explicit NotifierThreadMark(const basecall_service::BasecallClient* engine);
        ~NotifierThreadMark();
        NotifierThreadMark(const NotifierThreadMark&) = delete;
        NotifierThreadMark& operator=(const NotifierThreadMark&) = delete;

    private:
        const basecall_service::BasecallClient* m_previous;
    };

    EngineSlot() = default;
    /// Closes the slot (see close) if its owner has not done so.
    ~EngineSlot();
    EngineSlot(const EngineSlot&) = delete;
    EngineSlot& operator=(const EngineSlot&) = delete;

    /// The current engine (empty lease when there is none), usable outside any lock.
    Lease lease() const;

    /// The first step of a connect: claims the slot for it, so that the slot counts as
    /// connecting until `connecting` is gone. Refused with failed when the slot is closing or
    /// the current engine is in error, with already_connected when another connect holds the
    /// slot or the current engine is neither disconnected nor in error.
    Result claim(std::optional<Connecting>& connecting);

    /// Makes `engine`, built by the connect that holds `connecting`, the current one, and
    /// gives `connecting` a lease on it. Refused with failed when the slot began closing
    /// after the claim; the refused engine is destroyed here. When a stop came between the
    /// claim and this install, the engine is stopped before it is handed over, so its
    /// connect starts nothing. The previous engine and the parked ones have been released
    /// when this returns.
    Result install(EnginePtr engine, Connecting& connecting);

    /// What a stop (finish, disconnect) acts on: the current engine, and whether a connect
    /// holds the slot. A connect whose engine is not installed yet has none to give; it is
    /// marked stopped instead (see install) and the lease is empty.
    struct StopTarget;
    StopTarget stop_target();

    /// Whether close has begun.
    bool is_closing() const;

    /// From here on install refuses; releases the current and every parked engine. The
    /// reads they complete are dropped. Not on an engine's own notifier thread.
    void close();

    /// Appends the reads of the released engines not collected yet, oldest first.
    void take_released_reads(ReadList& reads);

private:
    /// Caller holds m_mutex: a lease on `engine`, which need not be the current one.
    Lease lease_locked(EnginePtr engine) const;
    void drop_lease(const basecall_service::BasecallClient* engine) const;
    /// Drops the slot's reference to an engine that has left it. Stops it first (so a call
    /// still waiting on it returns), then waits until no call holds a lease on it, so this
    /// reference is the last and the engine is destroyed here: never on a thread that
    /// happened to hold a lease (the engine's own notifier would join itself) and never
    /// after the client is gone. On the engine's own notifier thread (a handler that called
    /// connect) the engine is parked in m_retired instead, its completed reads kept all the
    /// same. Called without m_mutex held.
    void release(EnginePtr engine);
    /// Moves the engine's completed reads to m_released_reads, unless the slot is closing.
    void keep_completed_reads(basecall_service::BasecallClient& engine);
    void end_connecting();

    mutable std::mutex m_mutex;
    EnginePtr m_engine;  // the current engine
    // Engine copies held by calls in progress, counted per engine, and signalled through
    // m_lease_released when an engine's count drops to zero.
    mutable std::map<const basecall_service::BasecallClient*, std::size_t> m_leases;
    mutable std::condition_variable m_lease_released;
    // Engines let go of on their own notifier thread; released later on another.
    std::vector<EnginePtr> m_retired;
    // Completed reads of released engines, not collected yet.
    ReadList m_released_reads;
    // A connect holds the slot (from its claim until it returns): a second one is
    // already_connected.
    bool m_connecting = false;
    // That connect has installed its engine.
    bool m_connect_installed = false;
    // A stop came before that connect installed its engine.
    bool m_connect_stopped = false;
    // close has begun: install refuses and no engine is installed any more.
    bool m_closing = false;
};

/// A copy of an engine pointer for one call, counted in its slot. The copy is dropped
/// before the count goes down, so whoever took the engine out of the slot and waited for
/// its count to reach zero holds the last reference: the engine is then destroyed on that
/// thread, never on a thread that happened to hold a lease (such as another engine's
/// notifier, or the engine's own, which would make it join itself).
class EngineSlot::Lease {
public:
    Lease(const EngineSlot& slot, EnginePtr engine) : m_slot(&slot), m_engine(std::move(engine)) {}
    ~Lease();
    Lease(Lease&& other) noexcept : m_slot(other.m_slot), m_engine(std::move(other.m_engine)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;

    explicit operator bool() const { return static_cast<bool>(m_engine); }
    basecall_service::BasecallClient* operator->() const { return m_engine.get(); }
    basecall_service::BasecallClient& operator*() const { return *m_engine; }

private:
    const EngineSlot* m_slot;
    EnginePtr m_engine;
};

struct EngineSlot::StopTarget {
    Lease engine;     // empty without an engine
    bool connecting;  // a connect holds the slot
};

/// A connect's hold on the slot, from its claim until it returns, and from its install on a
/// lease on its engine: ends the slot's connecting state, then drops the lease.
class EngineSlot::Connecting {
public:
    explicit Connecting(EngineSlot& slot) : m_slot(&slot) {}
    ~Connecting();
    Connecting(const Connecting&) = delete;
    Connecting& operator=(const Connecting&) = delete;

    /// Once installed.
    basecall_service::BasecallClient& engine() const { return **m_lease; }

private:
    friend class EngineSlot;
    EngineSlot* m_slot;
    std::optional<Lease> m_lease;
};

}  // namespace plinx
