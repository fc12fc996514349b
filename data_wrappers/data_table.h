#pragma once

#include "data_wrappers/data_set_type.h"
#include "data_wrappers/field.h"
#include "common/vec_view.h"

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wemb {
namespace data_wrappers {

/// Records of named, fixed-width fields in one contiguous byte buffer, one row per record,
/// laid out so that a numpy record type can read the rows directly (little-endian, each
/// numeric field aligned to its size, rows a multiple of 8 bytes).
///
/// Built in a fixed order: add every field, allocate the rows once, then write or read values.
/// Moves exchange all members (the source ends empty); tables are never copied.
class DataTable {
public:
    DataTable() = default;
    DataTable(const DataTable&) = delete;
    DataTable& operator=(const DataTable&) = delete;
    DataTable(DataTable&& other) noexcept { swap(other); }
    DataTable& operator=(DataTable&& other) noexcept {
        DataTable taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~DataTable() = default;

    void swap(DataTable& other) noexcept {
        data.swap(other.data);
        fields.swap(other.fields);
        field_index.swap(other.field_index);
        std::swap(row_size, other.row_size);
        std::swap(num_rows, other.num_rows);
    }

    /// Appends one column; size 0 means "not given" (numeric types then take their own size).
    /// Throws std::runtime_error for a STRING/STRUCT/UNSET type, a numeric size that differs
    /// from the type's, a FIXED_STRING without size, or once rows are allocated. A rejected
    /// field leaves the table as it was. Re-adding a name appends a second column and points
    /// the name at it.
    void add_field(const std::string& name, DataSetType type, std::size_t size);

    /// Rounds row_size up to a multiple of 8 and makes data exactly rows * row_size zero
    /// bytes; earlier contents are discarded.
    void allocate_rows(std::size_t rows);

    /// Strided window on one column across all rows. Only the size of the field is compared
    /// with sizeof(T): a 4-byte float column can be viewed as int. Unknown name:
    /// std::out_of_range; size mismatch: std::runtime_error.
    template <typename T>
    VecView<T> view_field(const std::string& name) const {
        const Field& field = fields[field_index.at(name)];
        if (field.size != sizeof(T)) {
            throw std::runtime_error("VecView type not compatible with field type.");
        }
        T* first = nullptr;
        if (!data.empty()) {
            first = reinterpret_cast<T*>(const_cast<char*>(data.data()) + field.offset);
        }
        return VecView<T>(first, num_rows, row_size / sizeof(T));
    }

    /// The named column's address in row 0 and the distance to the same column in the next
    /// row (row_size bytes for a FIXED_STRING column, else row_size / field size). Null
    /// address when no rows are allocated. Unknown name: std::out_of_range.
    std::pair<char*, std::size_t> view_string_field(const std::string& name);

    std::vector<char> data;                          ///< num_rows * row_size bytes
    std::vector<Field> fields;                       ///< in the order added
    std::map<std::string, std::size_t> field_index;  ///< name -> position in fields
    std::size_t row_size = 0;                        ///< bytes per row
    std::size_t num_rows = 0;
};

}  // namespace data_wrappers
}  // namespace wemb
