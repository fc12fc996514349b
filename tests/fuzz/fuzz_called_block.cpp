// Called block decoding over raw bytes: a header (flags and the read's sample count), then
// up to three replies, the first answering GET_FIRST_CALLED_BLOCK.

#include "tests/fuzz/called_read_pull.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plinx_fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t HEADER = 5;
    if (size < HEADER) {
        return 0;
    }
    plinx_fuzz::PullSettings settings;
    settings.disable_events = (data[0] & 1) != 0;
    settings.pull_state_data = (data[0] & 2) != 0;
    std::uint32_t samples = 0;
    std::memcpy(&samples, data + 1, sizeof(samples));
    settings.duration = 1 + samples % 2000000;  // up to a few minutes of signal
    plinx_fuzz::pull_called_read(plinx_fuzz::split_parts(data + HEADER, size - HEADER, 3),
                                 settings);
    return 0;
}
