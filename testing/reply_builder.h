#pragma once

// Builders of the replies the simulated server sends, as finished FlatBuffers buffers
// (identifier "0007", version {7, 0, 0}), each optionally broken in one named way.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/message_type.h"
#include "testing/fake_basecall.h"
#include "testing/fault_script.h"

namespace plinx_testing {

/// What a RETURN_CONFIGS reply lists. Null members are left out of the table.
struct ListsContent {
    const std::vector<ModelConfig>* configs = nullptr;
    const std::vector<std::pair<std::string, std::string>>* indices = nullptr;  ///< name, header
    const std::vector<OfferedBarcodeKit>* barcode_kits = nullptr;
    const std::vector<OfferedLampKit>* lamp_kits = nullptr;
};

struct ClientCounts {
    uint32_t input_read_count = 0;
    uint32_t output_read_count = 0;
};

struct StatsContent {
    uint64_t lifetime_reads_in = 0, lifetime_reads_out = 0;
    uint64_t period_reads_in = 0, period_reads_out = 0;
    std::vector<ClientCounts> clients;
};

/// True for the 18 reply types that travel as a SimpleReplyData.
bool is_simple_reply_type(ipc_tools::MessageType type);

/// A SimpleReplyData reply; `text` is stored only when not empty.
std::string build_simple_reply(ipc_tools::MessageType type, uint32_t value,
                               const std::string& text);

/// Block `slice` of `read`: RETURN_FIRST_CALLED_BLOCK for block 0, RETURN_NEXT_CALLED_BLOCK
/// after. The first block carries the scaling, barcoding and alignment results; every block
/// carries the per-read scalars and its own share of the arrays.
std::string build_called_block(const CalledRead& read, const CalledBlockSlice& slice,
                               std::optional<Malformed> malformed = std::nullopt);

std::string build_lists(const ListsContent& content,
                        std::optional<Malformed> malformed = std::nullopt);

std::string build_stats(const StatsContent& content);

/// A MessageData whose content_type is `content_type` and whose content is absent.
std::string build_payload_missing(uint8_t content_type);

/// content_type 4 (ServerListsData) over a SimpleReplyData table.
std::string build_wrong_payload_table();

/// Applies the generic malformations (truncated, root_offset_out_of_range) to finished bytes.
std::string break_bytes(const std::string& bytes, Malformed kind);

/// Overwrites the identifier (bytes 4..7) of a finished buffer.
std::string with_identifier(std::string bytes, const char identifier[4]);

/// Rewrites the read_tag of a RETURN_*_CALLED_BLOCK buffer built with a non-zero tag
/// (the field must be stored); used to reuse pre-built replies. Returns false when absent.
bool patch_read_tag(std::string& bytes, uint32_t read_tag);

/// Where patch_read_tag writes the tag in `bytes`: the same buffer with another tag is a
/// copy with the tag written there. None when the field is absent.
std::optional<size_t> read_tag_offset(const std::string& bytes);

}  // namespace plinx_testing
