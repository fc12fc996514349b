#pragma once

// Shared pieces of the libFuzzer targets: a check that aborts (so that libFuzzer keeps the
// input), quiet logging, and the way a target turns bytes into received messages.

#include "ipc/message.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plinx_fuzz {

// An invariant of the code under test; a violation is a finding, reported like a crash.
[[noreturn]] void invariant_failed(const char* file, int line, const char* condition,
                                   const std::string& detail);

#define PLINX_FUZZ_CHECK(condition, detail)                                           \
    do {                                                                              \
        if (!(condition)) {                                                           \
            ::plinx_fuzz::invariant_failed(__FILE__, __LINE__, #condition, (detail)); \
        }                                                                             \
    } while (false)

// Called once from LLVMFuzzerInitialize: the library's log records would only slow the
// run down (the targets check what the records would say).
void quiet_logging();

// The message the client would make of these bytes received from a socket.
ipc_tools::Message receive(const std::uint8_t* data, std::size_t size);
ipc_tools::Message receive(const std::string& bytes);

// Several replies in one input: the parts between separators (at most `max_parts`, the
// rest stays in the last part). Seeds are written with join_parts.
extern const std::string PART_SEPARATOR;
std::vector<std::string> split_parts(const std::uint8_t* data, std::size_t size,
                                     std::size_t max_parts);
std::string join_parts(const std::vector<std::string>& parts);

}  // namespace plinx_fuzz
