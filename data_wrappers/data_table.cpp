#include "data_wrappers/data_table.h"

#include <limits>

namespace wemb {
namespace data_wrappers {

namespace {

std::size_t round_up(std::size_t value, std::size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

void DataTable::add_field(const std::string& name, DataSetType type, std::size_t size) {
    const auto code = static_cast<std::int32_t>(type);
    if (code < 0 || code > static_cast<std::int32_t>(DataSetType::FIXED_STRING)) {
        throw std::runtime_error("Invalid data type for data table field.");
    }
    const bool is_string = type == DataSetType::FIXED_STRING;
    if (!is_string) {
        const std::size_t type_size = element_size_of(type);
        if (size == 0) {
            size = type_size;
        } else if (size != type_size) {
            throw std::runtime_error("Specified type size does not match actual type size.");
        }
    } else if (size == 0) {
        throw std::runtime_error("Must specify a size for string fields.");
    }
    // The buffer is not reshaped, so a column added now would lie outside the rows that
    // exist (and break the row_size multiple-of-8 invariant the column views rely on).
    if (num_rows != 0) {
        throw std::runtime_error("Cannot add a field to a table whose rows are allocated.");
    }
    const std::size_t alignment = is_string ? 4 : size;
    const std::size_t extra = is_string ? 1 : 0;  // the terminator byte of a string column
    constexpr std::size_t MAX = std::numeric_limits<std::size_t>::max();
    // Checked before any sum is formed: a wrapped row size would place the column outside
    // the row (a string size of SIZE_MAX plus its terminator wraps to exactly the offset).
    if (row_size > MAX - (alignment - 1)) {
        throw std::length_error("Data table row size overflows.");
    }
    const std::size_t offset = round_up(row_size, alignment);
    if (size > MAX - extra || offset > MAX - extra - size) {
        throw std::length_error("Data table row size overflows.");
    }
    const std::size_t end = offset + size + extra;

    fields.push_back(Field{name, type, size, offset});
    try {
        field_index[name] = fields.size() - 1;
    } catch (...) {
        fields.pop_back();
        throw;
    }
    row_size = end;
}

void DataTable::allocate_rows(std::size_t rows) {
    const std::size_t rounded = round_up(row_size, 8);
    if (rounded < row_size ||
        (rounded != 0 && rows > std::numeric_limits<std::size_t>::max() / rounded)) {
        throw std::length_error("Data table size overflows.");
    }
    std::vector<char> buffer(rows * rounded, 0);
    data.swap(buffer);
    row_size = rounded;
    num_rows = rows;
}

std::pair<char*, std::size_t> DataTable::view_string_field(const std::string& name) {
    const Field& field = fields[field_index.at(name)];
    char* first = data.empty() ? nullptr : data.data() + field.offset;
    const std::size_t distance =
        field.type == DataSetType::FIXED_STRING ? row_size : row_size / field.size;
    return {first, distance};
}

}  // namespace data_wrappers
}  // namespace wemb
