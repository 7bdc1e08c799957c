// Filling record fields from a parsed JSON dictionary by key, with the
// platform's key-value coercions: a number field takes a number or a number
// written as text; a text field takes text or a number's decimal text. A
// missing key, a null or a value of another kind leaves the field as it was.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

bool QVTakeValue(const nlohmann::json& dict, const char* key, int64_t& field);
bool QVTakeValue(const nlohmann::json& dict, const char* key, int32_t& field);
bool QVTakeValue(const nlohmann::json& dict, const char* key, uint32_t& field);
bool QVTakeValue(const nlohmann::json& dict, const char* key, bool& field);
bool QVTakeValue(const nlohmann::json& dict, const char* key, std::string& field);
bool QVTakeValue(const nlohmann::json& dict, const char* key, std::optional<std::string>& field);

// Sets dict[key] when the text is present (absent fields get no entry).
void QVPutValue(nlohmann::json& dict, const char* key, const std::optional<std::string>& value);
