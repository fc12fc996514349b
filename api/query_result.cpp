/*
 * Runs a server query and turns its failures into result codes. The std::exception handler comes
 * last so the four IPC exception types get their own codes; report takes them as std::exception,
 * so they derive from it.
 */
#include "api/query_result.h"

#include "ipc/ipc_exceptions.h"

#include <exception>

namespace plinx {

Result get_result(const std::function<Result()>& query,
                  const std::function<void(const std::string&)>& on_error) {
    // An empty on_error is allowed: the failure still becomes a code, with no text passed on.
    const auto report = [&on_error](const std::exception& e) {
        if (on_error) {
            on_error(e.what());
        }
    };
    try {
        return query();
    } catch (const ipc_tools::TimeoutError& e) {
        report(e);
        return Result::timed_out;
    } catch (const ipc_tools::BadRequest& e) {
        report(e);
        return Result::bad_request;
    } catch (const ipc_tools::BadReply& e) {
        report(e);
        return Result::bad_reply;
    } catch (const ipc_tools::InvalidResponse& e) {
        report(e);
        return Result::invalid_response;
    } catch (const std::exception& e) {
        report(e);
        return Result::failed;
    }
}

}  // namespace plinx
