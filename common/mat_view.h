#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace wemb {
namespace data_wrappers {

/// Describes a two-dimensional block of elements: element (r, c) is at
/// data + r * row_stride + c * col_stride (strides counted in elements). Borrows.
template <typename T>
struct MatView {
    /// Stores the five values; a zero stride throws std::runtime_error. Data and extents are
    /// not checked here (an owning DataView checks them against its storage).
    void view(const T* data_, std::size_t rows_, std::size_t cols_, std::size_t row_stride_,
              std::size_t col_stride_) {
        if (row_stride_ == 0 || col_stride_ == 0) {
            throw std::runtime_error("Strides (" + std::to_string(row_stride_) + "," +
                                     std::to_string(col_stride_) + ") cannot be zero.");
        }
        data = data_;
        rows = rows_;
        cols = cols_;
        row_stride = row_stride_;
        col_stride = col_stride_;
    }

    const T* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t row_stride = 0;
    std::size_t col_stride = 0;
};

}  // namespace data_wrappers
}  // namespace wemb
