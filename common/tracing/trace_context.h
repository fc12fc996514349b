#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace common {
namespace tracing {
namespace details {

/// Sink of one trace domain. Only ever held through std::shared_ptr made by make_shared, so
/// the destructor need not be virtual. A disabled context ignores everything; an enabled one
/// formats lines and hands them to the trace writers. Implementations are thread-safe.
class TraceContext {
public:
    virtual void write_entry(const std::string& method) = 0;
    virtual void write_exit(const std::string& method) = 0;
    virtual void write_exit(const std::string& method, std::chrono::nanoseconds elapsed) = 0;
    virtual void write_message(const std::string& key, const std::string& text) = 0;
    /// The text is built only if the context actually writes it.
    virtual void write_message(const std::string& key, std::function<std::string()> text) = 0;
    virtual void write_message(const std::string& key, const std::string& text,
                               std::chrono::nanoseconds elapsed) = 0;

protected:
    TraceContext() = default;
    ~TraceContext() = default;
    TraceContext(const TraceContext&) = default;
    TraceContext& operator=(const TraceContext&) = default;
};

}  // namespace details
}  // namespace tracing
}  // namespace common
