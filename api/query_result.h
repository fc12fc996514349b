#pragma once

// Running a server query and turning its failures into result codes. Internal.

#include "plinx/result.h"

#include <functional>
#include <string>

namespace plinx {

/// Runs the query and returns its result. A failure becomes a code, after on_error was
/// given the exception's text: ipc_tools::TimeoutError timed_out, BadRequest bad_request,
/// BadReply bad_reply, InvalidResponse invalid_response, any other std::exception failed.
/// Anything not derived from std::exception passes to the caller.
Result get_result(const std::function<Result()>& query,
                  const std::function<void(const std::string&)>& on_error);

}  // namespace plinx
