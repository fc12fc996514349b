#pragma once

#include "common/tracing/trace_context.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace common {
namespace tracing {

/// One scoped trace: writes an entry line when built and an exit line when its scope ends
/// (also while an exception unwinds). Belongs to the thread that created it; neither copied
/// nor moved, so exactly one exit line is written.
class Trace {
public:
    /// `timed` makes the exit line (and timed_message) carry the elapsed wall-clock time.
    Trace(std::shared_ptr<details::TraceContext> context, std::string name, bool timed);
    ~Trace();

    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    Trace(Trace&&) = delete;
    Trace& operator=(Trace&&) = delete;

    void message(const std::string& text);
    /// The text is built only when the domain is enabled.
    void message(std::function<std::string()> text);
    /// As message(text), with the time elapsed since construction when the trace is timed.
    void timed_message(const std::string& text);

private:
    std::shared_ptr<details::TraceContext> m_context;
    std::string m_name;
    bool m_timed;
    std::chrono::system_clock::time_point m_start;
};

}  // namespace tracing
}  // namespace common
