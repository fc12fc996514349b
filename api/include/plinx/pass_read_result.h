#pragma once

#include "plinx/visibility.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace plinx {

/// Outcome of PlinxClient::pass_read.
enum class PassReadResult : std::uint32_t {
    success = 0,              ///< accepted; the record's holder was emptied
    not_accepting_reads = 1,  ///< no engine, or it does not (or cannot) take reads
    queue_full = 2,           ///< no room in the input queue within the wait
    bad_read = 3,             ///< the read lacks data that passing needs (validate_read says what)
};

/// The enumerator's name; a value outside 0..3 throws std::runtime_error.
PLINX_EXPORT std::string to_string(PassReadResult result);
/// Writes to_string(result); an unrecognised value throws and writes nothing.
PLINX_EXPORT std::ostream& operator<<(std::ostream& stream, PassReadResult result);

}  // namespace plinx
