/*
 * Reads tab-separated text tables into string columns, loads four named float columns from a model
 * table, and renders vectors, state lists, state paths and posterior matrices as text for
 * debugging. TextFile::Open skips '#' lines, takes the next line as the header, and maps each name
 * to its position. It then appends every later row field by field to the columns. The debug
 * templates share private helpers: vector_text for element lists, state_labels for naming states,
 * and posteriors_text for dense and banded matrices. They are compiled only for the types
 * instantiated at the end.
 */
#include "common/io_utils.h"

#include "common/string_utils.h"
#include "common/utils.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <locale>
#include <typeinfo>

namespace common {

namespace {

using wemb::data_wrappers::BandMatView;
using wemb::data_wrappers::MatView;
using wemb::data_wrappers::VecView;

// Every tab splits, so "a\t\tb" gives three fields with an empty middle one, and an empty line
// gives one empty field, never none.
std::vector<std::string> split_at_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type begin = 0;
    for (;;) {
        const auto tab = line.find('\t', begin);
        if (tab == std::string::npos) {
            fields.push_back(line.substr(begin));
            return fields;
        }
        fields.push_back(line.substr(begin, tab - begin));
        begin = tab + 1;
    }
}

// ---- debug printers ----

constexpr int MAX_PRINTED_BASES = 100;
// MAX_PRINTED_EVENTS caps the posterior rows printed, and MAX_PRINTED_BASES caps the symbols of a
// path.
constexpr int MAX_PRINTED_EVENTS = 200;

/// The k-mer labels, and "[]" for the state 4^k that follows them.
std::vector<std::string> state_labels(int k) {
    std::vector<std::string> labels;
    std::map<std::string, int> index;
    build_labls(labels, index, k);
    labels.emplace_back("[]");
    return labels;
}

// States without a label, negative or past the end, print as their number: -1 gives "-1".
std::string state_name(const std::vector<std::string>& labels, int state) {
    if (state < 0 || static_cast<std::size_t>(state) >= labels.size()) {
        return std::to_string(state);
    }
    return labels[static_cast<std::size_t>(state)];
}

void write_element(std::ostream& out, signed char value) {
    out << static_cast<int>(value);  // a number, not a character
}

void write_element(std::ostream& out, const std::string& value) {
    out << value;
}

// A positive capacity selects the std::vector header; otherwise the view header with type and
// stride is used, so an empty vector with no capacity is shown as a view. Elements are read at i *
// stride. Unless full is set, reaching index limit with more than one element left prints "...; "
// and then the last element. Five elements with limit 2 give "{a; b; ...; e}", while limit 4
// prints all five.
template <typename T>
std::string vector_text(const VecView<T>& view, bool full, int limit, int capacity) {
    std::ostringstream out;
    out.imbue(std::locale::classic());  // plain decimal whatever the host's locale
    if (capacity > 0) {
        out << "[size " << view.size << ", capacity " << capacity << "] {";
    } else {
        out << "[type  " << demangle(typeid(T).name()) << ", size " << view.size << ", stride "
            << view.stride << "] {";
    }
    const int count = static_cast<int>(view.size);
    for (int i = 0; i < count; ++i) {
        if (i == limit && !full && count - 1 > i) {
            out << "...; ";
            write_element(out, view.data[static_cast<std::size_t>(count - 1) * view.stride]);
            break;
        }
        write_element(out, view.data[static_cast<std::size_t>(i) * view.stride]);
        if (i != count - 1) {
            out << "; ";
        }
    }
    out << "}";
    return out.str();
}

// Copies a strided view into a contiguous vector so debugPrintStates can loop over either input
// the same way; the std::vector overload returns its argument by reference.
std::vector<int> state_values(const VecView<int>& states) {
    std::vector<int> values;
    values.reserve(states.size);
    for (std::size_t i = 0; i < states.size; ++i) {
        values.push_back(states.data[i * states.stride]);
    }
    return values;
}

const std::vector<int>& state_values(const std::vector<int>& states) {
    return states;
}

template <typename T>
std::string posteriors_text(const MatView<T>& matrix, int k) {
    const std::vector<std::string> labels = state_labels(k);
    // Only entries strictly above the threshold print. The threshold is -2.3 when the first entry
    // is negative, 0.1 otherwise, and 0 for an empty matrix.
    T threshold = 0;
    if (matrix.rows >= 1 && matrix.cols >= 1) {
        threshold = matrix.data[0] < 0 ? static_cast<T>(-2.3) : static_cast<T>(0.1);
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());  // plain decimal whatever the host's locale
    out << matrix.rows << " events, " << matrix.cols << " states\n";
    // At most 200 rows print, but the heading gives the full counts.
    const int events = std::min(static_cast<int>(matrix.rows), MAX_PRINTED_EVENTS);
    const int states = static_cast<int>(matrix.cols);
    for (int event = 0; event < events; ++event) {
        out << "\n>>> Event " << event << "<<<";
        for (int state = 0; state < states; ++state) {
            const T value = matrix.data[static_cast<std::size_t>(event) * matrix.row_stride +
                                        static_cast<std::size_t>(state) * matrix.col_stride];
            if (value > threshold) {
                out << "\nstate " << state;
                if (static_cast<std::size_t>(state) < labels.size()) {
                    out << " (" << labels[static_cast<std::size_t>(state)] << ")";
                }
                out << ": " << static_cast<double>(value);
            }
        }
    }
    return out.str();
}

template <typename T>
std::string posteriors_text(const BandMatView<T>& matrix, int k) {
    const std::vector<std::string> labels = state_labels(k);
    T threshold = 0;
    // Each row holds only its band of entries, which begin at column first_col[event]. Entry j is
    // state first_col + j: first column 10 and j 3 give state 13, which is labelled only when
    // below the label count.
    if (matrix.rows >= 1 && matrix.band_width >= 1) {
        threshold = matrix.row(0).data[0] < 0 ? static_cast<T>(-2.3) : static_cast<T>(0.1);
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());  // plain decimal whatever the host's locale
    out << matrix.rows << " events, " << matrix.cols << " states\n";
    const std::uint64_t events =
        std::min<std::uint64_t>(matrix.rows, static_cast<std::uint64_t>(MAX_PRINTED_EVENTS));
    for (std::uint64_t event = 0; event < events; ++event) {
        out << "\n>>> Event " << event << "<<<";
        const VecView<const T> band = matrix.row(event);
        // at(): a first-column list shorter than the rows must not be read past its end.
        const auto first = static_cast<std::uint64_t>(
            static_cast<std::int64_t>(matrix.first_col.at(static_cast<std::size_t>(event))));
        for (std::uint64_t j = 0; j < band.size; ++j) {
            const T value = band.data[j * band.stride];
            if (value > threshold) {
                const std::uint64_t state = first + j;
                out << "\nstate " << state;
                if (state < labels.size()) {
                    out << " (" << labels[static_cast<std::size_t>(state)] << ")";
                }
                out << ": " << static_cast<double>(value);
            }
        }
    }
    return out.str();
}

}  // namespace

