#pragma once

#include "data_wrappers/data_table.h"
#include "data_wrappers/read_holder.h"

#include <cstddef>
#include <string>
#include <vector>

namespace interfaces {

/// Converts alignment results between the alignment table (dataset align_results, one
/// 312-byte row per hit, a record format the Python module reads directly), the sixteen
/// "alignment_*" metadata keys of the first hit, and the SAM/BED texts. Stateless.
class ReadAlignmentHelper {
public:
    /// One hit's SAM line and its BED lines.
    struct AlignmentSamLine {
        std::string sam_line;
        std::vector<std::string> bed_lines;
    };

    /// A new table of the sixteen alignment columns with `rows` zeroed rows.
    static wemb::data_wrappers::DataTable create_alignment_table(std::size_t rows);

    /// A copy of the holder's align_results table, rebuilt field by field from the view.
    /// Throws std::runtime_error when the dataset is absent or its element size or buffer do
    /// not match the rebuilt layout. The holder is not changed.
    static wemb::data_wrappers::DataTable create_alignment_table_from_read_holder(
        const ReadHolder& holder);

    /// Writes the sixteen alignment keys from row 0, replacing earlier values of any type.
    /// A table without rows writes nothing.
    static void copy_alignment_results_to_metadata(ReadHolder& holder);

    /// One element per table row: the next line of "alignment_sam_record" and, for a row
    /// whose BedHits is above 0, that many lines of "alignment_bed_lines". Lines asked for
    /// after a text is used up come back empty (within a bound per row, see the implementation).
    static std::vector<AlignmentSamLine> extract_alignment_sam_and_bed_lines_from_read_holder(
        const ReadHolder& holder);

    /// True when the holder has an align_results dataset.
    static bool read_holder_contains_alignment_data(const ReadHolder& holder);
};

}  // namespace interfaces
