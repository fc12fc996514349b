#include "data_wrappers/read_alignment_helper.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace interfaces {

using wemb::data_wrappers::DataSetType;
using wemb::data_wrappers::DataTable;
using wemb::data_wrappers::DataView;
using wemb::data_wrappers::Field;

namespace {

// Empty BED lines a row may be given beyond the lines its text still holds. Only a text
// shorter than its rows' BedHits needs them (a consistent server never sends one); the cap
// keeps a bogus BedHits from asking for billions of lines: a call hands out at most the
// text's lines plus this many per row (about 2 kB of empty strings per 312-byte row).
constexpr std::size_t MAX_BED_PADDING_PER_ROW = 64;

// Longest genome name the Genome column holds, terminator not counted (the row reserves one
// more byte behind it).
constexpr std::size_t GENOME_FIELD_SIZE = 253;

struct NumericColumn {
    const char* column;
    const char* key;
    bool is_float;
};

// Columns after Genome and Direction, in table order.
const NumericColumn NUMERIC_COLUMNS[] = {
    {"GenomeStart", "alignment_genome_start", false},
    {"GenomeEnd", "alignment_genome_end", false},
    {"StrandStart", "alignment_strand_start", false},
    {"StrandEnd", "alignment_strand_end", false},
    {"NumEvents", "alignment_num_events", false},
    {"NumInsertions", "alignment_num_insertions", false},
    {"NumDeletions", "alignment_num_deletions", false},
    {"NumAligned", "alignment_num_aligned", false},
    {"NumCorrect", "alignment_num_correct", false},
    {"Coverage", "alignment_coverage", true},
    {"Identity", "alignment_identity", true},
    {"Accuracy", "alignment_accuracy", true},
    {"StrandScore", "alignment_score", false},
    {"BedHits", "alignment_bed_hits", false},
};

const DataView& find_alignment_view(const ReadHolder& holder) {
    auto it = holder.datasets.find(dataset::align_results);
    if (it == holder.datasets.end()) {
        throw std::runtime_error("Could not find align results in read holder");
    }
    return it->second;
}

std::size_t count_lines(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    std::size_t lines = 1;
    for (char c : text) {
        if (c == '\n') {
            ++lines;
        }
    }
    return lines;
}

// Hands out the "\n"-separated lines of a text one by one; once the text is used up, every
// further request yields an empty line.
class LineReader {
public:
    explicit LineReader(const std::string& text) : m_text(text), m_remaining(count_lines(text)) {}

    // Lines not yet handed out.
    std::size_t remaining() const { return m_remaining; }

    std::string next() {
        if (m_remaining != 0) {
            --m_remaining;
        }
        if (m_position > m_text.size()) {
            return std::string();
        }
        const std::size_t end = m_text.find('\n', m_position);
        if (end == std::string::npos) {
            std::string line = m_text.substr(m_position);
            m_position = m_text.size() + 1;
            return line;
        }
        std::string line = m_text.substr(m_position, end - m_position);
        m_position = end + 1;
        return line;
    }

private:
    const std::string& m_text;
    std::size_t m_position = 0;  // past the end: used up
    std::size_t m_remaining;
};

std::string metadata_text(const ReadHolder& holder, const std::string& key) {
    std::string* text = nullptr;
    if (holder.metadata.extract(key, text)) {
        return *text;
    }
    return std::string();
}

}  // namespace

DataTable ReadAlignmentHelper::create_alignment_table(std::size_t rows) {
    DataTable table;
    table.add_field("Genome", DataSetType::FIXED_STRING, GENOME_FIELD_SIZE);
    table.add_field("Direction", DataSetType::INT8, 1);
    for (const auto& column : NUMERIC_COLUMNS) {
        table.add_field(column.column, column.is_float ? DataSetType::FLOAT32 : DataSetType::INT32,
                        4);
    }
    table.allocate_rows(rows);
    return table;
}

DataTable ReadAlignmentHelper::create_alignment_table_from_read_holder(const ReadHolder& holder) {
    const DataView& view = find_alignment_view(holder);
    DataTable table;
    for (const Field& field : view.fields) {
        table.add_field(field.name, field.type, field.size);
    }
    // Settles the rounded row size without allocating. The view's rows are copied with the
    // rebuilt row size, so it must be the view's own.
    table.allocate_rows(0);
    if (view.element_size != table.row_size) {
        throw std::runtime_error(
            "Align results element size does not match the layout of its fields.");
    }
    table.allocate_rows(view.size);
    if (!table.data.empty()) {
        if (view.data == nullptr) {
            throw std::runtime_error("Align results have rows but no data.");
        }
        std::memcpy(table.data.data(), view.data, table.data.size());
    }
    return table;
}

void ReadAlignmentHelper::copy_alignment_results_to_metadata(ReadHolder& holder) {
    DataTable table = create_alignment_table_from_read_holder(holder);
    if (table.num_rows == 0) {
        return;  // no row 0 to read
    }

    auto direction = table.view_field<char>("Direction");
    std::string direction_text(1, direction.data[0]);

    // The genome text ends at the first zero byte but never runs past its own column.
    const Field& genome_field = table.fields[table.field_index.at("Genome")];
    const char* genome = table.data.data() + genome_field.offset;
    const void* zero = std::memchr(genome, 0, genome_field.size);
    const std::size_t genome_length =
        zero == nullptr ? genome_field.size : static_cast<const char*>(zero) - genome;
    holder.metadata.emplace("alignment_genome", std::string(genome, genome_length));
    holder.metadata.insert("alignment_direction", direction_text);

    for (const auto& column : NUMERIC_COLUMNS) {
        if (column.is_float) {
            holder.metadata.insert(column.key, table.view_field<float>(column.column).data[0]);
        } else {
            holder.metadata.insert(column.key, table.view_field<int>(column.column).data[0]);
        }
    }
}

std::vector<ReadAlignmentHelper::AlignmentSamLine>
ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(
    const ReadHolder& holder) {
    const DataTable table = create_alignment_table_from_read_holder(holder);
    const auto bed_hits = table.view_field<int>("BedHits");
    const std::string sam_text = metadata_text(holder, "alignment_sam_record");
    const std::string bed_text = metadata_text(holder, "alignment_bed_lines");

    // BedHits comes from the server. When the texts are consistent the rows take exactly the
    // text's lines; a row whose text runs short gets empty lines up to its BedHits, capped per
    // row so that neither a bogus BedHits nor an earlier row's can take them from the others.
    LineReader sam_lines(sam_text);
    LineReader bed_lines(bed_text);
    std::vector<AlignmentSamLine> result;
    result.reserve(table.num_rows);
    for (std::size_t row = 0; row < table.num_rows; ++row) {
        AlignmentSamLine line;
        line.sam_line = sam_lines.next();
        const int hits = bed_hits.data[row * bed_hits.stride];
        if (hits > 0) {
            const std::size_t cap = bed_lines.remaining() + MAX_BED_PADDING_PER_ROW;
            const std::size_t wanted = std::min(static_cast<std::size_t>(hits), cap);
            line.bed_lines.reserve(wanted);
            for (std::size_t i = 0; i < wanted; ++i) {
                line.bed_lines.push_back(bed_lines.next());
            }
        }
        result.push_back(std::move(line));
    }
    return result;
}

bool ReadAlignmentHelper::read_holder_contains_alignment_data(const ReadHolder& holder) {
    return holder.datasets.count(dataset::align_results) != 0;
}

}  // namespace interfaces
