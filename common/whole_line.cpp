#include "common/whole_line.h"

#include <cerrno>
#include <cstddef>

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace common {

int append_whole_line(int fd, const std::string& text) noexcept {
    const std::size_t size = text.size() + 1;
    char line_end = '\n';
    std::size_t done = 0;
    while (done < size) {
        iovec parts[2];
        int count = 0;
        if (done < text.size()) {
            parts[count++] = {const_cast<char*>(text.data()) + done, text.size() - done};
        }
        parts[count++] = {&line_end, 1};
        const ssize_t written = ::writev(fd, parts, count);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        const int error = written < 0 ? errno : EIO;
        if (done > 0) {
            // Appending leaves the offset at the end, just behind what went in of this line.
            const off_t end = ::lseek(fd, 0, SEEK_CUR);
            if (end >= static_cast<off_t>(done) && ::ftruncate(fd, end - done) != 0) {
                // Nothing more can be done about it; the write failure is what the caller reports.
            }
        }
        return error;
    }
    return 0;
}

}  // namespace common
