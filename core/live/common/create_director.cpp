/*
 * Creates a directory path one level at a time: first each prefix that ends before a '/', then the
 * whole path.
 */
#include "core/live/common/create_director.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

bool MakeLevel(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    std::perror("mkdir failed");
    return false;
}

} // namespace

int toCreateDirector(const char* path) {
    std::string dir = path ? path : "";
    // One trailing slash is dropped, so "a/b/" ends by making "a/b". An empty or null path makes
    // mkdir("") fail, and the result is -1.
    if (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    // A leading '/' is the root, never a separator between two levels.
    for (size_t i = 1; i < dir.size(); ++i) {
        if (dir[i] == '/' && !MakeLevel(dir.substr(0, i)))
            return -1;
    }
    return MakeLevel(dir) ? 0 : -1;
}
