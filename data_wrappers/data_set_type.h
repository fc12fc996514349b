#pragma once

#include <cstddef>
#include <cstdint>

namespace wemb {
namespace data_wrappers {

/// Element type code shared by array views and table fields. The numbers are part of the
/// record format the Python module reads (it picks the numpy dtype by code and element size),
/// so they must never be renumbered.
enum class DataSetType : std::int32_t {
    INT8 = 0,
    INT16 = 1,
    INT32 = 2,
    INT64 = 3,
    UINT8 = 4,
    UINT16 = 5,
    UINT32 = 6,
    UINT64 = 7,
    FLOAT32 = 8,
    FLOAT64 = 9,
    FIXED_STRING = 10,  ///< table fields only; size is the field's declared size
    STRING = 11,        ///< one std::string; size is length + 1
    STRUCT = 12,        ///< one table row; size is the table's row size
    UNSET = 13,         ///< empty view
};

/// Bytes per element of the ten arithmetic codes; 0 for the codes whose size is not fixed by
/// the code alone (FIXED_STRING, STRING, STRUCT) and for UNSET or out-of-range values.
constexpr std::size_t element_size_of(DataSetType type) {
    switch (type) {
        case DataSetType::INT8:
        case DataSetType::UINT8:
            return 1;
        case DataSetType::INT16:
        case DataSetType::UINT16:
            return 2;
        case DataSetType::INT32:
        case DataSetType::UINT32:
        case DataSetType::FLOAT32:
            return 4;
        case DataSetType::INT64:
        case DataSetType::UINT64:
        case DataSetType::FLOAT64:
            return 8;
        default:
            return 0;
    }
}

/// True for codes 0 to 9.
constexpr bool is_arithmetic_type(DataSetType type) {
    return static_cast<std::int32_t>(type) >= static_cast<std::int32_t>(DataSetType::INT8) &&
           static_cast<std::int32_t>(type) <= static_cast<std::int32_t>(DataSetType::FLOAT64);
}

/// The code of an arithmetic element type; only the ten element types have one, so asking
/// for any other type does not compile.
template <typename T>
struct DataSetTypeOf;

template <>
struct DataSetTypeOf<std::int8_t> {
    static constexpr DataSetType value = DataSetType::INT8;
};
template <>
struct DataSetTypeOf<std::int16_t> {
    static constexpr DataSetType value = DataSetType::INT16;
};
template <>
struct DataSetTypeOf<std::int32_t> {
    static constexpr DataSetType value = DataSetType::INT32;
};
template <>
struct DataSetTypeOf<std::int64_t> {
    static constexpr DataSetType value = DataSetType::INT64;
};
template <>
struct DataSetTypeOf<std::uint8_t> {
    static constexpr DataSetType value = DataSetType::UINT8;
};
template <>
struct DataSetTypeOf<std::uint16_t> {
    static constexpr DataSetType value = DataSetType::UINT16;
};
template <>
struct DataSetTypeOf<std::uint32_t> {
    static constexpr DataSetType value = DataSetType::UINT32;
};
template <>
struct DataSetTypeOf<std::uint64_t> {
    static constexpr DataSetType value = DataSetType::UINT64;
};
template <>
struct DataSetTypeOf<float> {
    static constexpr DataSetType value = DataSetType::FLOAT32;
};
template <>
struct DataSetTypeOf<double> {
    static constexpr DataSetType value = DataSetType::FLOAT64;
};

}  // namespace data_wrappers
}  // namespace wemb
