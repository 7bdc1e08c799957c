// The site login answer's handling on arbitrary JSON text: the result-code
// map, the join text built from the answer, and the roster user-data
// decoding, the log's clean-up of secrets, and the broadcast-init and
// foundation readings of the same text: no crash, codes stay in the
// documented set, and the broadcast-init reading (which cleans a text that
// does not parse and tries again) never yields a value nested past the bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kit/common/qv_foundation_ext.h"
#include "kit/common/records/qv_web_access.h"
#include "kit/common/text/qv_json_depth.h"
#include "kit/common/text/qv_secret_redaction.h"
#include "kit/live/qvp_broadcast_init_helper.h"
#include "kit/live/records/qvp_user_info.h"

namespace {

// How deep a value nests (1 for an empty list), walked without recursion.
size_t loginFuzzDepth(const nlohmann::json& root) {
    size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (value->is_structured()) {
            deepest = std::max(deepest, depth + 1);
            for (const auto& item : *value) {
                pending.emplace_back(&item, depth + 1);
            }
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static std::shared_ptr<QVWebAccess> access = QVWebAccess::create();
    // Answers reach the login through QVRequest, which refuses deeper ones.
    nlohmann::json answer = QVJsonNestedDeeperThan(text)
                                ? nlohmann::json(nlohmann::json::value_t::discarded)
                                : nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!answer.is_discarded()) {
        int result = 0;
        if (answer.is_object() && answer.contains("result") && answer["result"].is_number_integer()) {
            result = answer["result"].get<int>();
        }
        const unsigned long code = QVWebAccess::resultCode(result, answer);
        if (code > 18 || code == 0 || code == 1) {
            abort();
        }
        // As the login logs the answer.
        (void)QVRedactJsonSecrets(answer).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        access->setResponseDic(answer);
        const std::string joinText = access->getParamString();
        if (joinText.find("[IDC]\n") == std::string::npos) {
            abort();
        }
    }
    (void)QVRedactBodySecrets(text);
    auto user = QVPUserInfo::infoWithUsername("u", 1, 2, 3, text, std::nullopt);
    (void)QVPUserInfo::convertUserData(text);
    (void)user;
    // The same answer as the broadcast-init helper and the foundation read it.
    if (loginFuzzDepth(QVPBroadcastInitHelper::parseAnswer(text)) > kQVMaxJsonDepth) {
        abort();
    }
    (void)QVJSONExt::dictionaryWithJsonString(text);
    return 0;
}
