#pragma once

#include <memory>
#include <mutex>

namespace common {

/// Holds the one process-wide instance of T, created on first use and destroyed at exit (or
/// when the library is unloaded). Obtaining the instance is safe from any thread; what the
/// instance itself allows concurrently is T's business.
///
/// A type whose instance must be shared with host programs is instantiated explicitly in
/// the library (with an `extern template` declaration next to T), so that the host and the
/// library use the same s_instance.
template <typename T>
class Singleton {
public:
    Singleton() = delete;

    /// The instance; created with T's default constructor on the first call. An existing
    /// instance is never replaced.
    static T& instance();

private:
    static std::unique_ptr<T> s_instance;
    static std::once_flag s_created;
};

template <typename T>
std::unique_ptr<T> Singleton<T>::s_instance;

template <typename T>
std::once_flag Singleton<T>::s_created;

template <typename T>
T& Singleton<T>::instance() {
    std::call_once(s_created, [] { s_instance.reset(new T()); });
    return *s_instance;
}

}  // namespace common
