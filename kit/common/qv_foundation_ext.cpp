/*
 * Computes MD5 hex digests with mbedtls and parses JSON text for QVJSONExt. Parsing checks nesting
 * depth first, then parses; it logs and returns null for missing text, text nested too deeply, a
 * parse error or a top-level scalar.
 */
#include "kit/common/qv_foundation_ext.h"
#include "kit/common/text/qv_json_depth.h"

#include <mbedtls/md5.h>

// Each of the 16 digest bytes becomes two characters, high nibble first: 0x9f gives "9f".
std::string qvMD5String(const std::vector<uint8_t>& data) {
    unsigned char digest[16];
    mbedtls_md5_ret(data.data(), data.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string qvMD5String(const std::string& data) {
    return qvMD5String(std::vector<uint8_t>(data.begin(), data.end()));
}

nlohmann::json QVJSONExt::dictionaryWithJsonString(const std::optional<std::string>& text) {
    if (!text) {
        return nullptr;
    }
    // Callers copy the value, and a copy recurses once per level.
    if (QVJsonNestedDeeperThan(*text)) {
        os::log("json解析失败：%s", "nested too deeply");
        return nullptr;
    }
    // The parser reports its reason only through an exception: caught here.
    try {
        nlohmann::json parsed = nlohmann::json::parse(*text);
        // Scalars such as "3" parse fine but are refused here.
        if (parsed.is_object() || parsed.is_array()) {
            return parsed;
        }
        os::log("json解析失败：%s", "the text is neither an object nor a list");
    } catch (const nlohmann::json::exception& e) {
        os::log("json解析失败：%s", e.what());
    }
    return nullptr;
}
