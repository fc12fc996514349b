#include "python/plinx_client_py.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "python/interpreter_unlock.h"
#include "python/parameter_dict.h"
#include "python/read_conversion.h"

namespace plinx {

namespace {

// How often a thread waiting in an interruptible call runs the pending signal handlers, and
// how often it repeats the disconnect until the call has returned. Ctrl-C shows within this
// plus the library's stop: at most 250 ms for the server's answer to DISCONNECT, and, while a
// CONNECT is with the server (in connect, or in a re-registration after a lost connection),
// first its reply, up to four times the request timeout.
constexpr auto SIGNAL_POLL = std::chrono::milliseconds(50);

// A pass_read that may wait at most this long is made directly, without a thread of its own.
constexpr std::int64_t DIRECT_PASS_READ_WAIT_MS = 100;

constexpr const char* DEFAULT_WAIT_KEY = "default_pass_read_timeout_ms";

// Starts `body` on a new thread with the asynchronous stop signals blocked. The threads the
// library starts from there (a connect's worker and notifier) inherit the mask, so Ctrl-C
// reaches the interpreter's thread and never interrupts a system call of the library's.
std::thread start_with_signals_blocked(std::function<void()> body) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGCHLD}) {
        sigaddset(&blocked, number);
    }
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
        std::thread thread(std::move(body));
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return thread;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
}

}  // namespace

template <typename Call>
auto PlinxClientPy::run_interruptible(Call call) -> decltype(call()) {
    using Result = decltype(call());
    std::packaged_task<Result()> task(std::move(call));
    std::future<Result> done = task.get_future();
    bool interrupted = false;
    {
        python::InterpreterUnlock unlocked;
        std::thread runner = start_with_signals_blocked([&task] {
            // Named so that it can be told apart (the library names its own threads).
            pthread_setname_np(pthread_self(), "quorl_call");
            task();
        });
        while (done.wait_for(SIGNAL_POLL) != std::future_status::ready) {
            // Runs the Python handlers of signals that arrived (only in the main thread); a
            // handler that raised leaves its exception set, here, in this thread's state.
            // Should the interpreter be shutting down, this thread parks here and never joins
            // the runner, whose call keeps its task and future on this stack.
            if (unlocked.with_lock([] { return PyErr_CheckSignals() != 0; })) {
                interrupted = true;
                break;
            }
        }
        if (interrupted) {
            // A disconnect that comes before the runner has called connect finds nothing to
            // stop: repeat until the call has returned, and once more after that, so that a
            // connect that got through still ends.
            do {
                m_client.disconnect();
            } while (done.wait_for(SIGNAL_POLL) != std::future_status::ready);
            m_client.disconnect();
        }
        runner.join();
    }
    if (interrupted) {
        throw py::error_already_set();
    }
    return done.get();
}

PlinxClientPy::PlinxClientPy(std::string address, std::string config)
    : m_client(std::move(address), std::move(config)) {}

PlinxClientPy::~PlinxClientPy() {
    // Everything that waits happens in the disconnect (the worker ends there); what the
    // library's destructor does afterwards returns promptly. Without the interpreter lock
    // (a thread that never held it), there is nothing to release.
    if (PyGILState_Check() != 0) {
        python::InterpreterUnlock unlocked;
        m_client.disconnect();
    } else {
        m_client.disconnect();
    }
}

python::ResultCode PlinxClientPy::set_params(const py::dict& params) {
    if (m_client.get_status() != plinx::ConnectionStatus::disconnected) {
        return python::ResultCode::already_connected;
    }
    // Everything is checked and converted before the first setter runs, so a bad item, or
    // a text that cannot be encoded, leaves every setting as it was.
    std::vector<python::Setting> settings;
    if (!python::convert_params(params, settings)) {
        return python::ResultCode::failed;
    }
    // The interpreter lock stays held. A connect of another thread that is under way holds
    // the settings lock; one that ran while the items were converted shows in the status.
    std::unique_lock<std::shared_mutex> lock(m_settings_mutex, std::try_to_lock);
    if (!lock.owns_lock() || m_client.get_status() != plinx::ConnectionStatus::disconnected) {
        return python::ResultCode::already_connected;
    }
    for (const auto& setting : settings) {
        setting(m_client);
    }
    // The item was checked above: a whole number from 0 up. The last of a str and a bytes
    // key wins, as it did in the library.
    for (const auto& item : params) {
        const bool is_key =
            (py::isinstance<py::str>(item.first) || py::isinstance<py::bytes>(item.first)) &&
            item.first.cast<std::string>() == DEFAULT_WAIT_KEY;
        if (is_key) {
            m_default_pass_read_wait_ms = item.second.cast<std::int64_t>();
        }
    }
    return python::ResultCode::success;
}

