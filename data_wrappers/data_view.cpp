/*
 * Builds DataView objects over strings, vectors, matrices and DataTables. Each constructor
 * delegates to the default one, then fills data, type, element_size and size. Owning constructors
 * move the container into a heap Owner and point into the owned copy, so moving the view keeps
 * data valid. clear is the one reset path, used by construction, destruction and a moved-from
 * source.
 */
#include "data_wrappers/data_view.h"

#include "data_wrappers/data_table.h"

#include <limits>

namespace wemb {
namespace data_wrappers {

DataView::DataView()
    : data(nullptr),
      str(nullptr),
      type(DataSetType::UNSET),
      element_size(0),
      size(0),
      rows(0),
      cols(0) {
    // Qualified, so this class's clear runs even where a subclass overrides it.
    DataView::clear();
}

DataView::DataView(std::string& s, bool own) : DataView() {
    std::string* viewed = &s;
    if (own) {
        auto held = std::make_unique<Owner<std::string>>(std::move(s));
        // Take the pointers from the owned string: a short string lives inside the string
        // object itself, so the caller's old buffer is not where the characters are now.
        viewed = &held->value;
        owner = std::move(held);
    }
    str = viewed;
    data = &(*viewed)[0];
    type = DataSetType::STRING;
    element_size = viewed->size() + 1;
    size = 1;
}

DataView::DataView(DataTable& table) : DataView() {
    // Copied before the move, because the move leaves the caller's table empty.
    fields = table.fields;
    auto held = std::make_unique<Owner<DataTable>>(std::move(table));
    DataTable& owned = held->value;
    data = owned.data.empty() ? nullptr : owned.data.data();
    type = DataSetType::STRUCT;
    element_size = owned.row_size;
    size = owned.num_rows;
    owner = std::move(held);
}

DataView::DataView(DataView&& other)
    : data(other.data),
      str(other.str),
      type(other.type),
      element_size(other.element_size),
      size(other.size),
      rows(other.rows),
      cols(other.cols),
      fields(other.fields),
      owner(std::move(other.owner)),
      metadata(std::move(other.metadata)) {
    // The owner and metadata of other have already been moved out; clear nulls its pointers and
    // sizes so it ends UNSET and cannot reach the storage this view now owns.
    other.clear();
}

DataView::~DataView() {
    DataView::clear();
}

void DataView::clear() {
    data = nullptr;
    str = nullptr;
    element_size = 0;
    size = 0;
    rows = 0;
    cols = 0;
    type = DataSetType::UNSET;
    fields.clear();
    owner.reset();
    metadata.clear();
}

void DataView::check_matrix_fits(const void* first, std::size_t rows, std::size_t cols,
                                 std::size_t element_size, const void* buffer,
                                 std::size_t buffer_elements) {
    // Checked before multiplying, so rows * cols cannot wrap.
    if (cols != 0 && rows > std::numeric_limits<std::size_t>::max() / cols) {
        throw std::runtime_error("Matrix view extents overflow.");
    }
    const std::size_t count = rows * cols;
    if (count == 0) {
        return;
    }
    const auto first_address = reinterpret_cast<std::uintptr_t>(first);
    const auto buffer_address = reinterpret_cast<std::uintptr_t>(buffer);
    if (first == nullptr || buffer == nullptr || first_address < buffer_address) {
        throw std::runtime_error("Matrix view does not lie within its storage.");
    }
    // Example: with element_size 4 and first 8 bytes past buffer, skipped is 2. With 13 buffer
    // elements, a 3 x 4 matrix needs 12 but only 11 remain, so it throws.
    const std::size_t skipped = (first_address - buffer_address) / element_size;
    if (skipped > buffer_elements || count > buffer_elements - skipped) {
        throw std::runtime_error("Matrix view does not lie within its storage.");
    }
}

}  // namespace data_wrappers
}  // namespace wemb
