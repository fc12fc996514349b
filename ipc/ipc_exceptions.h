#pragma once

#include <stdexcept>
#include <string>

// The transport's own failures. Each carries its message as what() and nothing else.

namespace ipc_tools {

// The server answered BAD_REQUEST.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reply is not a message of this protocol (too short, wrong identifier, fails
// verification, several parts, or not classifiable).
class BadReply : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No usable reply within the polls, or the server answered CLIENT_NOT_RECOGNISED (it has
// restarted and forgotten the connection).
class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A reply of a type the caller did not expect.
class InvalidResponse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The exchange was abandoned because the owner of the broker asked it to stop. The socket has
// been replaced, so the broker is usable again.
class Interrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ipc_tools
