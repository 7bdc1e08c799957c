/*
 * Coerces the value under a key of a parsed JSON dictionary into a record field of the overload's
 * type, returning whether the field was set. Every overload starts with find, so a non-object
 * dictionary, a missing key or a JSON null leaves the field untouched and gives false. The integer
 * overloads share number, which accepts integers, floats, booleans and text. The narrower integer
 * overloads and the optional-text overload wrap the wider ones.
 */
#include "kit/common/qv_dictionary.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// The pointer points into dict and stays valid only as long as dict does.
const nlohmann::json* find(const nlohmann::json& dict, const char* key) {
    if (!dict.is_object()) {
        return nullptr;
    }
    auto it = dict.find(key);
    if (it == dict.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

bool number(const nlohmann::json& v, long long& out) {
    if (v.is_number_integer() || v.is_number_unsigned()) {
        out = v.get<long long>();
        return true;
    }
    if (v.is_number_float()) {
        // A peer's number past the 64-bit range (or not a number at all)
        // would make the conversion undefined: saturate as strtoll does.
        const double d = v.get<double>();
        if (std::isnan(d)) {
            out = 0;
        } else if (d >= 9223372036854775808.0) {
            out = std::numeric_limits<long long>::max();
        } else if (d < -9223372036854775808.0) {
            out = std::numeric_limits<long long>::min();
        } else {
            out = static_cast<long long>(d);
        }
        return true;
    }
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1 : 0;
        return true;
    }
    if (v.is_string()) {
        // Nothing checks where the digits end: "42abc" gives 42, "abc" gives 0 and still returns
        // true, and text past the range saturates inside strtoll.
        out = strtoll(v.get_ref<const std::string&>().c_str(), nullptr, 10);
        return true;
    }
    return false;
}

} // namespace

bool QVTakeValue(const nlohmann::json& dict, const char* key, int64_t& field) {
    const nlohmann::json* v = find(dict, key);
    long long n = 0;
    if (!v || !number(*v, n)) {
        return false;
    }
    field = n;
    return true;
}

bool QVTakeValue(const nlohmann::json& dict, const char* key, int32_t& field) {
    int64_t n = 0;
    if (!QVTakeValue(dict, key, n)) {
        return false;
    }
    // A value outside 32 bits is cast down, not clamped; e.g. 4294967297 becomes 1.
    field = static_cast<int32_t>(n);
    return true;
}

bool QVTakeValue(const nlohmann::json& dict, const char* key, uint32_t& field) {
    int64_t n = 0;
    if (!QVTakeValue(dict, key, n)) {
        return false;
    }
    field = static_cast<uint32_t>(n);
    return true;
}

bool QVTakeValue(const nlohmann::json& dict, const char* key, bool& field) {
    const nlohmann::json* v = find(dict, key);
    if (!v) {
        return false;
    }
    if (v->is_string()) {
        // The platform's boolValue: a leading Y, T or non-zero digit.
        const std::string& s = v->get_ref<const std::string&>();
        // Leading spaces and tabs are skipped; "Yes" and " 7" give true, while "", "0" and "-1"
        // give false because only the first character counts.
        size_t i = s.find_first_not_of(" \t");
        char c = i == std::string::npos ? '\0' : s[i];
        field = c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
        return true;
    }
    long long n = 0;
    // Integers, floats and booleans reach this point; arrays and objects fail and leave the field
    // as it was.
    if (!number(*v, n)) {
        return false;
    }
    field = n != 0;
    return true;
}

bool QVTakeValue(const nlohmann::json& dict, const char* key, std::string& field) {
    const nlohmann::json* v = find(dict, key);
    if (!v) {
        return false;
    }
    if (v->is_string()) {
        field = v->get<std::string>();
    } else if (v->is_number_integer() || v->is_number_unsigned()) {
        // Integers keep their decimal form, e.g. 42 becomes "42"; floats use the JSON
        // serialisation instead, e.g. 42.5 becomes "42.5".
        field = std::to_string(v->get<long long>());
    } else if (v->is_number_float()) {
        field = v->dump();
    } else {
        return false;
    }
    return true;
}

bool QVTakeValue(const nlohmann::json& dict, const char* key, std::optional<std::string>& field) {
    std::string text;
    if (!QVTakeValue(dict, key, text)) {
        return false;
    }
    // The optional is set only on success, so an absent key keeps its previous state, including
    // nullopt.
    field = std::move(text);
    return true;
}

void QVPutValue(nlohmann::json& dict, const char* key, const std::optional<std::string>& value) {
    if (value) {
        dict[key] = *value;
    }
}
