/*
 * Drives the site web-API logins that yield a session's parameters. startFetching or one of the
 * three fetch methods builds a percent-encoded form, and send posts it either on an asynchronous
 * session or by a blocking wait on the m_worker queue; every answer returns on the main queue.
 * There parseAnswer reads the text, a result of 1 goes to loginSucceeded, which writes
 * user-defaults keys and calls completionHandler, and anything else goes through fail to
 * errorHander. A shared_ptr to the helper rides in each pending callback, so the object outlives
 * its requests.
 */
#include "kit/live/qvp_broadcast_init_helper.h"

#include <condition_variable>
#include <mutex>

#include "kit/common/qv_dictionary.h"
#include "kit/common/qvp_log.h"
#include "kit/common/records/qv_connect_info.h"
#include "kit/common/text/qv_json_depth.h"
#include "kit/common/text/qv_secret_redaction.h"
#include "kit/common/text/qv_url_encode.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "kit/live/records/qvp_user_info.h"
#include "os/device.h"
#include "os/log.h"
#include "os/paths.h"
#include "os/user_defaults.h"

namespace {

// Seconds; used for both the request's and the session's time-out.
constexpr double kBroadcastTimeout = 10;

std::string broadcastText(const std::vector<uint8_t>& body) {
    return std::string(body.begin(), body.end());
}

// result starts at 0, so when QVTakeValue leaves it unset the answer reads as 0, which maps to
// code 8 or 2 downstream.
int broadcastResult(const nlohmann::json& answer) {
    int32_t result = 0;
    QVTakeValue(answer, "result", result);
    return result;
}

// The answer's values are copied on, and a copy recurses once per level, so
// a text is measured exactly as the parser gets it: discarded, with tooDeep
// set, when it nests past the bound.
nlohmann::json broadcastParseMeasured(const std::string& text, bool& tooDeep) {
    tooDeep = QVJsonNestedDeeperThan(text);
    if (tooDeep) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// Form values are percent-encoded once, so that every value reaches the site
// as entered.
std::string broadcastEnc(const std::string& value) {
    return URLEncode(value);
}

} // namespace

std::shared_ptr<QVPBroadcastInitHelper>
QVPBroadcastInitHelper::create(std::shared_ptr<QVConnectInfo> joinParam) {
    return std::shared_ptr<QVPBroadcastInitHelper>(new QVPBroadcastInitHelper(std::move(joinParam)));
}

QVPBroadcastInitHelper::QVPBroadcastInitHelper(std::shared_ptr<QVConnectInfo> param)
    : joinParam(std::move(param)), m_worker(os::DispatchQueue::create("velmora.broadcast-init")) {
    // -1 for a missing record matches neither branch, so service stays empty and URLs get an empty
    // service segment.
    const int64_t type = joinParam ? joinParam->serviceType : -1;
    if (type == 0) {
        service = "webcast";
    } else if (type == 1) {
        service = "training";
    }
}

// Example: result 5 gives 4, while result 7 or an unparsed answer (0) gives 8.
int QVPBroadcastInitHelper::loginErrorCode(int result) {
    switch (result) {
    case 5:
        return 4;
    case 2:
        return 6;
    case 3:
        return 3;
    case 4:
        return 5;
    case 6:
        return 11;
    case 10:
        return 9;
    default:
        return 8;
    }
}

nlohmann::json QVPBroadcastInitHelper::parseAnswer(const std::string& text) {
    bool tooDeep = false;
    nlohmann::json parsed = broadcastParseMeasured(text, tooDeep);
    // Retried only on a syntax failure; a depth refusal of the received text is final.
    if (parsed.is_discarded() && !tooDeep) {
        // The cleaned text is measured too: a line break removed after a
        // backslash leaves the backslash escaping the next quote, and
        // brackets that the received text held inside a string then nest.
        std::string cleaned;
        cleaned.reserve(text.size());
        for (char c : text) {
            // Only raw control characters are dropped; an escaped "\n" inside a string is two
            // ordinary characters and stays.
            if (c != '\r' && c != '\n' && c != '\t' && c != '\v') {
                cleaned += c;
            }
        }
        parsed = broadcastParseMeasured(cleaned, tooDeep);
    }
    // tooDeep comes from whichever pass ran last, so a cleaned text that nests too deep is refused
    // too.
    if (tooDeep) {
        QVP_LOG("answer nested deeper than %zu levels, refused", kQVMaxJsonDepth);
        return nlohmann::json();
    }
    if (parsed.is_discarded()) {
        return nlohmann::json();
    }
    return parsed; // moved out, never copied
}

void QVPBroadcastInitHelper::fail(int code) {
    if (errorHander) {
        errorHander(code);
    }
}

bool QVPBroadcastInitHelper::startFetching() {
    // No callback is made in this case; the caller learns of it only from false.
    if (!joinParam || joinParam->domain().value_or("").empty()) {
        return false;
    }
    fetchBroadcastInitParamWithConnectInfo(joinParam);
    return true;
}

void QVPBroadcastInitHelper::send(const std::string& url, const std::string& form,
                                  const os::HTTPHeaders& headers, bool synchronous, Handler handler) {
    os::URLRequest request;
    request.url = url;
    request.httpMethod = "POST";
    request.headers = headers;
    request.httpBody.assign(form.begin(), form.end());
    request.timeoutInterval = kBroadcastTimeout;
    os::URLSessionConfiguration config;
    config.timeoutIntervalForRequest = kBroadcastTimeout;
    // The bundled CA is added only when its resource file exists.
    if (auto ca = os::paths::resourcePath("RapidSSL SHA256 CA - G3", "cer")) {
        config.caFile = *ca;
    }
    // The callbacks hold self, so the helper lives until the handler has run.
    auto self = shared_from_this();
    if (!synchronous) {
        config.delegateQueue = os::DispatchQueue::main();
        // The completion captures the session so that it is not released while the task runs.
        auto session = os::URLSession::create(config);
        auto task = session->dataTask(std::move(request),
                                      [self, session, handler](std::vector<uint8_t> data,
                                                               std::optional<os::URLResponse>,
                                                               std::optional<os::URLError> error) {
                                          if (error) {
                                              QVP_LOG("error: %s", error->description.c_str());
                                          }
                                          handler(data, error);
                                      });
        task->resume();
        return;
    }
    // Awaited on the worker; the answer is handed to the main queue.
    m_worker->async([self, config, request = std::move(request), handler]() mutable {
        // The completion runs on this private queue, not on the worker, so the wait below cannot
        // block its own completion.
        auto privateQueue = os::DispatchQueue::create("velmora.broadcast-init.session");
        config.delegateQueue = privateQueue;
        auto session = os::URLSession::create(config);
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::vector<uint8_t> body;
        std::optional<os::URLError> failure;
        // Capturing locals by reference holds because this closure waits for finished before they
        // go out of scope.
        auto task = session->dataTask(std::move(request),
                                      [&](std::vector<uint8_t> data, std::optional<os::URLResponse>,
                                          std::optional<os::URLError> error) {
                                          std::lock_guard<std::mutex> lock(mutex);
                                          body = std::move(data);
                                          failure = std::move(error);
                                          finished = true;
                                          done.notify_one();
                                      });
        task->resume();
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate covers spurious wake-ups and a completion that finishes before the
            // wait starts.
            done.wait(lock, [&] { return finished; });
        }
        // body and failure are copied into the main-queue block, since these locals end with the
        // worker closure.
        os::DispatchQueue::main()->async([handler, body, failure] { handler(body, failure); });
    });
}

