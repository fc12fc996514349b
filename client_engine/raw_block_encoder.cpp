/*
 * Cuts a read's raw signal into FlatBuffer messages, one per block, each marked as the first or a
 * following raw block of that read. encode takes the duration, stride, id and scaling from the
 * metadata and works out how many samples a block holds. It then builds each message in a builder
 * sized up front. The two helpers fetch metadata values that must be present or that may fall back
 * to a default.
 */
#include "client_engine/raw_block_encoder.h"

#include "data_wrappers/metadata.h"
#include "ipc/plinx_ipc_generated.h"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace basecall_service {

namespace {

// Room for the tables of one block besides its samples; the lengths of its two strings (read
// id, connection id) are added on top. With empty strings and a scaling override the tables
// take 156 bytes.
constexpr std::size_t BLOCK_OVERHEAD_BYTES = 236;

// Returns a reference into the metadata and throws std::out_of_range when extract fails or yields
// null.
template <typename T>
const T& required_value(const wemb::data_wrappers::Metadata& metadata, const std::string& key) {
    T* value = nullptr;
    if (!metadata.extract(key, value) || value == nullptr) {
        throw std::out_of_range("Key '" + key + "' not found.");
    }
    return *value;
}

// Returns a copy, or fallback when extract fails or yields null; a missing key is not an error
// here.
template <typename T>
T optional_value(const wemb::data_wrappers::Metadata& metadata, const std::string& key,
                 T fallback) {
    T* value = nullptr;
    if (metadata.extract(key, value) && value != nullptr) {
        return *value;
    }
    return fallback;
}

}  // namespace

RawBlockEncoder::RawBlockEncoder(std::uint64_t block_size) : m_block_size(block_size) {}

std::vector<ipc_tools::Message> RawBlockEncoder::encode(const interfaces::ReadHolder& read,
                                                        const std::string& connection_id) const {
    const std::uint64_t block_size = m_block_size;
    const auto& metadata = read.metadata;
    const std::uint64_t duration = metadata.get<read_data::duration>();
    const std::uint64_t model_stride = metadata.get<basecall_data::model_stride>();
    const std::string& read_id = required_value<std::string>(metadata, "read_id");
    const float daq_offset = required_value<float>(metadata, "daq_offset");
    const float daq_scaling = required_value<float>(metadata, "daq_scaling");

    // Both checks come before any division: block_size divides the overflow test, and their
    // product divides the duration.
    if (model_stride == 0) {
        throw std::invalid_argument("Cannot cut a read into blocks with a model stride of 0.");
    }
    if (block_size == 0) {
        throw std::invalid_argument("Cannot cut a read into blocks with a block size of 0.");
    }
    std::vector<ipc_tools::Message> messages;
    if (duration == 0) {
        return messages;
    }
    // A product beyond 64 bits is longer than any read: the read is one block.
    const std::uint64_t samples_per_block =
        model_stride > std::numeric_limits<std::uint64_t>::max() / block_size
            ? std::numeric_limits<std::uint64_t>::max()
            : model_stride * block_size;
    // Ceiling division: with a stride of 5 and a block size of 100, a block holds 500 samples, so
    // a duration of 1200 gives 2 full blocks plus one of 200, 3 in all.
    const std::uint64_t num_blocks =
        duration / samples_per_block + (duration % samples_per_block != 0 ? 1 : 0);

    const auto raw = read.datasets.find(dataset::raw_data);
    if (raw == read.datasets.end()) {
        throw std::out_of_range("map::at");
    }
    const std::int16_t* samples = raw->second.template typed_data<std::int16_t>();
    // Checked before any block is built, so a raw buffer that is too short throws with no message
    // made.
    if (duration > raw->second.size) {
        throw std::invalid_argument("Read duration " + std::to_string(duration) + " exceeds the " +
                                    std::to_string(raw->second.size) + " samples of its raw data.");
    }

    const bool scaling_override = optional_value<bool>(metadata, "scaling_override", false);
    const float override_mad =
        optional_value<float>(metadata, "scaling_override_med_abs_dev", 0.0f);
    const float override_median = optional_value<float>(metadata, "scaling_override_median", 0.0f);

    const plinx_ipc::ProtocolVersion version(7, 0, 0);
    messages.reserve(num_blocks);
    for (std::uint64_t i = 0; i < num_blocks; ++i) {
        const std::uint64_t offset = i * samples_per_block;
        // Every block but the last is full; in the 1200-sample example the third block starts at
        // offset 1000 and takes 200 samples.
        const std::uint64_t count = std::min(samples_per_block, duration - offset);

        // Room for everything up front: a builder that has to grow copies the samples again.
        flatbuffers::FlatBufferBuilder builder(2 * count + BLOCK_OVERHEAD_BYTES + read_id.size() +
                                               connection_id.size());
        // The vector, the override table and the string are all made before ReadBlockDataBuilder
        // starts, because a FlatBuffers table cannot be built while another one is open.
        const auto raw_data = builder.CreateVector(samples + offset, count);
        flatbuffers::Offset<plinx_ipc::ScalingOverride> override_table;
        if (scaling_override) {
            override_table =
                plinx_ipc::CreateScalingOverride(builder, override_median, override_mad);
        }
        const auto read_id_string = builder.CreateString(read_id);

        plinx_ipc::ReadBlockDataBuilder block(builder);
        if (scaling_override) {
            block.add_scaling_override(override_table);
        }
        block.add_raw_data(raw_data);
        block.add_read_id(read_id_string);
        block.add_daq_scaling(daq_scaling);
        block.add_daq_offset(daq_offset);
        block.add_duration(static_cast<std::uint32_t>(duration));
        block.add_num_blocks(static_cast<std::uint32_t>(num_blocks));
        block.add_block_index(static_cast<std::uint32_t>(i));
        block.add_read_tag(static_cast<std::uint32_t>(read.read_tag));
        block.add_block_type(i == 0 ? plinx_ipc::ReadBlockType_PASS_FIRST_RAW_BLOCK
                                    : plinx_ipc::ReadBlockType_PASS_NEXT_RAW_BLOCK);
        const auto block_table = block.Finish();

        // Created only after the block table is finished, for the same nesting rule.
        const auto connection_id_string = builder.CreateString(connection_id);
        plinx_ipc::MessageDataBuilder root(builder);
        root.add_content(block_table.Union());
        root.add_connection_id(connection_id_string);
        root.add_version(&version);
        root.add_content_type(plinx_ipc::MessageContent_ReadBlockData);
        builder.Finish(root.Finish(), plinx_ipc::MessageDataIdentifier());

        // One message per block, in block order, so entry i of the result carries block_index i.
        messages.emplace_back(builder);
    }
    return messages;
}

}  // namespace basecall_service
