#include "core/record/safe_join_path.h"

#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"

namespace qv_record {

int SafeJoinPath(const std::string& aRoot, const std::string& aName, std::string& aPath) {
    if (aName.empty() || aName[0] == '/')
        return RV_ERROR_INVALID_ARG;
    for (unsigned char c : aName) {
        if (c < 0x20 || c == 0x7F)
            return RV_ERROR_INVALID_ARG;
    }
    size_t start = 0;
    while (start <= aName.size()) {
        size_t end = aName.find('/', start);
        if (end == std::string::npos)
            end = aName.size();
        // Subfolders are allowed: an empty or "." step stays where it is,
        // every other step must be one plain name.
        const std::string step = aName.substr(start, end - start);
        if (!step.empty() && step != "." && !CUtilAPI::IsPlainPathComponent(step))
            return RV_ERROR_INVALID_ARG;
        start = end + 1;
    }
    aPath = aRoot;
    if (!aPath.empty() && aPath.back() != '/')
        aPath += '/';
    aPath += aName;
    return RV_OK;
}

} // namespace qv_record
