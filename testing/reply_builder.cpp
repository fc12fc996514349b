/*
 * Builds FlatBuffers-encoded server messages for tests: simple replies, called read blocks, server
 * lists and stats. An optional Malformed kind can bend one part of the output. Each builder
 * creates strings, vectors and child tables before the table that refers to them, because a
 * FlatBufferBuilder can build only one table at a time. finish then wraps the payload in a
 * MessageData root that carries a fixed protocol version and copies out the bytes. The last group
 * of functions works on finished byte strings: it cuts them, overwrites the identifier or root
 * offset, or finds and rewrites the read tag in place.
 */
#include "testing/reply_builder.h"

#include <algorithm>
#include <cstring>

#include "ipc/plinx_ipc_generated.h"

namespace plinx_testing {
namespace {

namespace fb = flatbuffers;
using ipc_tools::MessageType;

// MessageType of each SimpleReplyType value 0..17.
constexpr MessageType REPLY_TYPES[] = {
    ipc_tools::CONNECTED,
    ipc_tools::DISCONNECTED,
    ipc_tools::SHUTTING_DOWN,
    ipc_tools::INVALID_CONFIG,
    ipc_tools::INVALID_BARCODE_KIT,
    ipc_tools::CLIENT_NOT_RECOGNISED,
    ipc_tools::RAW_BLOCK_ACCEPTED,
    ipc_tools::NOT_READY,
    ipc_tools::NONE_PENDING,
    ipc_tools::BAD_REQUEST,
    ipc_tools::INVALID_INDEX,
    ipc_tools::INVALID_BED,
    ipc_tools::INDEX_NO_SEQ,
    ipc_tools::HEARTBEAT_ECHO,
    ipc_tools::RETURN_STATE,
    ipc_tools::LOADING,
    ipc_tools::SUCCESS,
    ipc_tools::REQUEST_FAILED,
};

// The position in REPLY_TYPES is the SimpleReplyType wire value, so reordering the table changes
// what is sent. Types not in the table give nullopt.
std::optional<uint32_t> simple_reply_value(MessageType type) {
    for (uint32_t i = 0; i < sizeof(REPLY_TYPES) / sizeof(REPLY_TYPES[0]); ++i) {
        if (REPLY_TYPES[i] == type) {
            return i;
        }
    }
    return std::nullopt;
}

// Wraps a payload, given as its union type and offset, in the root message with a fixed protocol
// version, and returns a copy of the finished bytes. The builder fills its buffer from the back,
// so GetBufferPointer points at the start of the finished data.
std::string finish(fb::FlatBufferBuilder& fbb, plinx_ipc::MessageContent content_type,
                   fb::Offset<void> content) {
    const plinx_ipc::ProtocolVersion version(7, 0, 0);
    const auto root = plinx_ipc::CreateMessageData(fbb, &version, 0, content_type, content);
    plinx_ipc::FinishMessageDataBuffer(fbb, root);
    return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

// A copy of elements [first, first + count) of `source`, padded with zeros (or cut) to
// exactly `length` elements.
template <typename T>
std::vector<T> slice(const std::vector<T>& source, size_t first, size_t count, size_t length) {
    // For example, with a source of 10 elements, first 8, count 5 and length 4, two elements
    // exist, two are copied and two zeros follow. If first is past the end, the result is all
    // zeros.
    std::vector<T> out(length, T{});
    if (first < source.size()) {
        const size_t available = std::min(count, source.size() - first);
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(first),
                    std::min(available, length), out.begin());
    }
    return out;
}

// Builds the barcoding table. The barcoding_subtable_missing malformation drops the front end
// result, and barcoding_string_missing drops the kit name; a zero offset leaves the field out of
// the table.
fb::Offset<plinx_ipc::BarcodeResults> build_barcoding(fb::FlatBufferBuilder& fbb,
                                                      const BarcodeCall& bc,
                                                      std::optional<Malformed> malformed) {
    const auto end = [&](const BarcodeEndCall& e) {
        return plinx_ipc::CreateBarcodeEndResult(fbb, fbb.CreateString(e.id),
                                                 fbb.CreateString(e.refseq),
                                                 fbb.CreateString(e.foundseq), e.score, e.index);
    };
    const auto mid = [&](const MidBarcodeCall& m) {
        return plinx_ipc::CreateMidBarcodeResult(fbb, fbb.CreateString(m.id), m.score, m.end_index);
    };
    const bool front_missing = malformed == Malformed::barcoding_subtable_missing;
    const bool kit_missing = malformed == Malformed::barcoding_string_missing;
    const auto front = front_missing ? 0 : end(bc.front);
    const auto rear = end(bc.rear);
    const auto mid_front = mid(bc.mid_front);
    const auto mid_rear = mid(bc.mid_rear);
    const auto lamp = plinx_ipc::CreateLampResult(
        fbb, fbb.CreateString(bc.lamp_barcode_id), bc.lamp_barcode_score,
        fbb.CreateString(bc.lamp_target_id), bc.lamp_target_score);
    // The adapter table uses its builder directly, so it must be finished before any other string
    // or table is created.
    plinx_ipc::AdapterResultBuilder adapter_builder(fbb);
    adapter_builder.add_score(bc.adapter_score);
    adapter_builder.add_end_index(bc.adapter_end_index);
    const auto adapter = adapter_builder.Finish();
    const auto full_arrangement = fbb.CreateString(bc.full_arrangement);
    const auto arrangement = fbb.CreateString(bc.arrangement);
    const auto kit = kit_missing ? 0 : fbb.CreateString(bc.kit);
    const auto variant = fbb.CreateString(bc.variant);
    const auto front_inner = fbb.CreateString(bc.front_id_inner);
    const auto rear_inner = fbb.CreateString(bc.rear_id_inner);
    return plinx_ipc::CreateBarcodeResults(fbb, bc.trim_front, bc.trim_rear, full_arrangement,
                                           arrangement, kit, variant, bc.score, front, rear,
                                           mid_front, mid_rear, front_inner, bc.front_score_inner,
                                           rear_inner, bc.rear_score_inner, lamp, adapter);
}

// The hits are taken by value so a malformation can change the copy. For the two genome-name
// malformations, the first hit's genome becomes 252 or 253 'g' characters, and a default hit is
// added when there are none.
fb::Offset<fb::Vector<fb::Offset<plinx_ipc::AlignmentHit>>> build_alignments(
    fb::FlatBufferBuilder& fbb, std::vector<AlignmentCall> hits,
    std::optional<Malformed> malformed) {
    if (malformed == Malformed::genome_name_252 || malformed == Malformed::genome_name_253) {
        if (hits.empty()) {
            hits.emplace_back();
        }
        hits.front().genome.assign(malformed == Malformed::genome_name_252 ? 252 : 253, 'g');
    }
    std::vector<fb::Offset<plinx_ipc::AlignmentHit>> offsets;
    for (const AlignmentCall& h : hits) {
        offsets.push_back(plinx_ipc::CreateAlignmentHit(
            fbb, fbb.CreateString(h.genome), h.genome_start, h.genome_end, h.strand_start,
            h.strand_end, h.num_events, h.num_insertions, h.num_deletions, h.num_aligned,
            h.num_correct, h.coverage, h.identity, h.accuracy, h.strand_score,
            fbb.CreateString(h.sam_line), h.bed_hits, fbb.CreateString(h.bed_lines), h.direction));
    }
    return fbb.CreateVector(offsets);
}

}  // namespace

// True only for the message types listed in REPLY_TYPES.
bool is_simple_reply_type(MessageType type) {
    return simple_reply_value(type).has_value();
}

// An empty text leaves the text field out, and a type not in REPLY_TYPES is sent as value 0.
std::string build_simple_reply(MessageType type, uint32_t value, const std::string& text) {
    fb::FlatBufferBuilder fbb(256);
    const auto text_offset = text.empty() ? 0 : fbb.CreateString(text);
    const auto reply_type =
        static_cast<plinx_ipc::SimpleReplyType>(simple_reply_value(type).value_or(0));
    const auto payload = plinx_ipc::CreateSimpleReplyData(fbb, reply_type, value, text_offset);
    return finish(fbb, plinx_ipc::MessageContent_SimpleReplyData, payload.Union());
}

// Encodes one block of a read, taking rows, runs and bases from the positions given by the slice.
// Scaling, barcoding and alignments travel only with block index 0. A malformation can change the
// trace kind, the lengths, or the presence of fields.
std::string build_called_block(const CalledRead& r, const CalledBlockSlice& s,
                               std::optional<Malformed> malformed) {
    const auto is = [&](Malformed kind) { return malformed == kind; };
    // The starting size is only an estimate from the row and base counts; the builder grows as
    // needed.
    fb::FlatBufferBuilder fbb(1024 + size_t{s.rows} * 10 + size_t{s.bases} * 2);

    // Trace kind of this block: the read's, unless a malformation needs another.
    TraceKind kind = r.trace_kind;
    // Malformations that shorten flipflop arrays force a flipflop trace, and those that work on
    // run arrays force a runlength trace, whatever the read holds. trace_kind_changes switches to
    // the other kind.
    if (is(Malformed::move_short) || is(Malformed::trace_short) ||
        is(Malformed::rows_exceed_total)) {
        kind = TraceKind::flipflop;
    } else if (is(Malformed::runs_exceed_total) || is(Malformed::runlength_arrays_missing) ||
               is(Malformed::runlength_array_short)) {
        kind = TraceKind::runlength;
    } else if (is(Malformed::trace_kind_changes)) {
        kind = kind == TraceKind::runlength ? TraceKind::flipflop : TraceKind::runlength;
    }

    // rows_exceed_total reports one more row than the read has. The short variants keep at least
    // one row, so taking one away below never goes under zero.
    uint32_t rows_field = s.rows;
    if (is(Malformed::rows_exceed_total)) {
        rows_field = r.num_trace_rows + 1;
    } else if (is(Malformed::move_short) || is(Malformed::trace_short) ||
               is(Malformed::state_data_short)) {
        rows_field = std::max<uint32_t>(1, s.rows);
    }

    fb::Offset<void> trace_results = 0;
    plinx_ipc::TraceResults trace_type = plinx_ipc::TraceResults_NONE;
    if (kind == TraceKind::flipflop) {
        // With 3 rows, moves get 3 entries (2 if move_short) and the trace gets 24 values at 8 per
        // row (16 if trace_short). Missing source values are padded with zeros.
        const size_t move_len = is(Malformed::move_short) ? rows_field - 1 : rows_field;
        const size_t trace_len = size_t{rows_field} * 8 - (is(Malformed::trace_short) ? 8 : 0);
        const auto move = fbb.CreateVector(slice(r.moves, s.first_row, s.rows, move_len));
        const auto trace = fbb.CreateVector(
            slice(r.trace, size_t{s.first_row} * 8, size_t{s.rows} * 8, trace_len));
        trace_results = plinx_ipc::CreateFlipflopTraceData(fbb, move, trace).Union();
        trace_type = plinx_ipc::TraceResults_FlipflopTraceData;
    } else if (kind == TraceKind::runlength) {
        // run_count is the whole read's run total. runs is this block's array length, and each
        // slice copies at most s.runs elements.
        const uint32_t run_count = static_cast<uint32_t>(r.rle_bases.size());
        size_t runs = s.runs;
        // runs_exceed_total makes this block's arrays longer than the whole read by one run. The
        // other two cases keep at least one run so the shortened index array stays valid.
        if (is(Malformed::runs_exceed_total)) {
            runs = run_count + 1;
        } else if (is(Malformed::runlength_arrays_missing) ||
                   is(Malformed::runlength_array_short)) {
            runs = std::max<size_t>(1, runs);
        }
        const auto bases = fbb.CreateVector(slice(r.rle_bases, s.first_run, s.runs, runs));
        fb::Offset<fb::Vector<float>> scale = 0, shape = 0, weight = 0;
        fb::Offset<fb::Vector<uint32_t>> index = 0, runlength = 0;
        // With runlength_arrays_missing only the bases vector is sent. runlength_array_short makes
        // the index array one shorter than the rest.
        if (!is(Malformed::runlength_arrays_missing)) {
            scale = fbb.CreateVector(slice(r.rle_scale, s.first_run, s.runs, runs));
            shape = fbb.CreateVector(slice(r.rle_shape, s.first_run, s.runs, runs));
            weight = fbb.CreateVector(slice(r.rle_weight, s.first_run, s.runs, runs));
            const size_t index_len = is(Malformed::runlength_array_short) ? runs - 1 : runs;
            index = fbb.CreateVector(slice(r.rle_index, s.first_run, s.runs, index_len));
            runlength = fbb.CreateVector(slice(r.rle_runlength, s.first_run, s.runs, runs));
        }
        trace_results = plinx_ipc::CreateRunlengthTraceData(fbb, run_count, bases, scale, shape,
                                                            weight, index, runlength)
                            .Union();
        trace_type = plinx_ipc::TraceResults_RunlengthTraceData;
    }

    // The probability vector holds bases times alphabet size values.
    fb::Offset<plinx_ipc::BaseModData> base_mods = 0;
    if (r.has_base_mods || is(Malformed::base_mods_field_missing) ||
        is(Malformed::base_mod_probs_exceed)) {
        const size_t alphabet = std::max<size_t>(1, r.base_mod_alphabet.size());
        size_t length = size_t{s.bases} * r.base_mod_alphabet.size();
        // For example, with alphabet "AC", a sequence length of 100 and 40 block bases, the length
        // becomes 80 + 201 = 281, more than the whole read could hold.
        if (is(Malformed::base_mod_probs_exceed)) {
            length += size_t{r.sequence_length} * alphabet + 1;
        }
        const auto probs = fbb.CreateVector(
            slice(r.base_mod_probs, size_t{s.first_base} * r.base_mod_alphabet.size(),
                  size_t{s.bases} * r.base_mod_alphabet.size(), length));
        // An empty alphabet is sent as "A", and base_mods_field_missing drops the alphabet string
        // altogether.
        const auto alphabet_text =
            is(Malformed::base_mods_field_missing)
                ? 0
                : fbb.CreateString(r.base_mod_alphabet.empty() ? std::string("A")
                                                               : r.base_mod_alphabet);
        const auto long_names = fbb.CreateString(r.base_mod_long_names);
        base_mods = plinx_ipc::CreateBaseModData(fbb, alphabet_text, long_names, probs);
    }

    // When state data is sent, state_size is raised to at least 1, and that raised value is also
    // the one the block reports. With 4 rows and state size 5, the length is 20, or 19 for
    // state_data_short.
    fb::Offset<fb::Vector<float>> state_data = 0;
    uint32_t state_size = r.state_size;
    if (!r.state_data.empty() || is(Malformed::state_data_short)) {
        state_size = std::max<uint32_t>(1, state_size);
        size_t length = size_t{rows_field} * state_size;
        if (is(Malformed::state_data_short)) {
            length -= 1;
        }
        state_data = fbb.CreateVector(slice(r.state_data, size_t{s.first_row} * state_size,
                                            size_t{s.rows} * state_size, length));
    }

    // Only block 0 carries scaling, barcoding and alignments. Later blocks send an empty alignment
    // vector, not an absent one.
    const bool first = s.block_index == 0;
    fb::Offset<plinx_ipc::ScalingResults> scaling = 0;
    if (first && r.scaling) {
        const ScalingCall& sc = *r.scaling;
        scaling = plinx_ipc::CreateScalingResults(fbb, sc.median, sc.med_abs_dev, sc.pt_median,
                                                  sc.ptsd, sc.adapter_max, sc.pt_detect_success);
    }
    fb::Offset<plinx_ipc::BarcodeResults> barcoding = 0;
    // The barcoding malformations put a barcoding table on every block, using a default
    // BarcodeCall when the read has none.
    if (is(Malformed::barcoding_subtable_missing) || is(Malformed::barcoding_string_missing)) {
        barcoding = build_barcoding(fbb, r.barcoding.value_or(BarcodeCall{}), malformed);
    } else if (first && r.barcoding) {
        barcoding = build_barcoding(fbb, *r.barcoding, malformed);
    }
    fb::Offset<fb::Vector<fb::Offset<plinx_ipc::AlignmentHit>>> alignments = 0;
    if (!is(Malformed::alignments_missing)) {
        alignments =
            build_alignments(fbb, first ? r.alignments : std::vector<AlignmentCall>{}, malformed);
    }

    // substr clamps the count, so a first_base of 8 with 5 bases in a 10-character text gives 2
    // characters. A start past the end gives an empty string.
    const auto text_slice = [&](const std::string& text) {
        return text.substr(std::min<size_t>(s.first_base, text.size()), s.bases);
    };
    const auto sequence =
        is(Malformed::sequence_missing) ? 0 : fbb.CreateString(text_slice(r.sequence));
    const auto qstring =
        is(Malformed::qstring_missing) ? 0 : fbb.CreateString(text_slice(r.qstring));
    const auto basecall_type =
        is(Malformed::basecall_type_missing) ? 0 : fbb.CreateString(r.basecall_type);

    // Without called-block data the read block still carries its ID, block counts and tag.
    fb::Offset<plinx_ipc::CalledBlockData> called = 0;
    if (!is(Malformed::called_block_missing)) {
        called = plinx_ipc::CreateCalledBlockData(
            fbb, r.num_trace_rows, rows_field, r.sequence_length, state_size, r.call_score,
            r.mean_qscore, r.stay_prob, r.step_prob, r.skip_prob, r.median, r.med_abs_dev,
            r.label_length, is(Malformed::model_stride_zero) ? 0 : r.model_stride,
            r.trimmed_samples, sequence, qstring, basecall_type, scaling, trace_type, trace_results,
            base_mods, state_data, barcoding, alignments);
    }
    // XOR with a nonzero mask always changes the tag, so the client sees a tag it never sent.
    const uint32_t tag = is(Malformed::read_tag_unknown) ? r.read_tag ^ 0xA5A5A5A5u : r.read_tag;
    // The read ID string has to exist before ReadBlockDataBuilder starts its table, since nothing
    // else may be created while it is open.
    const auto read_id = fbb.CreateString(r.read_id);
    plinx_ipc::ReadBlockDataBuilder block(fbb);
    block.add_called_block(called);
    block.add_read_id(read_id);
    block.add_num_blocks(s.num_blocks);
    block.add_block_index(s.block_index);
    block.add_read_tag(tag);
    block.add_block_type(first ? plinx_ipc::ReadBlockType_RETURN_FIRST_CALLED_BLOCK
                               : plinx_ipc::ReadBlockType_RETURN_NEXT_CALLED_BLOCK);
    const auto payload = block.Finish();
    return finish(fbb, plinx_ipc::MessageContent_ReadBlockData, payload.Union());
}

// Each list is sent only if the content has it and its malformation is not chosen. The per-entry
// malformations drop the same string from every entry.
std::string build_lists(const ListsContent& content, std::optional<Malformed> malformed) {
    const auto is = [&](Malformed kind) { return malformed == kind; };
    fb::FlatBufferBuilder fbb(1024);

    fb::Offset<fb::Vector<fb::Offset<plinx_ipc::ConfigData>>> configs = 0;
    if (content.configs && !is(Malformed::configs_missing)) {
        std::vector<fb::Offset<plinx_ipc::ConfigData>> entries;
        for (const ModelConfig& c : *content.configs) {
            const auto name = is(Malformed::config_name_missing) ? 0 : fbb.CreateString(c.name);
            const auto model_type =
                is(Malformed::model_type_missing) ? 0 : fbb.CreateString(c.model_type);
            entries.push_back(plinx_ipc::CreateConfigData(
                fbb, c.qscore_offset, c.qscore_scale, c.temp_weight, c.temp_bias,
                is(Malformed::model_stride_zero) ? 0 : c.model_stride, c.label_length, name,
                model_type));
        }
        configs = fbb.CreateVector(entries);
    }
    fb::Offset<fb::Vector<fb::Offset<plinx_ipc::IndexData>>> indices = 0;
    if (content.indices && !is(Malformed::indices_missing)) {
        std::vector<fb::Offset<plinx_ipc::IndexData>> entries;
        for (const auto& [name, header] : *content.indices) {
            const auto name_offset = fbb.CreateString(name);
            const auto header_offset =
                is(Malformed::index_header_missing) ? 0 : fbb.CreateString(header);
            entries.push_back(plinx_ipc::CreateIndexData(fbb, name_offset, header_offset));
        }
        indices = fbb.CreateVector(entries);
    }
    fb::Offset<fb::Vector<fb::Offset<plinx_ipc::BarcodeKitDefinition>>> kits = 0;
    if (content.barcode_kits && !is(Malformed::barcode_kits_missing)) {
        std::vector<fb::Offset<plinx_ipc::BarcodeKitDefinition>> entries;
        for (const OfferedBarcodeKit& k : *content.barcode_kits) {
            const auto name = is(Malformed::kit_name_missing) ? 0 : fbb.CreateString(k.kit_name);
            const auto format =
                is(Malformed::kit_format_missing) ? 0 : fbb.CreateString(k.barcode_name_format);
            entries.push_back(plinx_ipc::CreateBarcodeKitDefinition(
                fbb, name, k.is_dual, k.is_both_ends, k.uses_barcode_12a, k.first_index,
                k.last_index, k.first_inner_index, k.last_inner_index, format));
        }
        kits = fbb.CreateVector(entries);
    }
    fb::Offset<fb::Vector<fb::Offset<plinx_ipc::LampKitDefinition>>> lamp_kits = 0;
    if (content.lamp_kits && !is(Malformed::lamp_kits_missing)) {
        std::vector<fb::Offset<plinx_ipc::LampKitDefinition>> entries;
        for (const OfferedLampKit& k : *content.lamp_kits) {
            const auto name =
                is(Malformed::lamp_kit_name_missing) ? 0 : fbb.CreateString(k.kit_name);
            const auto format = fbb.CreateString(k.barcode_name_format);
            // An empty target list is left out rather than sent as an empty vector.
            const auto targets = k.targets.empty() ? 0 : fbb.CreateVectorOfStrings(k.targets);
            entries.push_back(plinx_ipc::CreateLampKitDefinition(fbb, name, k.first_index,
                                                                 k.last_index, format, targets));
        }
        lamp_kits = fbb.CreateVector(entries);
    }
    // All four vectors were created above because the lists table builder must not be interrupted.
    plinx_ipc::ServerListsDataBuilder lists(fbb);
    lists.add_lamp_kits(lamp_kits);
    lists.add_barcode_kits(kits);
    lists.add_indices(indices);
    lists.add_configs(configs);
    const auto payload = lists.Finish();
    return finish(fbb, plinx_ipc::MessageContent_ServerListsData, payload.Union());
}

// Sends one stats entry per client, in the given order.
std::string build_stats(const StatsContent& content) {
    fb::FlatBufferBuilder fbb(256);
    std::vector<fb::Offset<plinx_ipc::ClientStatsData>> clients;
    for (const ClientCounts& c : content.clients) {
        clients.push_back(
            plinx_ipc::CreateClientStatsData(fbb, c.input_read_count, c.output_read_count));
    }
    const auto client_vector = fbb.CreateVector(clients);
    const auto payload = plinx_ipc::CreateServerStats(
        fbb, content.lifetime_reads_in, content.lifetime_reads_out, content.period_reads_in,
        content.period_reads_out, client_vector);
    return finish(fbb, plinx_ipc::MessageContent_ServerStats, payload.Union());
}

// Sets the union type from a raw byte but gives no content, so the message declares a payload it
// does not carry.
std::string build_payload_missing(uint8_t content_type) {
    fb::FlatBufferBuilder fbb(64);
    return finish(fbb, static_cast<plinx_ipc::MessageContent>(content_type), 0);
}

// Labels a simple-reply table as server lists data, so the union type and the table do not match.
std::string build_wrong_payload_table() {
    fb::FlatBufferBuilder fbb(128);
    const auto text = fbb.CreateString("not a list");
    const auto payload =
        plinx_ipc::CreateSimpleReplyData(fbb, plinx_ipc::SimpleReplyType_SUCCESS, 7, text);
    return finish(fbb, plinx_ipc::MessageContent_ServerListsData, payload.Union());
}

// truncated keeps the first half of the bytes but at least 8; substr returns everything when the
// input is shorter. Kinds not handled here leave the bytes unchanged.
std::string break_bytes(const std::string& bytes, Malformed kind) {
    if (kind == Malformed::truncated) {
        return bytes.substr(0, std::max<size_t>(8, bytes.size() / 2));
    }
    // Writes a little-endian root offset 64 bytes past the end of the buffer, and overwrites bytes
    // 4 to 7 with a fixed identifier. An input shorter than 8 bytes is replaced by 8 zero bytes
    // first.
    if (kind == Malformed::root_offset_out_of_range) {
        std::string out = bytes.size() >= 8 ? bytes : std::string(8, '\0');
        const uint32_t offset = static_cast<uint32_t>(out.size()) + 64;
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
        }
        std::memcpy(&out[4], "0007", 4);
        return out;
    }
    return bytes;
}

