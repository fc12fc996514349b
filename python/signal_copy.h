#pragma once

#include <pybind11/pybind11.h>

#include "plinx/read.h"

namespace plinx {
namespace python {

/// Copies a one-dimensional native int16 NumPy array (any stride) into storage of the read's
/// own and makes it the read's raw_data dataset; false, with the read untouched, for any other
/// value.
bool convert_raw_data(pybind11::handle value, plinx::Read& read);

}  // namespace python
}  // namespace plinx
