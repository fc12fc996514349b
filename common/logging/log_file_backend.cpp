#include "common/logging/log_file_backend.h"

#include "common/whole_line.h"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include <cerrno>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {
namespace logging {

namespace fs = boost::filesystem;

namespace {

boost::system::error_code last_error(int error) {
    return boost::system::error_code(error, boost::system::system_category());
}

std::string local_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    const auto length = std::strftime(text, sizeof(text), "%Y-%m-%d_%H-%M-%S", &local);
    return std::string(text, length);
}

}  // namespace

LogFileBackend::LogFileBackend(fs::path directory, std::string prefix, std::uint64_t rotation_size)
    : m_directory(std::move(directory)),
      m_prefix(std::move(prefix)),
      m_rotation_size(rotation_size) {}

LogFileBackend::~LogFileBackend() {
    close();
}

void LogFileBackend::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void LogFileBackend::open(std::uint64_t record_size) {
    if (!m_directory.empty()) {
        // The folder may have been removed since the configuration created it.
        boost::system::error_code error;
        fs::create_directories(m_directory, error);
        if (error) {
            throw fs::filesystem_error("Cannot create log directory", m_directory, error);
        }
    }
    const std::string stem = m_prefix + "_log-" + local_time_stamp();
    // Within one second the files follow each other: a record that would fit in a file left
    // behind earlier still goes to a later one, so that the names keep the records' order.
    for (unsigned counter = stem == m_stem ? m_counter + 1 : 0;; ++counter) {
        const auto name =
            m_directory /
            (counter == 0 ? stem + ".log" : stem + "_" + std::to_string(counter) + ".log");
        struct stat status {};
        if (::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
            static_cast<std::uint64_t>(status.st_size) + record_size > m_rotation_size) {
            continue;  // full: a rotation within this second, or another writer's file
        }
        // Appending: a file of this name that has room keeps what others wrote to it.
        m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            throw fs::filesystem_error("Cannot open log file", name, last_error(errno));
        }
        m_file = name;
        m_stem = stem;
        m_counter = counter;
        m_size = ::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode)
                     ? static_cast<std::uint64_t>(status.st_size)
                     : 0;
        return;
    }
}

void LogFileBackend::consume(const boost::log::record_view&, const string_type& formatted) {
    const std::uint64_t record_size = formatted.size() + 1;
    if (m_fd >= 0 && m_size > 0 && m_size + record_size > m_rotation_size) {
        close();
    }
    if (m_fd < 0) {
        open(record_size);
    }

    // One record, one write where the file system allows it; a record the disk could take
    // only part of leaves nothing behind, so what follows once there is room starts on a line
    // of its own.
    const int error = common::append_whole_line(m_fd, formatted);
    if (error != 0) {
        throw fs::filesystem_error("Cannot write log file", m_file, last_error(error));
    }
    m_size += record_size;
}

}  // namespace logging
}  // namespace common
