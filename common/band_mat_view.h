#pragma once

#include "common/vec_view.h"

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace wemb {
namespace data_wrappers {

/// A banded matrix: each row stores only `band_width` values, a contiguous band of the full
/// matrix's `cols` columns. Stored value j of row r belongs to column first_col[r] + j and lies
/// at data + r * row_stride + j * col_stride (strides in elements). Borrows.
template <typename T>
struct BandMatView {
    /// The band of row r as a view of `band_width` values. Throws std::out_of_range for a row
    /// past the end, and the view's own errors (zero col_stride, null data with values).
    VecView<const T> row(std::size_t r) const {
        if (r >= rows) {
            throw std::out_of_range("row index out of bounds.");
        }
        return VecView<const T>(data == nullptr ? nullptr : data + r * row_stride, band_width,
                                col_stride);
    }

    const T* data = nullptr;
    std::size_t rows = 0;
    std::size_t band_width = 0;  ///< values stored per row
    std::size_t row_stride = 0;
    std::size_t col_stride = 0;
    std::vector<int> first_col;  ///< per row, the full-matrix column of its first stored value
    std::size_t cols = 0;        ///< columns of the full matrix
};

}  // namespace data_wrappers
}  // namespace wemb
