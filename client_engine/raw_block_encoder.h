#pragma once

#include "data_wrappers/read_holder.h"
#include "ipc/message.h"

#include <cstdint>
#include <string>
#include <vector>

namespace basecall_service {

/// Cuts a read into the raw block messages that pass it to the server: the way out, as
/// CalledBlockDecoder is the way back. Each block carries `block_size` model strides of
/// samples (the last one the rest) with the read's identity and scaling, and the
/// connection id of the moment. Stateless between reads; safe on any thread.
class RawBlockEncoder {
public:
    /// block_size: block length in model strides.
    explicit RawBlockEncoder(std::uint64_t block_size);

    /// The block messages of `read` (none for a duration of 0). Throws (nothing built) for
    /// missing or mistyped keys, a missing or non-INT16 raw signal, a duration beyond the
    /// samples present, and a model stride or block size of 0. Touches only the read it is
    /// given.
    std::vector<ipc_tools::Message> encode(const interfaces::ReadHolder& read,
                                           const std::string& connection_id) const;

private:
    std::uint64_t m_block_size;
};

}  // namespace basecall_service
