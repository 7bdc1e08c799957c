/*
 * Asks the site's word-filter service for a filtered copy of chat text. The site id, webcast id
 * and service address come from user defaults. Each branch shown ends in a single call to the
 * callback: the empty text, or the text unchanged, when a value is missing or the request fails,
 * and otherwise the service's "text" field.
 */
#include "kit/common/text/qv_sensitive_word.h"

#include "kit/common/qv_param_keys.h"
#include "kit/common/records/qv_request.h"
#include "kit/common/text/qv_url_encode.h"
#include "os/log.h"
#include "os/user_defaults.h"

void QVSensitiveWord::textFilter(const std::string& text, std::function<void(const std::string&)> block) {
    // The wrapper lets callers pass an empty std::function without every branch testing it.
    auto answer = [block](const std::string& shown) {
        if (block) {
            block(shown);
        }
    };
    if (text.empty()) {
        answer("");
        return;
    }
    os::UserDefaults& defaults = os::UserDefaults::standard();
    std::optional<std::string> siteId = defaults.stringForKey(QVParamSiteID);
    std::optional<std::string> webcastId = defaults.stringForKey(QVParamWebcastID);
    if (!siteId || siteId->empty()) {
        os::log("siteId nil");
        answer(text);
        return;
    }
    std::optional<std::string> base = defaults.stringForKey(QVParamWordsFilterSvrLoc);
    if (!base || base->empty()) {
        os::log("wordFilterUrl nil");
        answer(text);
        return;
    }
    // Every form value is encoded, so ids cannot add or change fields.
    std::string body = "siteid=" + URLEncode(*siteId) + "&text=" + URLEncode(text) +
                       "&confid=" + URLEncode(webcastId.value_or(""));
    os::log("mParam:%s", body.c_str());
    QVRequest::classHTTPMethod(
        "POST", *base + "/wordfilter/query", body, {},
        [answer, text](const nlohmann::json& response) {
            os::log("responseObject: %s",
                    response.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
            if (response.is_object()) {
                auto it = response.find("text");
                // A missing, non-string or empty "text" falls back to the original text.
                if (it != response.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
                    answer(it->get<std::string>());
                    return;
                }
            }
            answer(text);
        },
        [answer, text](const std::optional<os::URLError>&) { answer(text); });
}
