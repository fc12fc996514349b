#pragma once

// Module-level functions that run one conversion on a fixed input, so a Python test can
// check the conversions without a server. Each builds its input afresh and keeps nothing.

#include <pybind11/pybind11.h>

namespace plinx {
namespace python {

namespace py = pybind11;

py::dict test_metadata_to_dict();
py::dict test_config_details_to_dict();
py::dict test_datasets_to_dict();
py::dict test_readholder_to_dict();
py::dict test_dict_to_readholder();
py::str test_str_list_concat();

}  // namespace python
}  // namespace plinx