void QVPBroadcastInitHelper::fetchBroadcastInitParamWithConnectInfo(
    const std::shared_ptr<QVConnectInfo>& info) {
    if (!info) {
        return;
    }
    std::string id;
    std::string entry;
    // A webcast id wins over a room number; entryByCode tells the site which one was sent.
    if (!info->webcastID().value_or("").empty()) {
        id = *info->webcastID();
        entry = "false";
    } else if (!info->roomNumber().value_or("").empty()) {
        id = *info->roomNumber();
        entry = "true";
    } else {
        QVP_LOG("Error: webcastID and roomNumber both invalid");
        // Tell the caller rather than leave it waiting.
        os::DispatchQueue::main()->async([self = shared_from_this()] { self->fail(2); });
        return;
    }
    // The form is logged only after passing through QVRedactFormSecrets; role is 7 for training
    // and 8 otherwise.
    const std::string form =
        "login=" + broadcastEnc(info->loginName) + "&password=" + broadcastEnc(info->loginPassword) +
        "&watchword=" + broadcastEnc(info->watchPassword) + "&webcastId=" + broadcastEnc(id) +
        "&nickName=" + broadcastEnc(info->nickName) + "&role=" + std::to_string(roleNumber()) +
        "&k=" + broadcastEnc(info->thirdToken) + "&entryByCode=" + entry;
    const bool http = QVPLiveGlobalConfig::sharedInstance().httpAPIEnabled();
    // Domain and service are trimmed of spaces and tabs before the URL is built.
    const std::string domain = QVTrimSpacesAndTabs(joinParam ? joinParam->domain().value_or("") : "");
    const std::string url = std::string(http ? "http://" : "https://") + domain + "/" +
                            QVTrimSpacesAndTabs(service.value_or("")) + "/site/loginInfoEnhanced?";
    QVP_LOG("strParam:%s,  url:%s", QVRedactFormSecrets(form).c_str(), url.c_str());
    const os::HTTPHeaders headers = {{"User-Agent", "QuorvaneSDK/3.5  (" + os::Device::systemName() + "; " +
                                                        os::Device::systemVersion() + ")"}};
    auto self = shared_from_this();
    // Always asynchronous here, whatever httpAPIEnabled says.
    send(url, form, headers, false,
         [self](const std::vector<uint8_t>& body, const std::optional<os::URLError>& error) {
             if (error) {
                 self->fail(1);
                 return;
             }
             const std::string text = broadcastText(body);
             // A body that is not valid UTF-8 fails with 1, like a transport error.
             if (!QVPIsValidUTF8(text)) {
                 self->fail(1);
                 return;
             }
             QVP_LOG("strResult2:%s", QVRedactBodySecrets(text).c_str());
             nlohmann::json answer = parseAnswer(text);
             // Success needs result 1 and an object; loginSucceeded is told this is the
             // connect-info path, so it takes the site's role.
             if (broadcastResult(answer) == 1 && answer.is_object()) {
                 self->loginSucceeded(std::move(answer), true);
                 return;
             }
             self->fail(loginErrorCode(broadcastResult(answer)));
         });
}

