/*
 * Names PassReadResult values as text, for logs and for streams.
 */
#include "plinx/pass_read_result.h"

#include <stdexcept>

namespace plinx {

std::string to_string(PassReadResult result) {
    switch (result) {
        case PassReadResult::success:
            return "success";
        case PassReadResult::not_accepting_reads:
            return "not_accepting_reads";
        case PassReadResult::queue_full:
            return "queue_full";
        case PassReadResult::bad_read:
            return "bad_read";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer;
    // operator<< then passes the throw on and writes nothing.
    throw std::runtime_error("unrecognised PassReadResult");
}

std::ostream& operator<<(std::ostream& stream, PassReadResult result) {
    const std::string text = to_string(result);
    return stream << text;
}

}  // namespace plinx