TextFile::TextFile(const std::string& file_name) : m_file_name(file_name) {
    Open(file_name);
}

// Clears the old contents first, so a reload or a failed open leaves no stale columns.
void TextFile::Open(const std::string& file_name) {
    m_header.clear();
    m_columns.clear();
    m_column_index.clear();

    std::ifstream in(file_name);
    if (!in.is_open()) {
        throw std::runtime_error("Error: Failed to open file \"" + file_name + "\"");
    }

    std::string line;
    std::string header;
    // Skips leading lines that begin with '#' after clean_string; the first other line, even an
    // empty one, becomes the header.
    for (;;) {
        if (!std::getline(in, line)) {
            header.clear();  // end of file: a file of comments only has an empty header
            break;
        }
        header = clean_string(line);
        if (header.empty() || header[0] != '#') {
            break;
        }
    }

    // An empty header, including the end-of-file case, still yields one column with an empty name,
    // since split_at_tabs never returns no fields.
    m_header = split_at_tabs(header);
    for (std::size_t position = 0; position < m_header.size(); ++position) {
        // A repeated column name maps to its last position.
        m_column_index[m_header[position]] = static_cast<int>(position);
    }
    m_columns.resize(m_header.size());

    unsigned long line_number = 1;
    while (std::getline(in, line)) {
        ++line_number;
        const std::vector<std::string> fields = split_at_tabs(clean_string(line));
        // Each row must have exactly the header's field count; a blank data line has one field and
        // is rejected unless the header has one column.
        if (fields.size() != m_columns.size()) {
            throw std::runtime_error("Error: Incomplete row in line " +
                                     std::to_string(line_number) + ": expecting " +
                                     std::to_string(m_columns.size()) + " columns but got " +
                                     std::to_string(fields.size()));
        }
        for (std::size_t position = 0; position < fields.size(); ++position) {
            m_columns[position].push_back(fields[position]);
        }
    }
}

