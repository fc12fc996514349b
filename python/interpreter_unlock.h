#pragma once

#include <Python.h>

namespace plinx {
namespace python {

/// Releases the interpreter lock for its lifetime, like pybind11's gil_scoped_release, but
/// may be left by a thread that is still inside a library call when the interpreter shuts
/// down (a daemon thread when the main thread returns).
///
/// Once finalization has begun, CPython before 3.14 ends any other thread that tries to take
/// the lock back with pthread_exit, which glibc carries out as a forced unwinding of the
/// thread's stack; where that unwinding meets a noexcept destructor (gil_scoped_release's,
/// or any destructor of ours) std::terminate aborts the whole program. The thread must not
/// go on in any case: its thread state may already be freed, the objects it would convert
/// may be gone, and the destructors below it would work on a client (and join the thread
/// running its call) while the process tears down. So it is parked instead, as CPython 3.14
/// does itself: it blocks, without the lock and touching nothing, until the process ends.
/// The thread that finalizes takes the lock back as usual, so a client it deallocates still
/// stops normally.
class InterpreterUnlock {
public:
    InterpreterUnlock() noexcept;
    ~InterpreterUnlock();
    InterpreterUnlock(const InterpreterUnlock&) = delete;
    InterpreterUnlock& operator=(const InterpreterUnlock&) = delete;

    /// Runs `body` with the lock held and releases it again afterwards, also when `body`
    /// throws.
    template <typename Body>
    auto with_lock(Body body) -> decltype(body()) {
        take_back(m_state);
        struct Release {
            PyThreadState*& state;
            ~Release() { state = PyEval_SaveThread(); }
        } release{m_state};
        return body();
    }

private:
    /// Takes the lock back for `state`, or parks the calling thread for good when the
    /// interpreter no longer lets it.
    static void take_back(PyThreadState* state) noexcept;

    PyThreadState* m_state;
};

}  // namespace python
}  // namespace plinx
