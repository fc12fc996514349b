#pragma once

#include "data_wrappers/data_set_type.h"

#include <cstddef>
#include <string>

namespace wemb {
namespace data_wrappers {

/// One column of a DataTable. For a FIXED_STRING column, size is the declared size; the row
/// reserves one more byte behind it for a terminator.
struct Field {
    std::string name;
    DataSetType type = DataSetType::UNSET;
    std::size_t size = 0;    ///< bytes of one value
    std::size_t offset = 0;  ///< bytes from the start of the row
};

}  // namespace data_wrappers
}  // namespace wemb
