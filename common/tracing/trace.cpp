/*
 * A Trace forwards its entry, exit and messages to a shared TraceContext under its name, timing
 * from construction when asked; the context decides whether and where lines go.
 */
#include "common/tracing/trace.h"

#include <utility>

namespace common {
namespace tracing {

// The start time is read only when timed, so untimed traces skip the clock.
Trace::Trace(std::shared_ptr<details::TraceContext> context, std::string name, bool timed)
    : m_context(std::move(context)),
      m_name(std::move(name)),
      m_timed(timed),
      m_start(timed ? std::chrono::system_clock::now() : std::chrono::system_clock::time_point{}) {
    // If this call throws, the object is never constructed, so no exit line follows.
    m_context->write_entry(m_name);
}

Trace::~Trace() {
    try {
        if (m_timed) {
            m_context->write_exit(m_name, std::chrono::system_clock::now() - m_start);
        } else {
            m_context->write_exit(m_name);
        }
    } catch (...) {
        // A trace must never turn a scope exit into a termination.
    }
}

void Trace::message(const std::string& text) {
    m_context->write_message(m_name, text);
}

void Trace::message(std::function<std::string()> text) {
    m_context->write_message(m_name, std::move(text));
}

void Trace::timed_message(const std::string& text) {
    if (m_timed) {
        m_context->write_message(m_name, text, std::chrono::system_clock::now() - m_start);
    } else {
        m_context->write_message(m_name, text);
    }
}

}  // namespace tracing
}  // namespace common