python::StatusCode PlinxClientPy::get_status() const {
    return python::to_py(m_client.get_status());
}

py::str PlinxClientPy::get_error_message() const {
    return python::decode_text(m_client.get_error_message());
}

py::str PlinxClientPy::get_internal_state() const {
    return python::decode_text(m_client.get_internal_state());
}

python::ResultCode PlinxClientPy::connect() {
    return python::to_py(run_interruptible([this] {
        std::shared_lock<std::shared_mutex> lock(m_settings_mutex);
        return m_client.connect();
    }));
}

python::PassReadCode PlinxClientPy::pass_read(const py::dict& read, std::int32_t wait_duration_ms) {
    plinx::Read record;
    if (!python::dict_to_read(read, record)) {
        return python::PassReadCode::bad_read;
    }
    if (wait_duration_ms < 0) {
        throw std::invalid_argument("wait_duration_ms. Must be greater than or equal to zero.");
    }
    // The library copies the settings pass_read uses under its own lock.
    const std::int64_t wait =
        wait_duration_ms != 0 ? wait_duration_ms : m_default_pass_read_wait_ms.load();
    if (wait <= DIRECT_PASS_READ_WAIT_MS) {
        python::InterpreterUnlock unlocked;
        return python::to_py(
            m_client.pass_read(record, static_cast<std::uint64_t>(wait_duration_ms)));
    }
    // The record outlives the call: run_interruptible returns only once the call has.
    return python::to_py(run_interruptible([this, &record, wait_duration_ms] {
        return m_client.pass_read(record, static_cast<std::uint64_t>(wait_duration_ms));
    }));
}

py::list PlinxClientPy::get_completed_reads() {
    std::list<plinx::Read> reads;
    {
        python::InterpreterUnlock unlocked;
        m_client.get_completed_reads(reads);
    }
    py::list out(reads.size());
    // The reads are ours alone and dropped after this: their arrays are handed over whole.
    // A conversion that throws leaves the rest of the list empty, which the list's release
    // allows for.
    Py_ssize_t index = 0;
    for (auto& read : reads) {
        PyList_SET_ITEM(out.ptr(), index++, python::completed_read_to_dict(read).release().ptr());
    }
    return out;
}

python::ResultCode PlinxClientPy::finish(std::int32_t timeout) {
    if (timeout < 0) {
        throw std::runtime_error("Negative timeout specified for finish() method.");
    }
    return python::to_py(run_interruptible(
        [this, timeout] { return m_client.finish(static_cast<std::size_t>(timeout)); }));
}

python::ResultCode PlinxClientPy::disconnect() {
    python::InterpreterUnlock unlocked;
    return python::to_py(m_client.disconnect());
}

py::tuple PlinxClientPy::get_basecalling_config() {
    wemb::data_wrappers::Metadata config;
    plinx::Result result;
    {
        python::InterpreterUnlock unlocked;
        result = m_client.get_basecalling_config(config);
    }
    py::dict details =
        result == plinx::Result::success ? python::config_details_to_dict(config) : py::dict();
    return py::make_tuple(details, python::to_py(result));
}

py::tuple PlinxClientPy::get_alignment_sam_header() {
    std::string header;
    plinx::Result result;
    {
        python::InterpreterUnlock unlocked;
        result = m_client.get_alignment_sam_header(header);
    }
    return py::make_tuple(py::str(header), python::to_py(result));
}

py::str PlinxClientPy::repr() const {
    const auto status = m_client.get_status();
    std::string text = "PlinxClient(status=" + plinx::to_string(status);
    if (status == plinx::ConnectionStatus::error) {
        text += ", " + m_client.get_error_message();
    }
    return python::decode_text(text + ")");
}

}  // namespace plinx
