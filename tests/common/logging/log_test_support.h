#pragma once

// Test helpers of the log configuration suites: a temporary folder, and reading what the
// sinks wrote into it.

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace logging_test {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const boost::filesystem::path& path() const { return m_path; }

private:
    boost::filesystem::path m_path;
};

/// The regular files directly in dir whose names begin with prefix + "_log-", sorted by name.
std::vector<boost::filesystem::path> log_files(const boost::filesystem::path& dir,
                                               const std::string& prefix);

/// The lines of a file, without their line ends.
std::vector<std::string> read_lines(const boost::filesystem::path& file);

/// The lines of every log file of the prefix, in file-name order.
std::vector<std::string> all_lines(const boost::filesystem::path& dir, const std::string& prefix);

/// True when name is prefix + "_log-YYYY-MM-DD_HH-MM-SS.log".
bool is_log_file_name(const std::string& name, const std::string& prefix);

}  // namespace logging_test
