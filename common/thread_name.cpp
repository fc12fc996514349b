/*
 * Copies at most 15 characters and a terminator, so a longer name is cut to the kernel's 16-byte
 * limit.
 */
#include "common/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace wemb {
namespace util {

int set_thread_name(const char* name) {
    char buffer[16];
    std::strncpy(buffer, name, sizeof(buffer) - 1);
    buffer[sizeof(buffer) - 1] = '\0';
    return pthread_setname_np(pthread_self(), buffer);
}

}  // namespace util
}  // namespace wemb
