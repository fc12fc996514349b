// Barcode names from the server's name formats. Invariants: a format is either refused
// with std::invalid_argument or gives the text printf gives for it, never longer than the
// format plus one field of at most 99 characters (and the "a" of barcode 12a); dual names
// are built from the last two characters of each name, or refused with std::out_of_range.

#include "common/barcode_naming.h"
#include "tests/fuzz/fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <stdexcept>
#include <string>

namespace naming = common::barcode_naming;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plinx_fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int id =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 200) : in.ConsumeIntegral<int>();
    const bool uses_12a = in.ConsumeBool();
    const std::string inner = in.ConsumeRandomLengthString(8);
    const std::string format = in.ConsumeRemainingBytesAsString();

    std::string name;
    try {
        name = naming::generate_normalised_id(format, id, uses_12a);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    // Width and precision of at most 99, a sign and an alternate-form prefix at most.
    const std::size_t longest = format.size() + 99 + 2 + (uses_12a ? 1 : 0);
    PLINX_FUZZ_CHECK(name.size() <= longest, "a name of " + std::to_string(name.size()) +
                                                 " characters from a format of " +
                                                 std::to_string(format.size()));
    if (id == 12 && uses_12a) {
        PLINX_FUZZ_CHECK(!name.empty() && name.back() == 'a', "barcode 12a ends in a");
    }

    try {
        const std::string dual = naming::generate_dual_normalised_id(name, inner);
        PLINX_FUZZ_CHECK(name.size() >= 2 && inner.size() >= 2, "a dual name from short names");
        PLINX_FUZZ_CHECK(dual == "barcode_external" + name.substr(name.size() - 2) + "_internal" +
                                     inner.substr(inner.size() - 2),
                         "a dual name is built from both tails");
    } catch (const std::out_of_range&) {
        PLINX_FUZZ_CHECK(name.size() < 2 || inner.size() < 2, "refused a dual name of long names");
    }
    return 0;
}
