#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>

#include <pybind11/pybind11.h>

#include "plinx/plinx_client.h"
#include "python/python_codes.h"

namespace plinx {

namespace py = pybind11;

/// The object behind a Python PlinxClient: one library client and the forwarding methods.
/// Calls that can wait on the server or the worker (connect, disconnect, finish, pass_read,
/// get_completed_reads, the configuration getters) release the interpreter lock around the
/// library call only; every conversion of Python objects runs with the lock held. Status,
/// error and state texts may carry bytes that are not UTF-8 (a server's error text, an
/// address given as bytes), so they are decoded with U+FFFD for the bad bytes, as completed
/// reads are, instead of raising.
///
/// connect, finish and a pass_read that may wait long stay interruptible by Ctrl-C: the
/// library call runs on a thread of its own while the calling thread looks for pending
/// signals (see run_interruptible).
class PlinxClientPy {
public:
    PlinxClientPy(std::string address, std::string config);
    /// Stops the client with the interpreter lock released: ending a connection waits for
    /// the engine's worker, and no other Python thread may stall behind that.
    ~PlinxClientPy();
    PlinxClientPy(const PlinxClientPy&) = delete;
    PlinxClientPy& operator=(const PlinxClientPy&) = delete;

    python::ResultCode set_params(const py::dict& params);
    python::StatusCode get_status() const;
    py::str get_error_message() const;
    py::str get_internal_state() const;
    python::ResultCode connect();
    python::PassReadCode pass_read(const py::dict& read, std::int32_t wait_duration_ms);
    py::list get_completed_reads();
    python::ResultCode finish(std::int32_t timeout);
    python::ResultCode disconnect();
    py::tuple get_basecalling_config();
    py::tuple get_alignment_sam_header();
    py::str repr() const;

private:
    /// Runs `call` (a library call that may block for long) on a thread of its own, with the
    /// interpreter lock released, while this thread runs the pending signal handlers every
    /// SIGNAL_POLL. When a handler raises (Ctrl-C: KeyboardInterrupt), the client is
    /// disconnected, which ends the call's wait, and the handler's exception is raised once
    /// the call has returned: the client is left disconnected and every read it held comes
    /// back uncalled through get_completed_reads. Otherwise returns what the call returned,
    /// or rethrows what it threw.
    template <typename Call>
    auto run_interruptible(Call call) -> decltype(call());

    // connect reads the settings with the interpreter lock released, so another Python
    // thread could run set_params at the same moment and have connect register with half of
    // a dictionary applied. connect holds this shared (taken after releasing the interpreter
    // lock) for its whole call; set_params keeps the interpreter lock and only tries to take
    // it exclusively: while a connect runs the client is not disconnected, so set_params
    // answers already_connected instead of waiting (which would stall every Python thread
    // for as long as connect takes). Nobody takes the interpreter lock while holding it.
    mutable std::shared_mutex m_settings_mutex;
    // The client's default pass_read wait as last set through set_params (the library
    // cannot be asked): a pass_read that may wait longer than a signal poll is made
    // interruptible.
    std::atomic<std::int64_t> m_default_pass_read_wait_ms{0};
    plinx::PlinxClient m_client;
};

}  // namespace plinx
