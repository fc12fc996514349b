#include "python/interpreter_unlock.h"

#include <unistd.h>

namespace plinx {
namespace python {

namespace {

[[noreturn]] void park_forever() noexcept {
    for (;;) {
        // Returns after each signal handler that ran on this thread.
        pause();
    }
}

}  // namespace

InterpreterUnlock::InterpreterUnlock() noexcept : m_state(PyEval_SaveThread()) {}

InterpreterUnlock::~InterpreterUnlock() {
    take_back(m_state);
}

void InterpreterUnlock::take_back(PyThreadState* state) noexcept {
    try {
        PyEval_RestoreThread(state);
    } catch (...) {
        // PyEval_RestoreThread is C and throws nothing of its own: what arrives here is the
        // forced unwinding of pthread_exit, by which a finalizing interpreter ends this
        // thread. Catching it stops the unwinding before any destructor of ours runs. It may
        // not be swallowed (leaving this block without rethrowing aborts), and letting it go
        // on would run those destructors, so the thread stays in this block until the
        // process exits; it holds no lock, the interpreter has already dropped it.
        park_forever();
    }
}

}  // namespace python
}  // namespace plinx
