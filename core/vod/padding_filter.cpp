/*
 * Parses a padding picture's "<length>,<md5>" signature and decides whether a frame is that
 * picture, first by its exact size and then by the MD5 of its NAL unit.
 */
#include "core/vod/padding_filter.h"

#include <cctype>
#include <strings.h>

#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"

int ParsePaddingVideoInfo(const std::string& text, DWORD& length, std::string& md5) {
    const size_t comma = text.find(',');
    if (text.empty() || comma == std::string::npos || comma + 1 >= text.size())
        return RV_ERROR_FAILURE;
    uint64_t value = 0;
    size_t i = 0;
    // Digits stop at the first non-digit before the comma, so "12x,ABC" gives 12, and "x,abc"
    // gives 0 and is refused. The check inside the loop refuses any length past 32 bits, such as
    // "99999999999".
    for (; i < comma && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > 0xFFFFFFFFu)
            return RV_ERROR_FAILURE;
    }
    if (value == 0)
        return RV_ERROR_FAILURE;
    length = static_cast<DWORD>(value);
    md5 = text.substr(comma + 1);
    return RV_OK;
}

bool MatchMd5(const BYTE* frame, DWORD frameLen, DWORD length, const std::string& md5) {
    // The bound on length keeps length + 4 from wrapping. The digest then skips the 4-byte length
    // field.
    if (!frame || md5.size() < 32 || length > 0xFFFFFFFFu - 4 || frameLen != length + 4)
        return false;
    std::string digest;
    CUtilAPI::HexMD5(frame + 4, length, digest);
    return digest.size() == 32 && strncasecmp(digest.c_str(), md5.c_str(), 32) == 0;
}
