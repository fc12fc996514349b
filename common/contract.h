#pragma once

#include <string>

namespace common {
namespace contract {

/// Precondition check. When `condition` is false, logs "Contract violation." (followed by a
/// blank and `text` when the text is not empty) on the error channel and throws
/// std::logic_error with that message, whether or not logging is enabled.
void expects(bool condition, std::string text);

}  // namespace contract
}  // namespace common
