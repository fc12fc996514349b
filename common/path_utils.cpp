/*
 * make_canonical_path resolves relative paths through the file system, while relativePath compares
 * two paths element by element without touching the disk.
 */
#include "common/path_utils.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include <stdexcept>

namespace common {

std::string make_canonical_path(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    // Absolute is "begins with /": Boost reads "//name" as a network root name without a root
    // directory, but on Linux it is the absolute path "/name".
    if (path.front() == '/') {
        return path;
    }
    const boost::filesystem::path given(path);
    boost::system::error_code error;
    // The error-code overload reports failure through error, so it can be rethrown as
    // std::runtime_error naming the path.
    const auto canonical =
        boost::filesystem::canonical(given, boost::filesystem::current_path(), error);
    if (error) {
        throw std::runtime_error("Error while converting relative path " + path +
                                 " to file: " + error.message());
    }
    return canonical.string();
}

// Example: target "/a/b/c" and base "/a/x/" share "/" and "a"; the base's leftover "x" gives "..",
// then the target's "b" and "c" follow, so the result is "../b/c".
std::string relativePath(const std::string& target, const std::string& base) {
    std::string stripped_base = base;
    // Otherwise a trailing separator would count as an element of its own and add one more "..".
    while (!stripped_base.empty() &&
           (stripped_base.back() == '/' || stripped_base.back() == '\\')) {
        stripped_base.pop_back();
    }
    const boost::filesystem::path target_path(target);
    const boost::filesystem::path base_path(stripped_base);
    auto target_it = target_path.begin();
    auto base_it = base_path.begin();
    while (target_it != target_path.end() && base_it != base_path.end() && *target_it == *base_it) {
        ++target_it;
        ++base_it;
    }
    boost::filesystem::path result;
    for (; base_it != base_path.end(); ++base_it) {
        result /= "..";
    }
    for (; target_it != target_path.end(); ++target_it) {
        result /= *target_it;
    }
    return result.string();
}

}  // namespace common
