#pragma once

// Test helpers of the tracing suites: a custom trace writer that keeps its lines, and a
// temporary folder.

#include "common/tracing/trace_writer.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

constexpr std::chrono::seconds TRACE_FLUSH_LIMIT(10);

inline void flush_traces() {
    ASSERT_TRUE(common::tracing::details::flush_trace_writers(TRACE_FLUSH_LIMIT));
}

/// A custom writer that keeps its lines; lines() first waits for the posted lines.
class TraceCollector {
public:
    std::function<void(const std::string&)> writer() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        };
    }
    std::vector<std::string> lines() {
        flush_traces();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class TempFolder {
public:
    TempFolder()
        : m_path(boost::filesystem::temp_directory_path() /
                 boost::filesystem::unique_path("plinx-trace-%%%%-%%%%-%%%%")) {
        boost::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const boost::filesystem::path& path() const { return m_path; }

    /// Names of the files in the folder, sorted.
    std::vector<std::string> file_names() const {
        std::vector<std::string> names;
        for (const auto& entry : boost::filesystem::directory_iterator(m_path)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string read(const std::string& name) const {
        std::ifstream in((m_path / name).string(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    boost::filesystem::path m_path;
};

}  // namespace test_support
