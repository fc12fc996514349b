#include "python/plinx_client_py.h"

#include <list>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "python/parameter_dict.h"
#include "python/read_conversion.h"

namespace plinx {

PlinxClientPy::PlinxClientPy(std::string address, std::string config)
    : m_client(std::move(address), std::move(config)) {}

PlinxClientPy::~PlinxClientPy() {
    // Everything that waits happens in the disconnect (the worker ends there); what the
    // library's destructor does afterwards returns promptly. Without the interpreter lock
    // (a thread that never held it), there is nothing to release.
    if (PyGILState_Check() != 0) {
        py::gil_scoped_release unlocked;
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
    return python::ResultCode::success;
}

python::StatusCode PlinxClientPy::get_status() const {
    return python::to_py(m_client.get_status());
}

std::string PlinxClientPy::get_error_message() const {
    return m_client.get_error_message();
}

std::string PlinxClientPy::get_internal_state() const {
    return m_client.get_internal_state();
}

python::ResultCode PlinxClientPy::connect() {
    py::gil_scoped_release unlocked;
    std::shared_lock<std::shared_mutex> lock(m_settings_mutex);
    return python::to_py(m_client.connect());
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
    py::gil_scoped_release unlocked;
    return python::to_py(m_client.pass_read(record, static_cast<std::uint64_t>(wait_duration_ms)));
}

py::list PlinxClientPy::get_completed_reads() {
    std::list<plinx::Read> reads;
    {
        py::gil_scoped_release unlocked;
        m_client.get_completed_reads(reads);
    }
    py::list out;
    // The reads are ours alone and dropped after this: their arrays are handed over whole.
    for (auto& read : reads) {
        out.append(python::completed_read_to_dict(read));
    }
    return out;
}

python::ResultCode PlinxClientPy::finish(std::int32_t timeout) {
    if (timeout < 0) {
        throw std::runtime_error("Negative timeout specified for finish() method.");
    }
    py::gil_scoped_release unlocked;
    return python::to_py(m_client.finish(static_cast<std::size_t>(timeout)));
}

python::ResultCode PlinxClientPy::disconnect() {
    py::gil_scoped_release unlocked;
    return python::to_py(m_client.disconnect());
}

py::tuple PlinxClientPy::get_basecalling_config() {
    wemb::data_wrappers::Metadata config;
    plinx::Result result;
    {
        py::gil_scoped_release unlocked;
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
        py::gil_scoped_release unlocked;
        result = m_client.get_alignment_sam_header(header);
    }
    return py::make_tuple(py::str(header), python::to_py(result));
}

std::string PlinxClientPy::repr() const {
    const auto status = m_client.get_status();
    std::string text = "PlinxClient(status=" + plinx::to_string(status);
    if (status == plinx::ConnectionStatus::error) {
        text += ", " + m_client.get_error_message();
    }
    return text + ")";
}

}  // namespace plinx
