#pragma once

#include "common/tracing/trace.h"
#include "common/tracing/trace_context.h"

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

namespace common {
namespace details {

// Stripped from demangled names so that domain names read the same on every platform.
constexpr char VS_CLASS_PREFIX[] = "class ";
constexpr char VS_STRUCT_PREFIX[] = "struct ";

}  // namespace details

namespace tracing {
namespace details {

/// Domain name of a type: its demangled name without "class "/"struct " prefixes (the
/// mangled name when it cannot be demangled).
std::string trace_domain_name(const std::type_info& type);

/// Context for a domain, decided by the trace configuration: the shared disabled context
/// unless a configured prefix enables the domain. Called once per domain.
std::shared_ptr<TraceContext> create_trace_context(std::string domain_name);

}  // namespace details

/// Trace domain of a service class: `class Foo : TraceDomain<Foo>` (non-public base), then
/// `auto trace = create_trace("method");` in Foo's methods. The domain resolves its context
/// once, at first use, and keeps it for the life of the process.
template <typename T>
class TraceDomain {
public:
    static std::shared_ptr<details::TraceContext> get_trace_context() {
        // Deliberately never destroyed: threads still tracing while the process exits must
        // find a live context. Initialisation is thread-safe; when it throws, the next call
        // tries again.
        static const std::shared_ptr<details::TraceContext>* const context =
            new std::shared_ptr<details::TraceContext>(
                details::create_trace_context(details::trace_domain_name(typeid(T))));
        return *context;
    }

    static Trace create_trace(std::string method) {
        return Trace(get_trace_context(), std::move(method), false);
    }

    /// One message line, no entry or exit line.
    static void write_trace(const std::string& key, const std::string& value) {
        get_trace_context()->write_message(key, value);
    }
};

/// The same operations for tag types (namespace-level functions, hot paths). Shares
/// TraceDomain<T>'s context.
template <typename T>
class TraceDomainHelper {
public:
    static std::shared_ptr<details::TraceContext> get_trace_context() {
        return TraceDomain<T>::get_trace_context();
    }

    static Trace create_trace(std::string method) {
        return TraceDomain<T>::create_trace(std::move(method));
    }

    /// The text is built only when the domain is enabled.
    static void write_trace(const std::string& key, std::function<std::string()> value) {
        get_trace_context()->write_message(key, std::move(value));
    }
};

}  // namespace tracing
}  // namespace common
