/*
 * Decodes the barcoding and alignment results, which only the first block carries, into the
 * decoder's metadata and alignment table. take_barcoding checks that every result table and text
 * is present, charges the texts against the budget, then copies each value into a metadata key.
 * take_alignments checks every hit and charges the table rows and the joined SAM and BED texts
 * before it builds the table, fills each row through put, and joins the texts. In both, every
 * check and charge comes before the first write, so a rejected reply leaves m_metadata and
 * m_alignments as they were.
 */
#include "client_engine/called_block_decoder.h"

#include "data_wrappers/read_alignment_helper.h"

#include <cstring>
#include <string>
#include <utility>

// The decoder's barcoding and alignment results, which only the first block carries.

namespace basecall_service {

namespace {

// Longest genome name the alignment table holds (its column has one more byte for the
// terminator).
constexpr std::size_t MAX_GENOME_NAME = 252;

// Writes one value into a row of the alignment table at its column's offset.
template <typename T>
void put(wemb::data_wrappers::DataTable& table, std::size_t row, const std::string& column,
         T value) {
    // Both lookups use at(), so a column name the table lacks throws instead of writing at a wrong
    // offset. Exactly sizeof(T) bytes are copied, which is why callers cast each value to the
    // column's width before passing it.
    const auto& field = table.fields.at(table.field_index.at(column));
    std::memcpy(table.data.data() + row * table.row_size + field.offset, &value, sizeof(T));
}

}  // namespace

bool CalledBlockDecoder::take_barcoding(const plinx_ipc::BarcodeResults& br, ErrorState& error) {
    const auto* front = br.front();
    const auto* rear = br.rear();
    const auto* mid_front = br.mid_front();
    const auto* mid_rear = br.mid_rear();
    const auto* lamp = br.lamp();
    const auto* adapter = br.adapter();
    if (front == nullptr || rear == nullptr || mid_front == nullptr || mid_rear == nullptr ||
        lamp == nullptr || adapter == nullptr) {
        // These null checks come before any dereference of the six tables below.
        return malformed(error, "barcoding without one of its result tables");
    }
    if (br.full_arrangement() == nullptr || br.arrangement() == nullptr || br.kit() == nullptr ||
        br.variant() == nullptr || br.front_id_inner() == nullptr ||
        br.rear_id_inner() == nullptr || front->id() == nullptr || front->refseq() == nullptr ||
        front->foundseq() == nullptr || rear->id() == nullptr || rear->refseq() == nullptr ||
        rear->foundseq() == nullptr || mid_front->id() == nullptr || mid_rear->id() == nullptr ||
        lamp->barcode_id() == nullptr || lamp->target_id() == nullptr) {
        // Each text is checked here because every one of them is read through size() and str()
        // below.
        return malformed(error, "barcoding without one of its texts");
    }
    // Sixteen texts, which may all be one string of the reply.
    const std::uint64_t text_bytes =
        std::uint64_t{br.full_arrangement()->size()} + br.arrangement()->size() + br.kit()->size() +
        br.variant()->size() + br.front_id_inner()->size() + br.rear_id_inner()->size() +
        front->id()->size() + front->refseq()->size() + front->foundseq()->size() +
        rear->id()->size() + rear->refseq()->size() + rear->foundseq()->size() +
        mid_front->id()->size() + mid_rear->id()->size() + lamp->barcode_id()->size() +
        lamp->target_id()->size();
    // The sum is taken in 64 bits from its first term. Charging the summed lengths means a reply
    // that points all sixteen offsets at one long string pays sixteen times for it, as the read
    // will hold sixteen copies.
    if (!charge(text_bytes, "barcoding texts", error)) {
        return false;
    }
    auto& md = m_metadata;
    // Integer results are narrowed to int for their metadata values.
    md.insert("barcode_trim_front", static_cast<int>(br.trim_front()));
    md.insert("barcode_trim_rear", static_cast<int>(br.trim_rear()));
    md.insert("barcode_score", br.score());
    md.insert("barcode_full_arrangement", br.full_arrangement()->str());
    md.insert("barcode_kit", br.kit()->str());
    md.insert("barcode_arrangement", br.arrangement()->str());
    md.insert("barcode_variant", br.variant()->str());
    md.insert("barcode_front_id", front->id()->str());
    md.insert("barcode_front_score", front->score());
    md.insert("barcode_front_refseq", front->refseq()->str());
    md.insert("barcode_front_foundseq", front->foundseq()->str());
    // This length is measured from the found sequence text itself, not taken from a count field.
    md.insert("barcode_front_foundseq_length", static_cast<int>(front->foundseq()->size()));
    md.insert("barcode_front_begin_index", static_cast<int>(front->index()));
    md.insert("barcode_front_id_inner", br.front_id_inner()->str());
    md.insert("barcode_front_score_inner", br.front_score_inner());
    md.insert("barcode_mid_front_id", mid_front->id()->str());
    md.insert("barcode_mid_front_score", mid_front->score());
    md.insert("barcode_mid_front_end_index", static_cast<int>(mid_front->end_index()));
    md.insert("barcode_rear_id", rear->id()->str());
    md.insert("barcode_rear_score", rear->score());
    md.insert("barcode_rear_refseq", rear->refseq()->str());
    md.insert("barcode_rear_foundseq", rear->foundseq()->str());
    md.insert("barcode_rear_foundseq_length", static_cast<int>(rear->foundseq()->size()));
    md.insert("barcode_rear_end_index", static_cast<int>(rear->index()));
    md.insert("barcode_rear_id_inner", br.rear_id_inner()->str());
    md.insert("barcode_rear_score_inner", br.rear_score_inner());
    md.insert("barcode_mid_rear_id", mid_rear->id()->str());
    md.insert("barcode_mid_rear_score", mid_rear->score());
    md.insert("barcode_mid_rear_end_index", static_cast<int>(mid_rear->end_index()));
    md.insert("lamp_barcode_id", lamp->barcode_id()->str());
    md.insert("lamp_barcode_score", lamp->barcode_score());
    md.insert("lamp_target_id", lamp->target_id()->str());
    md.insert("lamp_target_score", lamp->target_score());
    md.insert("adapter_score", adapter->score());
    md.insert("adapter_end_index", static_cast<int>(adapter->end_index()));
    return true;
}

bool CalledBlockDecoder::take_alignments(const plinx_ipc::CalledBlockData& cbd, ErrorState& error) {
    const auto& hits = *cbd.alignments();
    // An empty hit list charges nothing and leaves m_has_alignments false.
    if (hits.size() == 0) {
        return true;
    }
    // Entries may share hit tables and texts, so the rows and the joined texts are paid for
    // entry by entry (no overflow: a reply is below 2 GiB, so are its entries and strings).
    std::uint64_t bytes = std::uint64_t{hits.size()} *
                          interfaces::ReadAlignmentHelper::create_alignment_table(0).row_size;
    // Example: three hits with SAM lines of 100, 0 and 50 bytes and no BED hits cost 3 rows plus
    // 101 + 1 + 51 = 153 text bytes.
    for (const auto* hit : hits) {
        if (hit == nullptr || hit->genome() == nullptr || hit->sam_line() == nullptr ||
            hit->bed_lines() == nullptr) {
            return malformed(error, "alignment hit without genome, sam_line or bed_lines");
        }
        // A name of up to 252 bytes leaves room for the terminator in the column, whose size the
        // message gives as 253.
        if (hit->genome()->size() > MAX_GENOME_NAME) {
            error = {ConnectionError::bad_reply, "Alignment genome name " + hit->genome()->str() +
                                                     " exceeds maximum allowed size of " +
                                                     std::to_string(MAX_GENOME_NAME + 1)};
            return false;
        }
        // The extra byte per text pays for the newline that joins it to the next text.
        bytes += hit->sam_line()->size() + 1;
        // BED text is paid for only from hits that have BED hits, since only those are joined
        // below.
        if (hit->bed_hits() != 0) {
            bytes += hit->bed_lines()->size() + 1;
        }
    }
    if (!charge(bytes, "alignment results", error)) {
        return false;
    }
    // The table is created only once every hit has passed its checks and the whole cost has been
    // charged.
    m_alignments = interfaces::ReadAlignmentHelper::create_alignment_table(hits.size());
    std::string sam_text;
    std::string bed_text;
    bool bed_text_started = false;
    for (flatbuffers::uoffset_t h = 0; h < hits.size(); ++h) {
        const auto* hit = hits.Get(h);
        const auto& genome_field = m_alignments.fields.at(m_alignments.field_index.at("Genome"));
        char* genome = m_alignments.data.data() + h * m_alignments.row_size + genome_field.offset;
        std::memcpy(genome, hit->genome()->data(), hit->genome()->size());
        // The terminator lands inside the column, since the name was checked to be at most 252
        // bytes.
        genome[hit->genome()->size()] = '\0';
        put(m_alignments, h, "Direction", static_cast<std::int8_t>(hit->direction()));
        put(m_alignments, h, "GenomeStart", static_cast<std::int32_t>(hit->genome_start()));
        put(m_alignments, h, "GenomeEnd", static_cast<std::int32_t>(hit->genome_end()));
        put(m_alignments, h, "StrandStart", static_cast<std::int32_t>(hit->strand_start()));
        put(m_alignments, h, "StrandEnd", static_cast<std::int32_t>(hit->strand_end()));
        put(m_alignments, h, "NumEvents", static_cast<std::int32_t>(hit->num_events()));
        put(m_alignments, h, "NumInsertions", static_cast<std::int32_t>(hit->num_insertions()));
        put(m_alignments, h, "NumDeletions", static_cast<std::int32_t>(hit->num_deletions()));
        put(m_alignments, h, "NumAligned", static_cast<std::int32_t>(hit->num_aligned()));
        put(m_alignments, h, "NumCorrect", static_cast<std::int32_t>(hit->num_correct()));
        put(m_alignments, h, "Coverage", hit->coverage());
        put(m_alignments, h, "Identity", hit->identity());
        put(m_alignments, h, "Accuracy", hit->accuracy());
        put(m_alignments, h, "StrandScore", static_cast<std::int32_t>(hit->strand_score()));
        put(m_alignments, h, "BedHits", static_cast<std::int32_t>(hit->bed_hits()));

        // A separator goes before every hit but the first, so a hit with an empty SAM line still
        // keeps its own line. For example, lines "a", "" and "b" join to "a\n\nb".
        if (h != 0) {
            sam_text += '\n';
        }
        sam_text += hit->sam_line()->str();
        // One separator per hit with BED lines after the first such hit, also when a hit's
        // text is empty: the texts are split again by the hits' BedHits, line by line.
        if (hit->bed_hits() != 0) {
            // Example: hits with BedHits 2, 0 and 1 and texts "x\ny", "w" and "z" join to
            // "x\ny\nz". The hit with no BED hits adds neither its text nor a separator.
            if (bed_text_started) {
                bed_text += '\n';
            }
            bed_text += hit->bed_lines()->str();
            bed_text_started = true;
        }
    }
    // An empty joined text adds no key. This also happens when the only hit has an empty SAM line.
    if (!sam_text.empty()) {
        m_metadata.emplace("alignment_sam_record", std::move(sam_text));
    }
    if (!bed_text.empty()) {
        m_metadata.emplace("alignment_bed_lines", std::move(bed_text));
    }
    // The flag is set only after the table is fully filled, so a failure earlier in this call
    // leaves it false.
    m_has_alignments = true;
    return true;
}

}  // namespace basecall_service
