/*
 * Makes and removes a player's private cache subdirectory. CreateLiveCacheDir makes the given path
 * and then a unique "player-XXXXXX" directory inside it with mkdtemp; RemoveLiveCacheDir deletes
 * such a directory with its contents and refuses empty text and the root.
 */
#include "core/live/common/live_cache_dir.h"

#include <stdlib.h>

#include <vector>

#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"
#include "core/live/common/create_director.h"

std::string CreateLiveCacheDir(const std::string& strBaseDir) {
    if (strBaseDir.empty())
        return std::string();
    std::string base = strBaseDir;
    // Without the slash, the pattern would name a sibling of the base directory, not a directory
    // inside it.
    if (base.back() != '/')
        base += '/';
    if (toCreateDirector(base.c_str()) != 0)
        return std::string();
    std::string pattern = base + "player-XXXXXX";
    // mkdtemp writes the generated name into the buffer it is given, so it needs a writable,
    // NUL-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        return std::string();
    return std::string(buf.data()) + "/";
}

int RemoveLiveCacheDir(const std::string& strDir) {
    std::string dir = strDir;
    // Trailing slashes are dropped while more than one character remains, so "/" and "///" both
    // end as "/" and are refused.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (dir.empty() || dir == "/")
        return RV_ERROR_INVALID_ARG;
    return CUtilAPI::RemoveAllFiles(dir, TRUE);
}
