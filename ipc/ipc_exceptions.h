#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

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

// The server address cannot name a server (a TCP port that is not a number from 1 to 65535,
// an endpoint with nothing after its transport): refused before any socket is opened, with a
// text that names the address as the caller gave it. A std::system_error carrying EINVAL, as
// ZeroMQ reports such an endpoint, so whoever handles messaging failures handles it too.
class InvalidAddress : public std::system_error {
public:
    explicit InvalidAddress(const std::string& what)
        : std::system_error(std::make_error_code(std::errc::invalid_argument), what) {}
};

}  // namespace ipc_tools
