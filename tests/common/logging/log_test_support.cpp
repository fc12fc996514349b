/*
 * Supplies the helpers the log tests use to make a scratch folder and read back what the file
 * sinks wrote. TempDir creates a unique folder on construction and deletes it recursively on
 * destruction. log_files selects a prefix's files and sorts them, and all_lines joins read_lines
 * over that list.
 */
#include "log_test_support.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace logging_test {

namespace fs = boost::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "plinx_log_test_XXXXXX").string();
    // mkdtemp fills in the six trailing X characters in place, so the string's own buffer is
    // passed; on success pattern holds the created path.
    if (::mkdtemp(&pattern[0]) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    boost::system::error_code ignored;
    // The error-code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(m_path, ignored);
}

std::vector<fs::path> log_files(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) {
        return files;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        const auto name = entry.path().filename().string();
        // rfind at position 0 tests for a leading match; the "_log-" suffix keeps prefix run from
        // also matching run_verbose files.
        if (fs::is_regular_file(entry.path()) && name.rfind(prefix + "_log-", 0) == 0) {
            files.push_back(entry.path());
        }
    }
    // The stamp is zero-padded from year down to second, so name order is time order.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> read_lines(const fs::path& file) {
    std::ifstream in(file.string());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> all_lines(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> lines;
    for (const auto& file : log_files(dir, prefix)) {
        const auto more = read_lines(file);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines;
}

bool is_log_file_name(const std::string& name, const std::string& prefix) {
    const std::string suffix = "_log-";
    // A name shorter than prefix plus suffix compares unequal and is rejected.
    if (name.compare(0, prefix.size() + suffix.size(), prefix + suffix) != 0) {
        return false;
    }
    static const std::regex stamp(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)");
    return std::regex_match(name.substr(prefix.size() + suffix.size()), stamp);
}

}  // namespace logging_test