void QVPBroadcastInitHelper::fetchBroadcastInitParamWithRoomNumber(const std::string& roomNumber) {
    const bool http = QVPLiveGlobalConfig::sharedInstance().httpAPIEnabled();
    // The domain is sent in the form as well; only the https URL trims domain and service.
    const std::string domain = joinParam ? joinParam->domain().value_or("") : "";
    const std::string form = "number=" + broadcastEnc(roomNumber) + "&domain=" + broadcastEnc(domain);
    const std::string url = http ? "http://" + domain + "/" + service.value_or("") + "/site/accessInfo?"
                                 : "https://" + QVTrimSpacesAndTabs(domain) + "/" +
                                       QVTrimSpacesAndTabs(service.value_or("")) + "/site/accessInfo?";
    QVP_LOG("strParam: %s", form.c_str());
    QVP_LOG("strurl: %s", url.c_str());
    auto self = shared_from_this();
    // http selects the blocking worker path.
    send(url, form, {}, http,
         [self](const std::vector<uint8_t>& body, const std::optional<os::URLError>& error) {
             if (error) {
                 self->fail(1);
                 return;
             }
             const std::string text = broadcastText(body);
             QVP_LOG("strresult: %s", text.c_str());
             const nlohmann::json answer = parseAnswer(text);
             if (broadcastResult(answer) == 1) {
                 bool ipad = false;
                 // A missing or false "ipad" refuses the session with 10.
                 QVTakeValue(answer, "ipad", ipad);
                 if (!ipad) {
                     self->fail(10);
                     return;
                 }
                 std::string webcastId;
                 QVTakeValue(answer, "webcastId", webcastId);
                 // The chained webcast-id login returns at once, so "QVWebcastID" is stored before
                 // its answer arrives.
                 self->fetchBroadcastInitParamWithWebcastID(webcastId);
                 os::UserDefaults::standard().setString(webcastId, "QVWebcastID");
                 os::UserDefaults::standard().synchronize();
                 return;
             }
             // Every failed lookup is reported, whatever its "result".
             self->fail(2);
         });
}