// Overwrites bytes 4 to 7 with exactly four bytes of identifier, so no terminator is needed.
// Buffers shorter than 8 bytes come back unchanged.
std::string with_identifier(std::string bytes, const char identifier[4]) {
    if (bytes.size() >= 8) {
        std::memcpy(&bytes[4], identifier, 4);
    }
    return bytes;
}

// The whole buffer is verified first, so the field address read below lies inside it. Returns
// nullopt for unverifiable bytes, a payload that is not a read block, or a block whose table has
// no stored read tag.
std::optional<size_t> read_tag_offset(const std::string& bytes) {
    fb::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!plinx_ipc::VerifyMessageDataBuffer(verifier)) {
        return std::nullopt;
    }
    const auto* root = plinx_ipc::GetMessageData(bytes.data());
    const auto* block = root->content_as_ReadBlockData();
    if (!block) {
        return std::nullopt;
    }
    // The generated table derives privately from flatbuffers::Table; the object is one.
    const auto* table = reinterpret_cast<const fb::Table*>(block);
    // GetAddressOf gives the address of the stored scalar, which is turned into an offset from the
    // start of the bytes.
    const uint8_t* field = table->GetAddressOf(plinx_ipc::ReadBlockData::VT_READ_TAG);
    if (!field) {
        return std::nullopt;
    }
    return static_cast<size_t>(field - reinterpret_cast<const uint8_t*>(bytes.data()));
}

// Rewrites the stored tag in place as little-endian, leaving the size and layout unchanged. It can
// only change a tag that is present; otherwise it returns false and leaves the bytes as they were.
bool patch_read_tag(std::string& bytes, uint32_t read_tag) {
    const std::optional<size_t> at = read_tag_offset(bytes);
    if (!at) {
        return false;
    }
    fb::WriteScalar(&bytes[*at], read_tag);
    return true;
}

}  // namespace plinx_testing
