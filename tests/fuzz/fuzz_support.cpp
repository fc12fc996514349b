/*
 * Helpers shared by the fuzz targets. A failed check prints the file, line, condition and detail
 * to stderr, then aborts so that libFuzzer keeps the input. quiet_logging turns off the Boost.Log
 * core. receive wraps raw bytes in a ZeroMQ message and builds a Message from it. split_parts cuts
 * one input into several replies at PART_SEPARATOR, and join_parts writes seeds back in that same
 * form.
 */
#include "tests/fuzz/fuzz_support.h"

#include <boost/log/core.hpp>
#include <zmq.hpp>

#include <cstdio>
#include <cstdlib>

namespace plinx_fuzz {

const std::string PART_SEPARATOR = "\xF0\x9F<next>";

void invariant_failed(const char* file, int line, const char* condition,
                      const std::string& detail) {
    std::fprintf(stderr, "\nINVARIANT VIOLATED at %s:%d: %s\n  %s\n", file, line, condition,
                 detail.c_str());
    // Flush so the report is written out before abort ends the process.
    std::fflush(stderr);
    std::abort();
}

void quiet_logging() {
    boost::log::core::get()->set_logging_enabled(false);
}

ipc_tools::Message receive(const std::uint8_t* data, std::size_t size) {
    zmq::message_t received(data, size);
    return ipc_tools::Message(received);
}

ipc_tools::Message receive(const std::string& bytes) {
    return receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::vector<std::string> split_parts(const std::uint8_t* data, std::size_t size,
                                     std::size_t max_parts) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::size_t begin = 0;
    // Stops one part short of max_parts so that the final push_back takes the whole unsplit rest.
    // With max_parts 3 and four separators, the result is the first two pieces and then everything
    // after the second separator. With max_parts 0 or 1, or with no separator at all, the result
    // is a single part holding the whole input. Empty input gives one empty part.
    while (parts.size() + 1 < max_parts) {
        const std::size_t end = text.find(PART_SEPARATOR, begin);
        if (end == std::string::npos) {
            break;
        }
        parts.push_back(text.substr(begin, end - begin));
        begin = end + PART_SEPARATOR.size();
    }
    parts.push_back(text.substr(begin));
    return parts;
}

std::string join_parts(const std::vector<std::string>& parts) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) {
            joined += PART_SEPARATOR;
        }
        joined += parts[i];
    }
    return joined;
}

}  // namespace plinx_fuzz
