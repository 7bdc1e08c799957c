/*
 * Builds and sends one reward order request, then starts payment for the order the service
 * returns. reward turns the amount, comment, channel type, expiry, extra text and the room
 * dictionary set through setParamDic into a newOrder query. It sends the query on the shared URL
 * session and passes the parsed answer to the completion. handleDic takes such an answer, looks up
 * the host's payment entry by name and hands the order to its default service.
 * rewardWithCompletion reuses the values stored by the setters, and every order reads the one
 * shared settings object at each call.
 */
#include "kit/addons/reward/qv_reward.h"

#include <cstdio>

#include "kit/addons/qv_payment_interface.h"
#include "kit/addons/qv_url_encoder_interface.h"
#include "kit/addons/reward/qv_reward_answer.h"
#include "os/class_registry.h"
#include "os/device.h"
#include "os/log.h"
#include "os/url_session.h"

namespace {

// The kit's query-value encoding, found by name (kit/common registers it);
// the same rule kept here for a host that loads the add-on without it.
std::optional<std::string> rewardURLEncode(const std::optional<std::string>& text) {
    // A registered encoder is used when there is one. The local loop runs only when the name is
    // not registered or its factory yields nothing.
    if (auto factory = os::ClassRegistry::shared().classNamed("QVURLEncode")) {
        if (auto encoder = std::static_pointer_cast<IQVURLEncoder>(factory())) {
            return encoder->URLEncode(text);
        }
    }
    if (!text) {
        return std::nullopt;
    }
    // Letters, digits, - . _ ~ and also / and ? are kept. Every other byte, each byte of a
    // multi-byte character included, becomes %XX in upper-case hex: a space gives %20 and "é"
    // gives %C3%A9.
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : *text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~' || c == '/' || c == '?') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::shared_ptr<QVReward> QVReward::create() {
    return std::shared_ptr<QVReward>(new QVReward());
}

QVRewardSettings& QVReward::settings() {
    // Allocated once and never freed, so it stays usable even during static destruction.
    static QVRewardSettings* s = new QVRewardSettings();
    return *s;
}

void QVReward::rewardWithCompletion(Completion completion) {
    reward(m_count, m_comment, m_type, m_expireTime, m_extra, std::move(completion));
}

std::string QVReward::orderURL(uint32_t count, const std::string& comment, int64_t type, uint64_t expireTime,
                               const std::optional<std::string>& extra) const {
    // A zero amount or a missing room dictionary yields the empty string, which reward treats as
    // nothing to send.
    if (count == 0 || !m_paramDic) {
        return {};
    }
    const nlohmann::json& room = *m_paramDic;
    const QVRewardSettings& s = settings();
    const int64_t siteId = rewardRoomInt64(room, "siteId");
    const int64_t userId = rewardRoomInt64(room, "userId");
    const int32_t serviceType = rewardRoomInt32(room, "servicetype");
    const std::optional<std::string> nickName = rewardURLEncode(rewardRoomText(room, "nickName"));
    // A room without the address key gives a relative URL that starts with "/newOrder".
    const std::string address = rewardRoomText(room, s.rewardAddressKey.c_str()).value_or("");
    const std::string alb = rewardNormaliseAlb(rewardRoomText(room, "ablServer").value_or(""));
    // A missing nickname or webcast id is sent as the literal text "(null)".
    const std::string webcastId = rewardRoomText(room, "webcastId").value_or("(null)");
    const std::string encodedComment = rewardURLEncode(comment).value_or("");
    const std::string desc = rewardURLEncode(extra.value_or("")).value_or("");
    // Type 0 picks the first channel, and any other value picks the second.
    const std::string channel = type == 0 ? s.firstChannel : s.secondChannel;
    // The amount is sent in hundredths as given, e.g. 666 for 6.66. The comment, the nickname and
    // desc are encoded; the numeric fields and webcastId are not.
    return address + "/newOrder?siteid=" + std::to_string(siteId) + "&confid=" + webcastId +
           "&servicetype=" + std::to_string(serviceType) + "&alb=" + alb +
           "&userid=" + std::to_string(userId) + "&username=" + nickName.value_or("(null)") +
           "&comment=" + encodedComment + "&" + s.payChannelKey + "=" + channel +
           "&agenttype=appsdk&amount=" + std::to_string(static_cast<int32_t>(count)) +
           "&expire=" + std::to_string(expireTime) + "&desc=" + desc;
}

void QVReward::reward(uint32_t count, const std::string& comment, int64_t type, uint64_t expireTime,
                      const std::optional<std::string>& extra, Completion completion) {
    const std::string url = orderURL(count, comment, type, expireTime, extra);
    if (url.empty()) {
        return; // amount 0, or no room yet: nothing is sent and nobody hears
    }
    os::log("strUrl:%s ", url.c_str());
    os::URLRequest request;
    request.url = url;
    // The time-out is read from the settings at each call, so a change by the host applies to the
    // next request.
    request.timeoutInterval = settings().timeoutInterval;
    request.setValue("QuorvaneSDK/3.7.5  (" + os::Device::systemName() + "; " + os::Device::systemVersion() +
                         ")",
                     "User-Agent");
    // The task holds this order until its answer has been handled.
    auto self = shared_from_this();
    auto task = os::URLSession::shared()->dataTask(
        std::move(request),
        [self, completion = std::move(completion)](std::vector<uint8_t> data, std::optional<os::URLResponse>,
                                                   std::optional<os::URLError>) {
            // Any outcome that leaves no body, a failed request included, reaches the completion
            // as no answer.
            if (data.empty()) {
                if (completion) {
                    completion(std::nullopt);
                }
                return;
            }
            const std::string body(data.begin(), data.end());
            std::optional<nlohmann::json> answer = rewardParseAnswer(body);
            // The body, not a re-written answer: the writer recurses, and a
            // peer's answer may nest deeper than the stack.
            os::log("strResult:%s", body.c_str());
            if (completion) {
                completion(answer);
            }
        });
    // Nothing is sent until resume.
    task->resume();
}

bool QVReward::handleDic(const nlohmann::json& answer) {
    nlohmann::json orderInfo;
    // Each level is checked before it is indexed, since operator[] on a const json with a missing
    // key is not defined.
    if (answer.is_object() && answer.contains("response") && answer["response"].is_object() &&
        answer["response"].contains("orderinfo")) {
        orderInfo = answer["response"]["orderinfo"];
    }
    os::log("orderinfo: %s", orderInfo.is_string() ? orderInfo.get_ref<const std::string&>().c_str()
                             : orderInfo.is_null() ? "(null)"
                                                   : "(not a text)");
    // The entry class is looked up by the name in the settings at each call. The object it makes
    // must implement the payment entry interface, and its default service must implement the
    // payment service interface.
    auto factory = os::ClassRegistry::shared().classNamed(settings().paymentEntryClass);
    auto object = factory ? std::static_pointer_cast<IQVPaymentObject>(factory()) : nullptr;
    auto entry = std::dynamic_pointer_cast<IQVPaymentEntry>(object);
    if (!entry) {
        // No payment service (or one without its entry): no payment started.
        return false;
    }
    auto service = std::dynamic_pointer_cast<IQVPaymentService>(entry->defaultService());
    if (!service) {
        return false;
    }
    // The order is passed on even when it is null, e.g. for an answer without response.orderinfo.
    service->payOrder(orderInfo, "quessaApp", [](const nlohmann::json& result) {
        os::log("reslut = %s", result.dump().c_str());
        std::string status;
        if (result.is_object() && result.contains("resultStatus") && result["resultStatus"].is_string()) {
            status = result["resultStatus"].get<std::string>();
        }
        // Only this one status raises the alert; every other result is only logged.
        if (status == "6002") {
            const QVRewardSettings& s = settings();
            if (s.presentAlert) {
                s.presentAlert("数据提交失败，请重试", "我知道了");
            } else {
                os::log("[QVReward] %s", "数据提交失败，请重试");
            }
        }
    });
    // True means the order was handed to the service, not that payment succeeded; the outcome
    // comes later in the callback above.
    return true;
}

namespace {
// Registers the class when the plug-in is loaded.
const os::ClassRegistration g_rewardRegistration("QVReward", [] {
    // The void pointer holds the IQVReward part, so code that creates this class by name must cast
    // it back to IQVReward, not to QVReward.
    return std::static_pointer_cast<void>(std::shared_ptr<IQVReward>(QVReward::create()));
});
} // namespace
