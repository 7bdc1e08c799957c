#include "kit/addons/reward/qv_reward_answer.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "os/log.h"

namespace {

const nlohmann::json* rewardFind(const nlohmann::json& dict, const char* key) {
    if (!dict.is_object()) {
        return nullptr;
    }
    auto it = dict.find(key);
    return it == dict.end() || it->is_null() ? nullptr : &*it;
}

void rewardRemoveAll(std::string& text, const std::string& what) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
}

// Removes CR, LF, HT and VT from every string value, keys left alone. With
// a stack of its own: a peer's answer may nest deeper than the call stack.
void rewardStripControls(nlohmann::json& root) {
    std::vector<nlohmann::json*> pending{&root};
    while (!pending.empty()) {
        nlohmann::json* value = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            std::string& s = value->get_ref<std::string&>();
            std::erase_if(s, [](char c) { return c == '\r' || c == '\n' || c == '\t' || c == '\v'; });
        } else if (value->is_structured()) {
            for (auto& item : *value) {
                pending.push_back(&item);
            }
        }
    }
}

// As deep as the kit's other readers of service answers let an answer be.
constexpr size_t kRewardMaxDepth = 256;

// True when the value's lists and objects nest deeper than kRewardMaxDepth;
// walked with a stack of its own.
bool rewardNestedTooDeep(const nlohmann::json& root) {
    std::vector<std::pair<const nlohmann::json*, size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) {
            continue;
        }
        if (depth > kRewardMaxDepth) {
            return true;
        }
        for (const auto& item : *value) {
            pending.emplace_back(&item, depth + 1);
        }
    }
    return false;
}

std::optional<nlohmann::json> rewardParseContainer(const std::string& text, bool& tooDeep) {
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    // The platform's JSON reader, with default options, takes only an object
    // or a list at the top.
    if (parsed.is_discarded() || !parsed.is_structured()) {
        return std::nullopt;
    }
    // The answer goes to the host, whose copies recurse once per level. The
    // value is measured, not the body: the clean-up below can turn a quote
    // into an escape, and brackets that were inside a string then nest.
    if (rewardNestedTooDeep(parsed)) {
        tooDeep = true;
        return std::nullopt;
    }
    return parsed;
}

} // namespace

int64_t rewardRoomInt64(const nlohmann::json& dict, const char* key) {
    const nlohmann::json* v = rewardFind(dict, key);
    if (!v) {
        return 0;
    }
    if (v->is_number_integer() || v->is_number_unsigned()) {
        return v->get<long long>();
    }
    if (v->is_number_float()) {
        return static_cast<long long>(v->get<double>());
    }
    if (v->is_boolean()) {
        return v->get<bool>() ? 1 : 0;
    }
    if (v->is_string()) {
        return strtoll(v->get_ref<const std::string&>().c_str(), nullptr, 10);
    }
    return 0;
}

int32_t rewardRoomInt32(const nlohmann::json& dict, const char* key) {
    return static_cast<int32_t>(rewardRoomInt64(dict, key));
}

std::optional<std::string> rewardRoomText(const nlohmann::json& dict, const char* key) {
    const nlohmann::json* v = rewardFind(dict, key);
    if (!v) {
        return std::nullopt;
    }
    if (v->is_string()) {
        return v->get<std::string>();
    }
    if (v->is_number_integer() || v->is_number_unsigned()) {
        return std::to_string(v->get<long long>());
    }
    if (v->is_number_float()) {
        return v->dump();
    }
    return std::nullopt;
}

std::string rewardNormaliseAlb(const std::string& address) {
    if (address.rfind("http:", 0) == 0 || address.empty()) {
        return address;
    }
    const size_t schemeEnd = address.find("://");
    if (schemeEnd != std::string::npos && schemeEnd > 0) {
        // Another scheme: http and the host alone.
        const std::string rest = address.substr(schemeEnd + 3);
        const size_t hostEnd = rest.find_first_of(":/?#");
        return "http://" + rest.substr(0, hostEnd);
    }
    // No scheme: the host (and port) as given, under http.
    return "http://" + address;
}

std::optional<nlohmann::json> rewardParseAnswer(const std::string& body) {
    bool tooDeep = false;
    std::optional<nlohmann::json> parsed = rewardParseContainer(body, tooDeep);
    if (!parsed && !tooDeep) {
        // Answers of old services carried raw line breaks inside strings and
        // the non-JSON escape "\v": clean those up and try once more.
        std::string text = body;
        for (const char* what : {"\\r\\n", "\\n", "\\t", "\\v", "\r\n", "\n", "\t", "\v"}) {
            rewardRemoveAll(text, what);
        }
        parsed = rewardParseContainer(text, tooDeep);
    }
    if (tooDeep) {
        os::log("[QVReward] answer nested deeper than %zu levels, refused", kRewardMaxDepth);
    }
    if (parsed) {
        rewardStripControls(*parsed);
    }
    return parsed;
}
