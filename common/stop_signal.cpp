#include "common/stop_signal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace common {
namespace synchronisation {

StopSignal::StopSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_fd < 0) {
        throw std::system_error(errno, std::system_category(), "eventfd");
    }
}

StopSignal::~StopSignal() {
    ::close(m_fd);
}

void StopSignal::raise() {
    if (m_raised.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    // The counter only has to become non-zero; a write can fail only when it would overflow,
    // which one write never does.
    const std::uint64_t one = 1;
    ssize_t written;
    do {
        written = ::write(m_fd, &one, sizeof(one));
    } while (written < 0 && errno == EINTR);
}

bool StopSignal::wait_for(std::chrono::milliseconds duration) const {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + duration;
    for (;;) {
        if (raised()) {
            return true;
        }
        // Rounded up: rounding down would end the wait up to a millisecond early, and a
        // caller that paces attempts by it would then start the next one too soon.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            return raised();
        }
        pollfd item{m_fd, POLLIN, 0};
        // A signal interrupts poll; the loop goes on with the time left.
        ::poll(&item, 1,
               static_cast<int>(
                   std::min<std::chrono::milliseconds::rep>(left.count(), 1000 * 60 * 60)));
    }
}

}  // namespace synchronisation
}  // namespace common
