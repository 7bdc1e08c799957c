// Small Foundation extensions of the kit: the MD5 hex digest of bytes, the
// record-to-dictionary and JSON conversions, and guarded element access that
// logs and answers "nothing" instead of failing on an out-of-range index.
// Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "os/log.h"

// 32 lower-case hexadecimal characters of the MD5 digest (RFC 1321).
std::string qvMD5String(const std::vector<uint8_t>& data);
std::string qvMD5String(const std::string& data);

namespace QVJSONExt {

// The dictionary of a record's own fields (a record offers toDictionary()).
template <class Record> nlohmann::json getDictionaryFromObject_Ext(const Record& record) {
    return record.toDictionary();
}
// Values are already plain JSON: returned unchanged.
inline nlohmann::json getObjectInternal_Ext(const nlohmann::json& value) {
    return value;
}
// The JSON text of a record's dictionary; indent < 0 writes it compact.
template <class Record> std::string getJSON_Ext(const Record& record, int indent = -1) {
    return getDictionaryFromObject_Ext(record).dump(indent, ' ', false,
                                                    nlohmann::json::error_handler_t::replace);
}
// Parses an object or a list; logs the failure and answers null otherwise.
nlohmann::json dictionaryWithJsonString(const std::optional<std::string>& text);

} // namespace QVJSONExt

// The element at index, or nothing (with a log line) past the end.
template <class T> const T* qvSafeObjectAtIndex(const std::vector<T>& array, size_t index) {
    if (index >= array.size()) {
        os::log("[NSArray] NSArray invalid index:[%zu]", index);
        return nullptr;
    }
    return &array[index];
}

// The sub-array of [location, location + length), cut at the end; nothing
// when location is past the end (an empty range at the end is empty).
template <class T>
std::optional<std::vector<T>> qvSafeSubarray(const std::vector<T>& array, size_t location, size_t length) {
    if (location > array.size() || (location == array.size() && length > 0)) {
        return std::nullopt;
    }
    size_t end = length > array.size() - location ? array.size() : location + length;
    return std::vector<T>(array.begin() + static_cast<std::ptrdiff_t>(location),
                          array.begin() + static_cast<std::ptrdiff_t>(end));
}

// An array of the entries that are present, each missing one logged with its index.
template <class T> std::vector<T> qvArrayWithObjects(const std::vector<std::optional<T>>& entries) {
    std::vector<T> out;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i]) {
            out.push_back(*entries[i]);
        } else {
            os::log("[NSArray] NSArray invalid args hookArrayWithObjects:[(null)] atIndex:[%zu]", i);
        }
    }
    return out;
}
