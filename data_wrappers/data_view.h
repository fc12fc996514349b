#pragma once

#include "data_wrappers/data_set_type.h"
#include "data_wrappers/field.h"
#include "common/mat_view.h"
#include "data_wrappers/metadata.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wemb {
namespace data_wrappers {

class DataTable;

/// A typed, possibly two-dimensional view of a block of elements that either borrows the
/// caller's storage (owner null: the elements must not move or die while the view is used)
/// or owns it through `owner`. Element data is never copied: owning constructors move the
/// caller's container into the owner and keep pointing at the same buffer.
///
/// Views are constructed and moved, never copied or assigned. A moved-from view is empty
/// (UNSET) and owns nothing. Not synchronised.
class DataView {
public:
    /// Keeps a view's elements alive; destroyed through the virtual destructor.
    class OwnerBase {
    public:
        virtual ~OwnerBase() = default;
    };

    /// Owns one container by value; destroying the owner destroys the elements.
    template <typename T>
    class Owner : public OwnerBase {
    public:
        explicit Owner(T&& value_) : value(std::move(value_)) {}
        T value;
    };

    /// Empty view (UNSET).
    DataView();

    /// STRING view of s (element_size = length + 1, size 1). With own, s is moved into an
    /// owner (the caller's string is left empty) and the view refers to the owned string.
    DataView(std::string& s, bool own);

    /// One-dimensional view of one of the ten arithmetic element types. With own, v is moved
    /// into an owner (left empty); its element buffer moves with it, so data stays valid.
    template <typename T>
    DataView(std::vector<T>& v, bool own);

    /// Always owning two-dimensional view: m must describe storage's own buffer in row-major
    /// order without gaps (the strides are not kept). Throws std::runtime_error, leaving
    /// storage untouched, when rows x cols elements from m.data do not fit inside storage.
    template <typename T>
    DataView(MatView<T>& m, std::vector<T>& storage);

    /// STRUCT view: takes the table's contents over (the caller's table is left empty) and
    /// copies its field list. element_size is the row size, size the row count.
    explicit DataView(DataTable& table);

    /// Takes everything over (the field list is copied) and leaves other empty.
    DataView(DataView&& other);

    DataView(const DataView&) = delete;
    DataView& operator=(const DataView&) = delete;
    DataView& operator=(DataView&&) = delete;

    virtual ~DataView();

    /// Back to the empty state; destroys the owner, if any, releasing owned storage.
    virtual void clear();

    /// data as T* when type is T's code; otherwise std::runtime_error.
    template <typename T>
    T* typed_data() const {
        if (type != DataSetTypeOf<T>::value) {
            throw std::runtime_error("Invalid array type requested.");
        }
        return static_cast<T*>(data);
    }

    void* data;        ///< first element (STRING: the characters; STRUCT: the first row)
    std::string* str;  ///< the viewed string of a STRING view; null otherwise
    DataSetType type;
    std::size_t element_size;   ///< bytes per element
    std::size_t size;           ///< elements (rows x cols when two-dimensional; 1 for STRING)
    std::size_t rows;           ///< 0 unless two-dimensional
    std::size_t cols;           ///< 0 unless two-dimensional
    std::vector<Field> fields;  ///< STRUCT views: copy of the table's fields
    std::unique_ptr<OwnerBase> owner;  ///< null when the view borrows
    Metadata metadata;                 ///< travels with the view; nothing in the library fills it

private:
    static void check_matrix_fits(const void* first, std::size_t rows, std::size_t cols,
                                  std::size_t element_size, const void* buffer,
                                  std::size_t buffer_elements);
};

template <typename T>
DataView::DataView(std::vector<T>& v, bool own) : DataView() {
    if (own) {
        auto held = std::make_unique<Owner<std::vector<T>>>(std::move(v));
        data = held->value.data();
        size = held->value.size();
        owner = std::move(held);
    } else {
        data = v.data();
        size = v.size();
    }
    type = DataSetTypeOf<T>::value;
    element_size = sizeof(T);
}

template <typename T>
DataView::DataView(MatView<T>& m, std::vector<T>& storage) : DataView() {
    check_matrix_fits(m.data, m.rows, m.cols, sizeof(T), storage.data(), storage.size());
    const std::size_t first =
        m.rows * m.cols == 0 ? 0 : static_cast<std::size_t>(m.data - storage.data());
    auto held = std::make_unique<Owner<std::vector<T>>>(std::move(storage));
    // Point into the owned buffer (the same memory m.data named) rather than at m.data, so a
    // matrix with no elements never keeps a pointer into storage it does not own.
    data = held->value.empty() ? nullptr : held->value.data() + first;
    owner = std::move(held);
    type = DataSetTypeOf<T>::value;
    element_size = sizeof(T);
    rows = m.rows;
    cols = m.cols;
    size = m.rows * m.cols;
}

}  // namespace data_wrappers
}  // namespace wemb
