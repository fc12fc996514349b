#pragma once

#include <cstddef>
#include <stdexcept>

namespace wemb {
namespace data_wrappers {

/// Strided one-dimensional window, for instance one column of a DataTable across its rows.
/// Element i is data[i * stride]. Borrows: the viewed storage must outlive the view.
template <typename T>
struct VecView {
    /// stride is counted in elements and must not be 0; data may be null only when size is 0.
    VecView(T* data_, std::size_t size_, std::size_t stride_)
        : data(data_), size(size_), stride(stride_) {
        if (stride_ == 0) {
            throw std::runtime_error("Stride cannot be zero.");
        }
        if (data_ == nullptr && size_ > 0) {
            throw std::runtime_error("Cannot view nullptr with size > 0");
        }
    }

    T* data;
    std::size_t size;    ///< number of elements
    std::size_t stride;  ///< elements between consecutive values
};

}  // namespace data_wrappers
}  // namespace wemb
