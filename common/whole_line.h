#pragma once

#include <string>

namespace common {

/// Appends `text` and a line end to the file open for appending at `fd`, in one write where
/// the file system allows it (the rest of a short write follows). When a write fails (a full
/// disk, a file size limit), whatever part of this line went in is cut off again, so that
/// the file holds whole lines only and the next line appended does not continue a cut one.
/// Returns 0, or the error number of the failed write (EIO when it wrote nothing without one).
int append_whole_line(int fd, const std::string& text) noexcept;

}  // namespace common