void QVPBroadcastInitHelper::fetchBroadcastInitParamWithWebcastID(const std::string& webcastID) {
    const bool http = QVPLiveGlobalConfig::sharedInstance().httpAPIEnabled();
    // A copy of the record, or a default one when there is none, so the form is built without null
    // checks.
    const QVConnectInfo p = joinParam ? *joinParam : QVConnectInfo();
    const std::string role = std::to_string(roleNumber());
    std::string form = "login=" + broadcastEnc(p.loginName) + "&password=" + broadcastEnc(p.loginPassword) +
                       "&watchword=" + broadcastEnc(p.watchPassword) +
                       "&webcastId=" + broadcastEnc(webcastID) + "&nickName=" + broadcastEnc(p.nickName) +
                       "&role=" + role;
    // oldVersion drops the k field and switches to the loginInfo endpoint.
    if (!p.oldVersion) {
        form += "&k=" + broadcastEnc(p.thirdToken);
    }
    const std::string url = std::string(http ? "http://" : "https://") + p.domain().value_or("") + "/" +
                            service.value_or("") +
                            (p.oldVersion ? "/site/loginInfo?" : "/site/loginInfoEnhanced?");
    os::log("strParam: %s, strUrl:%s", QVRedactFormSecrets(form).c_str(), url.c_str());
    auto self = shared_from_this();
    send(url, form, {}, http,
         [self](const std::vector<uint8_t>& body, const std::optional<os::URLError>& error) {
             if (error) {
                 self->fail(1);
                 return;
             }
             // Unlike the connect-info path, the body is parsed without a UTF-8 check.
             nlohmann::json answer = parseAnswer(broadcastText(body));
             if (broadcastResult(answer) == 1 && answer.is_object()) {
                 self->loginSucceeded(std::move(answer), false);
                 return;
             }
             self->fail(loginErrorCode(broadcastResult(answer)));
         });
}

void QVPBroadcastInitHelper::loginSucceeded(nlohmann::json answer, bool connectInfo) {
    // customUserID replaces the site's userId unless it is the int64 minimum; when validation is
    // required it must also exceed 1000000000, so 999999999 is ignored and 1000000001 is used.
    if (joinParam && joinParam->customUserID != std::numeric_limits<int64_t>::min() &&
        (!joinParam->needsValidateCustomUserID || joinParam->customUserID > 1000000000LL)) {
        answer["userId"] = joinParam->customUserID;
    }
    // A missing key gives null, so every stored key is written even when the answer lacks it.
    auto value = [&answer](const char* key) -> nlohmann::json {
        return answer.contains(key) ? answer[key] : nlohmann::json();
    };
    std::string role = "8";
    // Only the connect-info login takes a non-null role from the answer; otherwise "8" is stored.
    if (connectInfo && answer.contains("role") && !answer["role"].is_null()) {
        int64_t granted = 0;
        QVTakeValue(answer, "role", granted);
        role = std::to_string(static_cast<uint64_t>(granted));
    }
    nlohmann::json uploadUrl;
    // diagnoseUploadUrl is read only from a mainIDC object; otherwise null is stored.
    if (answer.contains("mainIDC") && answer["mainIDC"].is_object()) {
        uploadUrl = answer["mainIDC"].value("diagnoseUploadUrl", nlohmann::json());
    }
    os::UserDefaults& d = os::UserDefaults::standard();
    d.setObject(value("userId"), "userId");
    d.setObject(value("nickName"), "userName");
    d.setObject(role, "userRole");
    d.setObject(value("webcastId"), "confId");
    d.setObject(value("siteId"), "confSiteId");
    d.setObject(value("webcastSubject"), "confName");
    d.setObject(value("webUrl"), "confSiteName");
    d.setObject(uploadUrl, "diagnoseUploadUrl");
    d.setObject(value("userId"), "MyID");
    d.setObject(value("siteId"), "SiteID");
    d.setObject(value("webUrl"), "WebApiUrl");
    // ClassID is the webcast id on the connect-info path and the webcast subject on the other.
    d.setObject(connectInfo ? value("webcastId") : value("webcastSubject"), "ClassID");
    // completionHandler receives the answer with any userId override already applied.
    if (completionHandler) {
        completionHandler(answer);
    }
}
