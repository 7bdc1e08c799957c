/*
 * Measures how deeply brackets nest in one pass over the characters, skipping everything inside
 * string literals. It returns as soon as the depth passes the limit.
 */
#include "kit/common/text/qv_json_depth.h"

bool QVJsonNestedDeeperThan(const std::string& text, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}
