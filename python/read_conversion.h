#pragma once

// Conversions between Python objects and the read data model. Every function runs with the
// interpreter lock held and copies: once it returns, no Python object refers to library
// memory and no library object refers to Python memory.

#include <map>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "data_wrappers/data_view.h"
#include "data_wrappers/metadata.h"
#include "data_wrappers/read_holder.h"
#include "plinx/read.h"

namespace plinx {
namespace python {

namespace py = pybind11;

using DatasetMap = std::map<dataset, wemb::data_wrappers::DataView>;

/// Fills a freshly created read from a pass-read dictionary. Returns true only when all
/// five fields ("read_tag", "raw_data", "read_id", "daq_offset", "daq_scaling") were present
/// and acceptable; an unacceptable value ends the walk with false (the caller discards the
/// read). A key that is neither str nor bytes (or a str that cannot be encoded as UTF-8), and
/// a read_tag beyond 64 bits, raise RuntimeError naming the key.
bool dict_to_read(const py::dict& dict, plinx::Read& read);

/// A completed read as {"read_tag", "priority", "metadata", "datasets"}.
py::dict read_to_dict(const plinx::Read& read);

/// The same dictionary from a read that the library has given up for good: each array whose
/// view owns its elements takes them over without a copy (the read keeps an empty view in
/// its place); any other dataset is copied. The read must not be used for its datasets
/// afterwards.
py::dict completed_read_to_dict(plinx::Read& read);

/// One item per metadata entry, in the map's byte-wise key order. Texts that are not valid
/// UTF-8 are decoded with U+FFFD in place of the bad bytes, so one odd value never makes a
/// whole batch of completed reads unreturnable.
py::dict metadata_to_dict(const wemb::data_wrappers::Metadata& metadata);

/// The configuration details are an ordinary metadata map.
inline py::dict config_details_to_dict(const wemb::data_wrappers::Metadata& config) {
    return metadata_to_dict(config);
}

/// Named datasets only (ids 1 to 5 and unknown ids are left out), in ascending id order.
py::dict datasets_to_dict(const DatasetMap& datasets);

/// A new array owning a copy of the view's elements; the empty float64 array for views
/// that have no array form. Raises RuntimeError for a view whose element size or shape
/// does not fit the element type.
py::array dataview_to_array(const wemb::data_wrappers::DataView& view);

/// The same with the views taken over where they own their elements (see
/// completed_read_to_dict); views taken are left empty.
py::dict take_datasets_to_dict(DatasetMap& datasets);
py::array take_dataview_to_array(wemb::data_wrappers::DataView& view);

/// Appends the list's texts to out, separated by commas. Returns false at the first item
/// that is neither str nor bytes, leaving what was appended so far. A str item that cannot be
/// encoded as UTF-8 raises RuntimeError naming the item by its index after `subject` (the
/// list's name for the caller, e.g. "set_params: 'barcode_kits'").
bool str_list_to_std_string(const py::list& list, std::string& out,
                            const std::string& subject = "list");

/// Narrows a double to the nearest float into `out`. False, with `out` untouched, for a
/// finite value beyond the float range: it has no float near it, and a silently changed
/// value (an infinity or the float maximum) is not the caller's. Infinities and NaN stay.
bool narrow_to_float(double value, float& out);

/// Registers the structured NumPy type of plinx::AlignResults; once per interpreter (a second
/// registration fails). Needs NumPy's C interface, so it imports NumPy.
void register_align_results_dtype();

/// Text from the library as str, bad UTF-8 sequences replaced by U+FFFD.
py::str decode_text(const std::string& text);

/// The name of a dataset id, or nullptr for ids without one.
const char* dataset_name(int id);

}  // namespace python
}  // namespace plinx