int load_model(const std::string& file_name, std::vector<float>& level_mean,
               std::vector<float>& level_stdv, std::vector<float>& sd_mean,
               std::vector<float>& sd_stdv) {
    const TextFile table(file_name);
    const char* const names[] = {"level_mean", "level_stdv", "sd_mean", "sd_stdv"};
    int positions[4];
    // Looks up the four columns by name and throws naming the first one missing; each position is
    // then passed to LoadColumn with 0.0f.
    for (int i = 0; i < 4; ++i) {
        const auto found = table.m_column_index.find(names[i]);
        if (found == table.m_column_index.end()) {
            throw std::runtime_error("Error: Model file \"" + file_name + "\" has no column \"" +
                                     names[i] + "\"");
        }
        positions[i] = found->second;
    }
    table.LoadColumn(positions[0], level_mean, 0.0f);
    table.LoadColumn(positions[1], level_stdv, 0.0f);
    table.LoadColumn(positions[2], sd_mean, 0.0f);
    table.LoadColumn(positions[3], sd_stdv, 0.0f);

    // Shape parameter of the inverse Gaussian with that mean and standard deviation.
    for (std::size_t row = 0; row < sd_stdv.size() && row < sd_mean.size(); ++row) {
        // The loop stops at the shorter of the two vectors. sd_mean 2 and sd_stdv 1 give 8, which
        // replaces sd_stdv.
        const float m = sd_mean[row];
        const float s = sd_stdv[row];
        sd_stdv[row] = ((m * m) * m) / (s * s);
    }

    // The number of level means must be 4^k for k from 3 to 7, e.g. 256 rows return 4. Any other
    // count throws, after the output vectors have already been filled.
    switch (level_mean.size()) {
        case 64:
            return 3;
        case 256:
            return 4;
        case 1024:
            return 5;
        case 4096:
            return 6;
        case 16384:
            return 7;
        default:
            throw std::runtime_error("Invalid model length.");
    }
}

template <typename T>
std::string debugPrintVector(const VecView<T>& view, bool full, int limit, int capacity) {
    return vector_text(view, full, limit, capacity);
}

template <typename T>
std::string debugPrintVector(const std::vector<T>& values, bool full, int limit) {
    // Read only: the view type wants a mutable pointer.
    const VecView<T> view(const_cast<T*>(values.data()), values.size(), 1);
    // Passing the capacity selects the "[size n, capacity c]" header.
    return vector_text(view, full, limit, static_cast<int>(values.capacity()));
}

template <typename States>
std::string debugPrintStates(const States& states, int k, bool full, int limit) {
    const std::vector<std::string> labels = state_labels(k);
    std::vector<std::string> names;  // grown one by one: its capacity shows in the header
    // Each state becomes its label or, outside the labels, its number, so unknown states still
    // appear in the list.
    for (const int state : state_values(states)) {
        names.push_back(state_name(labels, state));
    }
    return debugPrintVector(names, full, limit);
}

template <typename Path>
std::string debugPrintPathAsSequence(const Path& path, int k) {
    const std::vector<std::string> labels = state_labels(k);
    // Each new state contributes the character at index k / 2 of its label, e.g. k 5 and label
    // "ACGTA" give 'G'. A state without a long enough label prints as its number.
    const std::size_t middle = static_cast<std::size_t>(k / 2);
    std::ostringstream out;
    out.imbue(std::locale::classic());  // plain decimal whatever the host's locale
    int previous = -1;
    int written = 0;
    for (const int state : path) {
        if (state != previous) {
            const bool labelled = state >= 0 && static_cast<std::size_t>(state) < labels.size() &&
                                  middle < labels[static_cast<std::size_t>(state)].size();
            if (labelled) {
                out << labels[static_cast<std::size_t>(state)][middle];
            } else {
                out << state;
            }
            ++written;
        }
        // previous updates on every step, so only adjacent repeats collapse: path [5, 5, 7, 5]
        // writes three symbols.
        previous = state;
        // The check follows each state, so "..." is appended once 100 symbols are written, even if
        // no states remain.
        if (written == MAX_PRINTED_BASES) {
            out << "...";
            break;
        }
    }
    return out.str();
}

template <typename Matrix>
std::string debugPrintPosteriors(const Matrix& posteriors, int k) {
    return posteriors_text(posteriors, k);
}

// The instances the library offers.
template std::string debugPrintVector<signed char>(const VecView<signed char>&, bool, int, int);
template std::string debugPrintVector<std::string>(const VecView<std::string>&, bool, int, int);
template std::string debugPrintVector<std::string>(const std::vector<std::string>&, bool, int);
// Other template arguments are not compiled here and would fail to link.
template std::string debugPrintStates<VecView<int>>(const VecView<int>&, int, bool, int);
template std::string debugPrintStates<std::vector<int>>(const std::vector<int>&, int, bool, int);
template std::string debugPrintPathAsSequence<std::vector<int>>(const std::vector<int>&, int);
template std::string debugPrintPosteriors<MatView<float>>(const MatView<float>&, int);
template std::string debugPrintPosteriors<MatView<double>>(const MatView<double>&, int);
template std::string debugPrintPosteriors<BandMatView<float>>(const BandMatView<float>&, int);
template std::string debugPrintPosteriors<BandMatView<double>>(const BandMatView<double>&, int);

}  // namespace common
