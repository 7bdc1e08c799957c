// MakePrivateDirectories: makes a local folder that a reader or a download
// writes into, with every missing level, the way the local cache folders are
// made: new levels private to the user (0700), and no symbolic link followed
// on the way (a link planted in the path cannot send the files elsewhere).
// Pure function; any thread.
#pragma once

#include <string>

namespace qv_record {

// 0 when aPath is a directory, made here or already there; otherwise the
// errno of the level that failed (ELOOP or ENOTDIR for a link or a file on
// the way), nothing made past that level.
int MakePrivateDirectories(const std::string& aPath);

} // namespace qv_record
