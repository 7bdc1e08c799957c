// SafeJoinPath: the one way a local path is built from a file name that came
// over the network (index entries, playlist segments, page images). The name
// must stay below the root: a ".." component, a leading "/", NUL and control
// characters are refused, so a recording can never write outside its folder.
// Pure function; any thread.
#pragma once

#include <string>

namespace qv_record {

// aRoot followed by aName (a "/" put between them when aRoot lacks one).
// 0, or RV_ERROR_INVALID_ARG with aPath untouched for an empty or escaping name.
int SafeJoinPath(const std::string& aRoot, const std::string& aName, std::string& aPath);

} // namespace qv_record
