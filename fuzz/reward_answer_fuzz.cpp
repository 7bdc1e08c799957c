// The reward order answer's clean-up and parse, and the load-balancer
// address normalisation, on arbitrary text: no crash, and a parsed answer
// is an object or a list whose texts hold no line breaks or tabs, nested no
// deeper than 256 levels (the clean-up can free brackets held in a string).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kit/addons/reward/qv_reward_answer.h"

namespace {

bool rewardFuzzClean(const nlohmann::json& root) {
    std::vector<std::pair<const nlohmann::json*, size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (value->is_string() &&
            value->get_ref<const std::string&>().find_first_of("\r\n\t\v") != std::string::npos) {
            return false;
        }
        if (value->is_structured()) {
            if (depth > 256) {
                return false;
            }
            for (const auto& item : *value) {
                pending.emplace_back(&item, depth + 1);
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<nlohmann::json> answer = rewardParseAnswer(text);
    if (answer && (!answer->is_structured() || !rewardFuzzClean(*answer))) {
        abort();
    }
    const std::string alb = rewardNormaliseAlb(text);
    if (!text.empty() && alb.rfind("http:", 0) != 0) {
        abort();
    }
    return 0;
}
