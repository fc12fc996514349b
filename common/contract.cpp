/*
 * Implements the precondition check: a false condition logs the message on the error channel and
 * throws std::logic_error.
 */
#include "common/contract.h"

#include "common/logger/logger.h"

#include <stdexcept>

namespace common {
namespace contract {

void expects(bool condition, std::string text) {
    if (condition) {
        return;
    }
    std::string message = "Contract violation.";
    // With empty text, the message is just "Contract violation.".
    if (!text.empty()) {
        message += ' ';
        message += text;
    }
    PLINX_LOG_ERROR << message;
    throw std::logic_error(message);
}

}  // namespace contract
}  // namespace common
