#pragma once

#include <functional>
#include <vector>

#include <pybind11/pybind11.h>

#include "plinx/plinx_client.h"

namespace plinx {
namespace python {

namespace py = pybind11;

/// One converted parameter, ready to be applied to the client. It holds C++ values only, so
/// it can run without the interpreter lock.
using Setting = std::function<void(plinx::PlinxClient&)>;

/// Checks and converts every item of a parameter dictionary, in the dictionary's order.
/// Returns false at the first key outside the known set or value of the wrong kind or range,
/// with settings left partly filled (the caller discards them). A key that is not text, text
/// that cannot be encoded as UTF-8 and an integer beyond 32 bits raise RuntimeError here,
/// naming the key, before anything has been applied.
bool convert_params(const py::dict& params, std::vector<Setting>& settings);

}  // namespace python
}  // namespace plinx
