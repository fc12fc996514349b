#pragma once

// Small text tables (TextFile), the k-mer level model read from one (load_model), and the
// debug printers that render vectors, state sequences and posterior matrices as text.

#include "common/band_mat_view.h"
#include "common/mat_view.h"
#include "common/vec_view.h"

#include <cstddef>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace common {

/// A tab-separated table with a header line of column names, held in memory by columns; cells
/// stay text until LoadColumn converts one column. Comment lines ("#...") may precede the
/// header; after it every line is a data row and must have as many fields as the header.
/// Each line loses one trailing carriage return and a leading UTF-8 byte-order mark.
class TextFile {
public:
    TextFile() = default;
    /// Reads the table with Open.
    explicit TextFile(const std::string& file_name);

    /// Replaces the whole content with the table in the file. Throws std::runtime_error for a
    /// file that cannot be opened or a row with the wrong number of fields (the rows before it
    /// are kept).
    void Open(const std::string& file_name);

    /// Converts the cells of the column at `column` into `values` (resized to the row count):
    /// an empty cell takes `default_value`, other text is read as a T by a string stream in the
    /// classic locale (0 when it does not begin with a number). Returns the number of empty cells.
    /// Throws std::out_of_range for a position outside the header.
    template <typename T>
    int LoadColumn(int column, std::vector<T>& values, const T& default_value) const {
        if (column < 0 || static_cast<std::size_t>(column) >= m_columns.size()) {
            throw std::out_of_range("Column position " + std::to_string(column) +
                                    " is outside the table's " + std::to_string(m_columns.size()) +
                                    " columns.");
        }
        const std::vector<std::string>& cells = m_columns[static_cast<std::size_t>(column)];
        values.resize(cells.size());
        int empty = 0;
        for (std::size_t row = 0; row < cells.size(); ++row) {
            if (cells[row].empty()) {
                values[row] = default_value;
                ++empty;
            } else {
                std::istringstream cell(cells[row]);
                cell.imbue(std::locale::classic());  // "1.5" whatever the host's locale
                T value{};
                cell >> value;
                values[row] = value;
            }
        }
        return empty;
    }

    std::vector<std::string> m_header;
    /// One vector of cells per header column, all of the same length (one cell per data row).
    std::vector<std::vector<std::string>> m_columns;
    /// Column name to its position; a repeated name maps to its last position.
    std::map<std::string, int> m_column_index;
    std::string m_file_name;
};

/// Reads a k-mer level model (columns "level_mean", "level_stdv", "sd_mean", "sd_stdv", one
/// row per k-mer) and returns its k-mer length. `sd_stdv` receives the inverse Gaussian shape
/// sd_mean^3 / sd_stdv^2 of each row. Throws std::runtime_error for a missing column (before
/// anything is filled) and "Invalid model length." for a row count that is not 4^k, k 3 to 7.
int load_model(const std::string& file_name, std::vector<float>& level_mean,
               std::vector<float>& level_stdv, std::vector<float>& sd_mean,
               std::vector<float>& sd_stdv);

// Debug printers. Each returns its text and writes nothing. States are named by the labels of
// build_labls(k) and "[]" for the state 4^k; a state without a label (negative, past 4^k, or
// "[]" where a middle letter is wanted) is written as its number.

/// "[size n, capacity c] {" when capacity > 0, else "[type  T, size n, stride s] {"; then the
/// elements separated by "; " and "}". Unless `full`, elements from `limit` on are left out
/// but the last ("...; " and the last element). Instances: signed char, std::string.
template <typename T>
std::string debugPrintVector(const wemb::data_wrappers::VecView<T>& view, bool full, int limit,
                             int capacity);
/// The vector's elements with its capacity as above. Instance: std::string.
template <typename T>
std::string debugPrintVector(const std::vector<T>& values, bool full, int limit);

/// The label of each state, printed as a vector of strings. Instances: VecView<int>,
/// std::vector<int>.
template <typename States>
std::string debugPrintStates(const States& states, int k, bool full, int limit);

/// The middle base of each run of equal states, at most 100, then "..." when the hundredth
/// was written. Instance: std::vector<int>.
template <typename Path>
std::string debugPrintPathAsSequence(const Path& path, int k);

/// The posteriors above a threshold (-2.3 for log-probabilities, that is when the first value
/// is negative; else 0.1), per event, for at most 200 events. Instances: MatView and
/// BandMatView of float and double.
template <typename Matrix>
std::string debugPrintPosteriors(const Matrix& posteriors, int k);

}  // namespace common
