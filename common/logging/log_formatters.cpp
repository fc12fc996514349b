#include "common/logging/log_formatters.h"

#include "common/logging/attribute_keywords.h"
#include "common/logging/pretty_function.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/support/date_time.hpp>

#include <array>
#include <utility>

namespace common {
namespace logging {

namespace {

namespace expr = boost::log::expressions;

// Layout key weights of the five flags.
constexpr unsigned TIMESTAMP = 16;
constexpr unsigned CHANNEL = 8;
constexpr unsigned SEVERITY = 4;
constexpr unsigned FUNCTION = 2;
constexpr unsigned THREAD_ID = 1;
constexpr unsigned LAYOUT_COUNT = 32;

// Ends in a blank, which separates the time stamp from the next part; a record without a
// time stamp gets neither.
constexpr const char* TIMESTAMP_FORMAT = "%Y-%m-%d %H:%M:%S.%f ";

// Read through the keyword, so a value of another type is left out like a missing one.
void format_severity(const boost::log::record_view& record,
                     boost::log::formatting_ostream& stream) {
    const auto severity = record[attributes::severity];
    if (severity) {
        stream << attributes::to_string(severity.get());
    }
}

// Each step appends one part to the expression when the key selects it; the resulting
// expression type, and so the layout, is fixed per key at compile time.
template <unsigned Key, typename Expr>
auto with_timestamp(Expr&& layout) {
    if constexpr ((Key & TIMESTAMP) != 0) {
        return std::forward<Expr>(layout)
               << expr::format_date_time<boost::posix_time::ptime>("TimeStamp", TIMESTAMP_FORMAT);
    } else {
        return std::forward<Expr>(layout);
    }
}

template <unsigned Key, typename Expr>
auto with_channel(Expr&& layout) {
    if constexpr ((Key & CHANNEL) != 0) {
        return std::forward<Expr>(layout) << "[plinx/" << attributes::log_channel << "] ";
    } else {
        return std::forward<Expr>(layout);
    }
}

template <unsigned Key, typename Expr>
auto with_severity(Expr&& layout) {
    if constexpr ((Key & SEVERITY) != 0) {
        return std::forward<Expr>(layout) << "{" << expr::wrap_formatter(&format_severity) << "} ";
    } else {
        return std::forward<Expr>(layout);
    }
}

template <unsigned Key, typename Expr>
auto with_function(Expr&& layout) {
    if constexpr ((Key & FUNCTION) != 0) {
        return std::forward<Expr>(layout) << expressions::pretty_function() << ": ";
    } else {
        return std::forward<Expr>(layout);
    }
}

template <unsigned Key, typename Expr>
auto with_thread_id(Expr&& layout) {
    if constexpr ((Key & THREAD_ID) != 0) {
        return std::forward<Expr>(layout) << "(thread: " << attributes::thread_id << ") ";
    } else {
        return std::forward<Expr>(layout);
    }
}

template <unsigned Key>
boost::log::formatter make_layout() {
    return with_thread_id<Key>(with_function<Key>(
               with_severity<Key>(with_channel<Key>(with_timestamp<Key>(expr::stream)))))
           << expr::message;
}

using LayoutMaker = boost::log::formatter (*)();

template <unsigned... Keys>
constexpr std::array<LayoutMaker, sizeof...(Keys)> layout_makers(
    std::integer_sequence<unsigned, Keys...>) {
    return {{&make_layout<Keys>...}};
}

constexpr auto LAYOUT_MAKERS = layout_makers(std::make_integer_sequence<unsigned, LAYOUT_COUNT>());

}  // namespace

boost::log::formatter CreateLogFormatters(const FormatterSettings& settings) {
    const unsigned key = (settings.timestamp ? TIMESTAMP : 0) + (settings.channel ? CHANNEL : 0) +
                         (settings.severity ? SEVERITY : 0) + (settings.function ? FUNCTION : 0) +
                         (settings.thread_id ? THREAD_ID : 0);
    return LAYOUT_MAKERS[key]();
}

}  // namespace logging
}  // namespace common
