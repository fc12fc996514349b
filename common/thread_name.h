#pragma once

namespace wemb {
namespace util {

/// Names the calling thread for process and debugging tools. Only the first 15 characters
/// are kept (the kernel's limit). Returns pthread_setname_np's result (0 or an error number).
int set_thread_name(const char* name);

}  // namespace util
}  // namespace wemb
