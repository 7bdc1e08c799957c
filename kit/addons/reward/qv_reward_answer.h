// Pure helpers of the reward order request: reading the room dictionary with
// the platform's key-value coercions (the same as kit/common's QVTakeValue,
// which the add-on may not link), normalising the load-balancer address and
// parsing the order answer. Stateless; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// A number, a number written as text, or a boolean; 0 when absent or of
// another kind.
int64_t rewardRoomInt64(const nlohmann::json& dict, const char* key);
int32_t rewardRoomInt32(const nlohmann::json& dict, const char* key);
// A text, or a number's decimal text; none when absent or of another kind.
std::optional<std::string> rewardRoomText(const nlohmann::json& dict, const char* key);

// The "alb" value from the room's "ablServer": an address beginning with
// "http:" stays as it is; another scheme gives "http://host" (the port
// dropped); no scheme gives "http://host[:port]". The host is never changed.
std::string rewardNormaliseAlb(const std::string& address);

// The order answer: a JSON object or list, with carriage returns, line feeds,
// tabs and vertical tabs removed from its string values. A body that does
// not parse as it is loses its escaped and raw line breaks and tabs and is
// tried once more. None when it still does not parse, and (logged) when the
// value read nests deeper than 256 levels.
std::optional<nlohmann::json> rewardParseAnswer(const std::string& body);
