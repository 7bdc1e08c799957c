#include "core/record/private_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv_record {

int MakePrivateDirectories(const std::string& aPath) {
    if (aPath.empty())
        return ENOENT;
    // Each level is opened relative to the one before it, refusing links, so
    // what is checked is what the next level is made in.
    int dir = ::open(aPath[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    size_t pos = 0;
    while (pos < aPath.size()) {
        const size_t slash = aPath.find('/', pos);
        const size_t end = slash == std::string::npos ? aPath.size() : slash;
        const std::string level = aPath.substr(pos, end - pos);
        pos = end + 1;
        if (level.empty() || level == ".")
            continue;
        if (::mkdirat(dir, level.c_str(), 0700) != 0 && errno != EEXIST) {
            const int err = errno;
            ::close(dir);
            return err;
        }
        const int next = ::openat(dir, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(dir);
        if (next < 0)
            return err;
        dir = next;
    }
    ::close(dir);
    return 0;
}

} // namespace qv_record
