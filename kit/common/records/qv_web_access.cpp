/*
 * Logs a client into a live or on-demand room with HTTP form posts and hands the server's answer
 * to a completion. The live accessWithParam copies the join record, picks a role, and either posts
 * a login form directly or first resolves a room number in lookupRoom. webaccess adds the derived
 * uid to each form, and handleLoginAnswer retries other roles, checks the granted role, unescapes
 * text, stores fields in user defaults and calls finish. A generation counter, bumped on each live
 * join, makes callbacks of superseded requests return early. The on-demand and SMS posts go
 * through QVRequest::classHTTPMethod and are never kept in m_task.
 */
#include "kit/common/records/qv_web_access.h"

#include <cinttypes>
#include <cstdio>

#include "kit/addons/qv_reward_interface.h"
#include "kit/common/qv_dictionary.h"
#include "kit/common/qv_param_keys.h"
#include "kit/common/text/qv_secret_redaction.h"
#include "kit/common/text/qv_url_encode.h"
#include "os/class_registry.h"
#include "os/device.h"
#include "os/dispatch_queue.h"
#include "os/log.h"
#include "os/user_defaults.h"

namespace {

// Version printed in the User-Agent of live login and SMS posts; the lookup version below is used
// only by accessInfoByNumber.
constexpr double kWebAccessVersion = 3.8;
constexpr double kWebAccessLookupVersion = 3.711;
// Device value sent with both on-demand login forms.
constexpr int kWebAccessVodDevice = 136;
// A derived user id is base plus the masked hash, so it always lies between base and base plus the
// mask.
constexpr int64_t kWebAccessDerivedIdBase = 9700000000LL;
constexpr uint64_t kWebAccessDerivedIdMask = 0x5F5E0FF;

// 64-bit FNV-1a: the same value for the same text on every run and build.
uint64_t webAccessHash(const std::string& text) {
    uint64_t hash = 14695981039346656037ULL;
    // Bytes are read as unsigned char so text bytes above 0x7F are not sign-extended before the
    // xor.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

int32_t webAccessInt(const nlohmann::json& dict, const char* key) {
    // Starts at 0, which is what callers get when QVTakeValue does not set it, as for a missing
    // key.
    int32_t value = 0;
    QVTakeValue(dict, key, value);
    return value;
}

bool webAccessHas(const nlohmann::json& dict, const char* key) {
    // A non-object, a missing key and a JSON null all count as absent.
    return dict.is_object() && dict.contains(key) && !dict.at(key).is_null();
}

// A value as "%@" prints it: text as is, numbers in decimal, "(null)" when absent.
std::string webAccessDescription(const nlohmann::json& dict, const char* key) {
    if (!webAccessHas(dict, key)) {
        return "(null)";
    }
    const nlohmann::json& v = dict.at(key);
    // Booleans become "1" or "0"; numbers, arrays and objects come out as their JSON text, so 42
    // gives "42".
    if (v.is_string()) {
        return v.get<std::string>();
    }
    if (v.is_boolean()) {
        return v.get<bool>() ? "1" : "0";
    }
    return v.dump();
}

std::string webAccessFormat(const char* format, double version, const std::string& a, const std::string& b) {
    char buffer[512];
    // The format must take exactly one double and two C strings; output longer than 511 characters
    // is cut off by snprintf.
    std::snprintf(buffer, sizeof buffer, format, version, a.c_str(), b.c_str());
    return buffer;
}

void webAccessReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement is never scanned again;
    // "&lt;&lt;" becomes "<<".
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

std::string webAccessRoleText(int64_t serviceType) {
    // Service type 1 asks for role 7 and 0 for role 8; any other type sends an empty role.
    if (serviceType == 1) {
        return "7";
    }
    if (serviceType == 0) {
        return "8";
    }
    return "";
}

// Form values are always percent-encoded once, so that "&", "=", "+" and "%"
// in passwords or names reach the site as sent, and the first "role=" of a
// form is always the parameter name.
std::string enc(const std::string& value) {
    return URLEncode(value);
}
std::string enc(const std::optional<std::string>& value) {
    return URLEncode(value.value_or(""));
}

} // namespace

std::string QVWebAccessCategory(int64_t serviceType) {
    // Every service type other than 1 is treated as a webcast.
    return serviceType == 1 ? "training" : "webcast";
}

std::string QVWebAccessHost(const std::string& domain) {
    // Cuts at the first colon, so "host:8080" gives "host" for the domain field of lookup forms.
    size_t colon = domain.find(':');
    return colon == std::string::npos ? domain : domain.substr(0, colon);
}

std::shared_ptr<QVWebAccess> QVWebAccess::create() {
    // Instances are owned through shared_ptr because the request methods call shared_from_this for
    // their callbacks.
    return std::shared_ptr<QVWebAccess>(new QVWebAccess());
}

QVWebAccess::QVWebAccess()
    : m_systemName(os::Device::systemName()), m_systemVersion(os::Device::systemVersion()),
      m_request(QVRequest::create()) {
    // The request trusts any certificate from construction on; the setter below keeps the flag and
    // the request in step.
    m_request->setIsAlwaysTrustCertificate(true);
}

void QVWebAccess::setIsAlwaysTrustCertificate(bool value) {
    m_isAlwaysTrustCertificate = value;
    m_request->setIsAlwaysTrustCertificate(value);
}

std::string QVWebAccess::scheme() const {
    return m_httpsAPI ? "https://" : "http://";
}

QVRequest::Headers QVWebAccess::liveHeaders(double version) const {
    // "%.01f" keeps one decimal: 3.8 prints "QuorvaneSDK/3.8" and 3.711 prints "QuorvaneSDK/3.7",
    // followed by system name and version.
    return {{"User-Agent",
             webAccessFormat("QuorvaneSDK/%.01f  (%s; %s)", version, m_systemName, m_systemVersion)}};
}

int64_t QVWebAccess::verifyUserId(const QVConnectInfo* param) {
    if (!param) {
        return 0;
    }
    // Without validation the custom id is sent as is, except the int64 minimum, which counts as
    // unset and gives 0.
    if (!param->needsValidateCustomUserID) {
        return param->customUserID == std::numeric_limits<int64_t>::min() ? 0 : param->customUserID;
    }
    // A validated id of at least 1000000001 is kept. A smaller one is replaced by a stable id
    // hashed from the vendor identifier plus the webcast ID, or the room number when there is
    // none. Callers add a uid only when the result is at least 1.
    if (param->customUserID >= 1000000001LL) {
        return param->customUserID;
    }
    std::string room = param->webcastID().value_or("");
    if (room.empty()) {
        room = param->roomNumber().value_or("");
    }
    const std::string text = os::Device::identifierForVendor() + room;
    if (text.empty()) {
        return 0;
    }
    return kWebAccessDerivedIdBase + static_cast<int64_t>(webAccessHash(text) & kWebAccessDerivedIdMask);
}

unsigned long QVWebAccess::resultCode(int result, const nlohmann::json& answer) {
    static const unsigned long table[] = {2, 0, 6, 3, 5, 4, 11, 8, 8, 8, 9, 12, 8, 8, 14, 15};
    // Result 16 splits on preJoinTip: 18 when it is 1, otherwise 17.
    if (result == 16) {
        return webAccessInt(answer, "preJoinTip") == 1 ? 18 : 17;
    }
    // Negative results, results above 16 and result 1 map to 8; the rest index the table, so 0
    // gives 2, 3 gives 3 and 6 gives 11.
    if (result < 0 || result > 16 || result == 1) {
        return 8;
    }
    return table[result];
}

std::optional<unsigned long> QVWebAccess::failureCode(const std::optional<os::URLError>& error) {
    // No error object gives 1; -999 gives no code, which handleAccessFailure only logs; -1001
    // gives 20; the four listed codes give 6; any other code gives 1.
    if (!error) {
        return 1;
    }
    switch (error->code) {
    case -999:
        return std::nullopt;
    case -1006:
    case -1003:
    case -1004:
    case -1002:
        return 6;
    case -1001:
        return 20;
    default:
        return 1;
    }
}

void QVWebAccess::handleAccessFailure(const std::optional<os::URLError>& error, const Completion& action) {
    auto code = failureCode(error);
    if (!code) {
        os::log("[QVWebAccess] User cancel");
        return;
    }
    if (action) {
        action(*code, nullptr);
    }
}

void QVWebAccess::finish(unsigned long code, const nlohmann::json& answer) {
    // The completion is taken out and m_completion cleared before calling it, so a completion that
    // starts a new access keeps the completion it installs.
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion) {
        completion(code, answer);
    }
}

void QVWebAccess::accessWithParam(const std::shared_ptr<QVConnectInfo>& param, int64_t sdkType,
                                  Completion completion) {
    // Any running task is cancelled and the generation is bumped, so answers to earlier requests
    // are dropped by their callbacks.
    if (auto running = m_task) {
        running->cancel();
    }
    ++m_generation;
    m_sdk = sdkType;
    m_completion = std::move(completion);
    // A null param keeps the previous record, or a default one when there was none.
    if (param) {
        m_param = param->copy();
    }
    m_responseDic = nullptr;
    if (!m_param) {
        m_param = std::make_shared<QVConnectInfo>();
    }
    QVConnectInfo& p = *m_param;
    std::string roleText = webAccessRoleText(p.serviceType);
    m_repeatCount = 0;
    // The nick name is kept encoded once here; the forms below insert it as is.
    const std::string nickName = enc(p.nickName);
    p.nickName = nickName;
    m_fetchRole = 0;

    LoginContext context;
    context.headers = liveHeaders(kWebAccessVersion);
    context.oldVersion = p.oldVersion;
    context.domain = p.domain();
    context.serviceType = p.serviceType;
    context.generation = m_generation;
    context.userId = verifyUserId(&p);
    const std::string category = QVWebAccessCategory(p.serviceType);
    const std::string domain = p.domain().value_or("");

    // For sdkType 0 the join permission picks the role: 2 asks for 3, 3 for 4, and 1 keeps the
    // service type's role. Otherwise an old-version room keeps that role with three tries, and a
    // new-version room sends none. m_fetchRole records the requested role as a number, 0 when
    // empty.
    if (sdkType == 0) {
        if (p.joinPermission == 2) {
            roleText = "3";
        } else if (p.joinPermission == 3) {
            roleText = "4";
        } else if (p.joinPermission == 1) {
            // the service type's own role
        } else if (p.oldVersion) {
            m_repeatCount = 3;
        } else {
            roleText.clear();
        }
        m_fetchRole = roleText.empty() ? 0 : std::stoi(roleText);
    } else if (sdkType != 1) {
        // No caller uses other types: answer as for a request that could not be made.
        os::log("[QVWebAccess] unknown sdkType %" PRId64, sdkType);
        // The answer is posted to the main queue and skipped if another access has bumped the
        // generation meanwhile.
        os::DispatchQueue::main()->async([self = shared_from_this(), generation = m_generation] {
            if (generation == self->m_generation) {
                self->finish(1, nullptr);
            }
        });
        return;
    }

    const std::optional<std::string> webcastID = p.webcastID();
    // Old-version rooms with a webcast ID post loginInfo directly; without one, lookupRoom first
    // resolves the room number.
    if (p.oldVersion) {
        if (webcastID && !webcastID->empty()) {
            context.url = scheme() + domain + "/" + category + "/site/loginInfo?";
            webaccess(context, "login=" + enc(p.loginName) + "&password=" + enc(p.loginPassword) +
                                   "&watchword=" + enc(p.watchPassword) + "&webcastId=" + enc(webcastID) +
                                   "&nickName=" + nickName + "&role=" + roleText);
        } else {
            lookupRoom(context, roleText);
        }
        return;
    }
    // An empty but present webcast ID is still sent as the webcastId, with entryByCode false; only
    // an absent one falls back to the room number with entryByCode true.
    context.url = scheme() + domain + "/" + category + "/site/loginInfoEnhanced?";
    webaccess(context, "login=" + enc(p.loginName) + "&password=" + enc(p.loginPassword) +
                           "&watchword=" + enc(p.watchPassword) +
                           "&webcastId=" + enc(webcastID ? webcastID : p.roomNumber()) +
                           "&nickName=" + nickName + "&role=" + roleText + "&k=" + enc(p.thirdToken) +
                           "&entryByCode=" + (webcastID ? "false" : "true") + "&isSupportTcp=false");
}

void QVWebAccess::lookupRoom(const LoginContext& context, const std::string& roleText) {
    const QVConnectInfo& p = *m_param;
    const std::string domain = p.domain().value_or("");
    const std::string url =
        scheme() + domain + "/" + QVWebAccessCategory(p.serviceType) + "/site/accessInfo?";
    const std::string form = "number=" + enc(p.roomNumber()) + "&domain=" + enc(QVWebAccessHost(domain));
    auto self = shared_from_this();
    const uint64_t generation = context.generation;
    m_task = m_request->HTTPMethod(
        "POST", url, form, context.headers,
        [self, context, roleText, url](const nlohmann::json& answer) {
            // The record is re-read through self because accessWithParam may have replaced m_param
            // since the lookup was sent.
            if (context.generation != self->m_generation) {
                return;
            }
            // Result 1 with ipad true goes on to loginInfo with the returned webcastId; result 1
            // without ipad finishes with 10; every other answer finishes with 2.
            if (answer.is_object() && webAccessInt(answer, "result") == 1) {
                bool ipad = false;
                QVTakeValue(answer, "ipad", ipad);
                if (!ipad) {
                    self->finish(10, answer);
                    return;
                }
                os::log("[QVWebAccess] %s:%s", url.c_str(), QVRedactJsonSecrets(answer).dump().c_str());
                std::string webcastId;
                QVTakeValue(answer, "webcastId", webcastId);
                LoginContext login = context;
                const QVConnectInfo& p = *self->m_param;
                login.url = self->scheme() + p.domain().value_or("") + "/" +
                            QVWebAccessCategory(p.serviceType) + "/site/loginInfo?";
                self->webaccess(login, "login=" + enc(p.loginName) + "&password=" + enc(p.loginPassword) +
                                           "&watchword=" + enc(p.watchPassword) + "&webcastId=" +
                                           enc(webcastId) + "&nickName=" + p.nickName + "&role=" + roleText);
                return;
            }
            self->finish(2, answer.is_object() ? answer : nlohmann::json());
        },
        [self, generation](const std::optional<os::URLError>& error) {
            // Failures pass through the same generation check, so a superseded lookup reports
            // nothing.
            if (generation != self->m_generation) {
                return;
            }
            self->handleAccessFailure(error, self->m_completion);
        });
}

void QVWebAccess::webaccess(const LoginContext& context, const std::string& form) {
    const LoginContext& sent = context;
    std::string body = form;
    // With id 0 no uid is sent. The body as sent, uid included, reaches handleLoginAnswer for any
    // retry.
    if (sent.userId >= 1) {
        body += "&uid=" + std::to_string(sent.userId);
    }
    auto self = shared_from_this();
    m_task = m_request->HTTPMethod(
        "POST", sent.url, body, sent.headers,
        [self, sent, body](const nlohmann::json& answer) {
            if (sent.generation != self->m_generation) {
                return;
            }
            self->handleLoginAnswer(sent, body, answer);
        },
        [self, sent](const std::optional<os::URLError>& error) {
            if (sent.generation != self->m_generation) {
                return;
            }
            self->handleAccessFailure(error, self->m_completion);
        });
}

void QVWebAccess::handleLoginAnswer(const LoginContext& context, const std::string& form,
                                    const nlohmann::json& answer) {
    // A non-object answer, such as text that failed to parse, finishes with 1 and no answer.
    if (!answer.is_object()) {
        finish(1, nullptr);
        return;
    }
    const int result = webAccessInt(answer, "result");
    if (result != 1) {
        // Only an old-version join with no permission starts at 3 tries. Its first failure drops
        // to 2 and resends with role=3, the second drops to 1 and resends with role=4, and the
        // third finishes with the mapped code.
        if (m_repeatCount < 2) {
            finish(resultCode(result, answer), answer);
            return;
        }
        --m_repeatCount;
        std::string role;
        if (m_repeatCount == 2) {
            role = "role=3";
            m_fetchRole = 3;
        } else {
            role = "role=4";
            m_fetchRole = 4;
        }
        os::log("[QVWebAccess] new param to %s", role.c_str());
        // The form is cut at the first "role=", which also drops the appended uid; webaccess
        // appends it again. So "...&role=8&uid=N" becomes "...&role=3&uid=N".
        webaccess(context, form.substr(0, form.find("role=")) + role);
        return;
    }

    nlohmann::json changed = answer;
    std::optional<std::string> roleText;
    if (webAccessHas(answer, "role")) {
        int64_t role = 0;
        QVTakeValue(answer, "role", role);
        // The role is printed through an unsigned cast, so a negative role becomes its unsigned
        // 64-bit value.
        roleText = std::to_string(static_cast<uint64_t>(role));
        os::log("[QVWebAccess] get role %s:", roleText->c_str());
    }
    // Old-version answers without a role get the requested one, 0 when none. New-version answers
    // must grant exactly the requested role: a mismatch finishes with 5, unless no role was
    // requested.
    if (context.oldVersion) {
        if (!roleText) {
            changed["role"] = m_fetchRole;
        }
    } else {
        const int granted = roleText ? std::atoi(roleText->c_str()) : 0;
        if (granted != m_fetchRole) {
            if (m_fetchRole != 0) {
                finish(5, answer);
                return;
            }
            os::log("[QVWebAccess] should fetchRole == 0");
        } else {
            os::log("[QVWebAccess] 请求的role正确");
        }
    }
    // Only these three text fields have &lt; and &gt; turned back into angle brackets; other
    // entities stay as sent.
    for (const char* key : {"arrangement", "content", "speaker"}) {
        if (changed.contains(key) && changed[key].is_string()) {
            std::string text = changed[key].get<std::string>();
            webAccessReplaceAll(text, "&lt;", "<");
            webAccessReplaceAll(text, "&gt;", ">");
            changed[key] = text;
        }
    }
    // The cleaned answer becomes m_responseDic, the source of getParamString, before it is stored
    // and handed to the completion.
    m_responseDic = changed;
    storeAnswer(context, changed, roleText);
    finish(0, m_responseDic);
}

void QVWebAccess::storeAnswer(const LoginContext& context, const nlohmann::json& answer,
                              const std::optional<std::string>& roleText) {
    std::optional<std::string> rewardUrl;
    // The reward URL key is asked of an optional QVReward class found by name; without that class
    // nothing is read and the reward URL key in defaults keeps its old value.
    if (auto factory = os::ClassRegistry::shared().classNamed("QVReward")) {
        if (auto reward = std::static_pointer_cast<IQVReward>(factory())) {
            const std::string key = reward->rewardUrl();
            if (!key.empty()) {
                QVTakeValue(answer, key.c_str(), rewardUrl);
            }
        }
    } else {
        os::log("[%s] not found framework QVReward", "QVWebAccess");
    }
    // Strings are stored as is, other values as their JSON text, and absent keys as null, which
    // put skips.
    auto text = [&answer](const char* key) -> nlohmann::json {
        if (!webAccessHas(answer, key)) {
            return nullptr;
        }
        const nlohmann::json& v = answer.at(key);
        return v.is_string() ? v : nlohmann::json(v.dump());
    };
    nlohmann::json uploadUrl;
    // The upload URL is taken only from a string diagnoseUploadUrl inside a mainIDC object.
    if (webAccessHas(answer, "mainIDC")) {
        const nlohmann::json& idc = answer.at("mainIDC");
        if (idc.is_object() && webAccessHas(idc, "diagnoseUploadUrl") &&
            idc.at("diagnoseUploadUrl").is_string()) {
            uploadUrl = idc.at("diagnoseUploadUrl");
        }
    }
    os::UserDefaults& defaults = os::UserDefaults::standard();
    // A missing value leaves its key as it was; domain and service type are always written.
    auto put = [&defaults](const nlohmann::json& value, const char* key) {
        if (!value.is_null()) {
            defaults.setObject(value, key);
        }
    };
    put(answer, QVWebaccessInfoKey);
    put(text("nickName"), QVParamUsername);
    put(roleText ? nlohmann::json(*roleText) : nlohmann::json(), QVParamUserRole);
    put(text("webcastId"), QVParamWebcastID);
    put(text("webcastSubject"), QVParamSubject);
    put(uploadUrl, QVParamDiagnoseUploadUrl);
    put(text("userId"), QVParamUserID);
    put(text("siteId"), QVParamSiteID);
    put(text("webUrl"), QVParamWebUrl);
    put(rewardUrl ? nlohmann::json(*rewardUrl) : nlohmann::json(), QVParamRewardUrl);
    put(text("ablServer"), QVParamAlbAddress);
    defaults.setObject(context.domain ? nlohmann::json(*context.domain) : nlohmann::json(), QVParamDomain);
    defaults.setInteger(static_cast<long>(context.serviceType), QVParamServiceType);
    // Flushes all values written above to the defaults store in one step.
    defaults.synchronize();
}

void QVWebAccess::accessInfoByNumber(const std::shared_ptr<QVConnectInfo>& param, Completion completion) {
    // Stands apart from the join state: it neither checks nor bumps the generation, leaves
    // m_completion alone and is not stored in m_task, so cancel does not stop it.
    const QVConnectInfo p = param ? *param : QVConnectInfo();
    const std::string domain = p.domain().value_or("");
    const std::string url =
        scheme() + domain + "/" + QVWebAccessCategory(p.serviceType) + "/site/accessInfo?";
    const std::string form = "number=" + enc(p.roomNumber()) + "&domain=" + enc(QVWebAccessHost(domain));
    auto self = shared_from_this();
    m_request->HTTPMethod(
        "POST", url, form, liveHeaders(kWebAccessLookupVersion),
        [completion](const nlohmann::json& answer) {
            if (!completion) {
                return;
            }
            const bool ok = answer.is_object() && webAccessInt(answer, "result") == 1;
            // Result 1 gives 0 and every other answer 2, with a non-object answer replaced by
            // null.
            completion(ok ? 0 : 2, answer.is_object() ? answer : nlohmann::json());
        },
        [self, completion](const std::optional<os::URLError>& error) {
            self->handleAccessFailure(error, completion);
        });
}

void QVWebAccess::cancel() {
    // Only the task in m_task is cancelled and the generation is left as it was. If the cancelled
    // task reports error -999, handleAccessFailure only logs it.
    if (auto running = m_task) {
        running->cancel();
    }
}

std::string QVWebAccess::getParamString() const {
    // With no stored answer every line falls back to its default, such as 0 or "(null)".
    const nlohmann::json& a = m_responseDic.is_object() ? m_responseDic : nlohmann::json::object();
    std::string out;
    auto line = [&out](const std::string& key, const std::string& value) { out += key + "=" + value + "\n"; };
    const int serviceType = webAccessInt(a, "servicetype");
    line("ServiceType", std::to_string(serviceType));
    line("ALBAddress", webAccessDescription(a, "ablServer"));
    line("ALBAddress2", "");
    line("IPBelong", std::to_string(webAccessInt(a, "ipowner")));
    line("ConfID", webAccessDescription(a, "webcastId"));
    line("GlobalUserID", webAccessDescription(a, "userId"));
    line("OwnerSiteID", webAccessDescription(a, "siteId"));
    line("UserName", webAccessDescription(a, "nickName"));
    line("runStatus", std::to_string(webAccessInt(a, "runStatus")));
    std::string role;
    if (webAccessHas(a, "role")) {
        int value = webAccessInt(a, "role");
        // Role 7 is reported as 8 when the answer's servicetype is 1.
        role = std::to_string(value == 7 && serviceType == 1 ? 8 : value);
    }
    line("UserRole", role);
    out += "UserPri=0\n";
    line("webApiUrl",
         webAccessDescription(a, "webUrl") + "?sc=" + (serviceType == 1 ? "1" : "0") + "&upgrade=true");
    bool needPing = false;
    QVTakeValue(a, "isNeedVisitALB", needPing);
    line("needPing", needPing ? "1" : "0");
    const nlohmann::json idc = webAccessHas(a, "mainIDC") ? a.at("mainIDC") : nlohmann::json::object();
    line("idcId", webAccessDescription(idc, "id"));
    line("IDCId_Top", webAccessDescription(idc, "code"));
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    if (m_param) {
        // userData is written as two lowercase hex digits per byte, high nibble first, so byte
        // 0x3A gives "3a".
        for (unsigned char c : m_param->userData) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
    }
    line("UserInfo", hex);
    line("eventUrl", webAccessDescription(a, "webUrl"));
    line("InvisibleUser", "");
    line("IsBranding", "");
    line("DiagnoseUploadUrl", webAccessHas(idc, "diagnoseUploadUrl")
                                  ? webAccessDescription(idc, "diagnoseUploadUrl")
                                  : std::string());
    line("ClassType", "");
    line("uploadCtrlServerUrl", webAccessDescription(a, "uploadCtrlServerUrl"));
    out += "[IDC]\n";
    const nlohmann::json list =
        webAccessHas(a, "array") && a.at("array").is_array() ? a.at("array") : nlohmann::json::array();
    line("count", std::to_string(list.size()));
    bool prior = false;
    QVTakeValue(a, "choosePriorNetwork", prior);
    int n = 1;
    // Entries are numbered from 1. choosePriorNetwork blanks every url, and an entry without
    // supported gets type "3".
    for (const nlohmann::json& entry : list) {
        const std::string i = std::to_string(n++);
        line("url" + i, prior ? std::string() : webAccessDescription(entry, "pingUrl"));
        line("id" + i, webAccessDescription(entry, "code"));
        line("type" + i, webAccessHas(entry, "supported") ? webAccessDescription(entry, "supported") : "3");
        line("name" + i, webAccessDescription(entry, "description"));
    }
    return out;
}

void QVWebAccess::postVod(const std::string& url, const std::string& form, VodCompletion completion) const {
    const QVRequest::Headers headers = {
        {"User-Agent", "iOS Plimsa  (" + m_systemName + "; " + m_systemVersion + ")"}};
    // The completion is held once in a shared_ptr that both callbacks share; success passes no
    // error, and failure passes a null answer with the error.
    auto shared = std::make_shared<VodCompletion>(std::move(completion));
    QVRequest::classHTTPMethod(
        "POST", url, form, headers,
        [shared](const nlohmann::json& answer) {
            if (*shared) {
                (*shared)(answer, std::nullopt);
            }
        },
        [shared](const std::optional<os::URLError>& error) {
            if (*shared) {
                (*shared)(nullptr, error);
            }
        });
}

void QVWebAccess::accessWithParam(const std::shared_ptr<QVConnectInfo>& param, bool download,
                                  VodCompletion completion) {
    // A null param keeps the stored record, and a default one stands in when there is none.
    if (param) {
        m_param = param->copy();
    }
    const QVConnectInfo p = m_param ? *m_param : QVConnectInfo();
    const std::optional<std::string> webcastID = p.webcastID();
    if (p.oldVersion) {
        if (webcastID && !webcastID->empty()) {
            accessLoginVod(m_param, std::move(completion));
            return;
        }
        auto self = shared_from_this();
        auto record = m_param ? m_param : std::make_shared<QVConnectInfo>();
        // Old-version rooms without a webcast ID first resolve the room number with accessVodInfo,
        // then log in with the returned vodId.
        accessVodInfo(record, [self, record, completion](const nlohmann::json& answer,
                                                         const std::optional<os::URLError>& error) {
            os::log("[QVWebAccess] %s", QVRedactJsonSecrets(answer).dump().c_str());
            if (error || !answer.is_object()) {
                if (completion) {
                    // A transport error or a non-object answer reaches the completion as a null
                    // answer with the error, if any.
                    completion(nullptr, error);
                }
                return;
            }
            std::string vodId;
            QVTakeValue(answer, "vodId", vodId);
            // The trimmed id decides: an id of blanks ends the call here
            // rather than looking the room up again.
            record->setWebcastID(vodId);
            if (record->webcastID().value_or("").empty()) {
                if (completion) {
                    completion(answer, std::nullopt);
                }
                return;
            }
            // m_param is replaced with a copy of the record that now carries the resolved id.
            self->m_param = record->copy();
            self->accessLoginVod(record, completion);
        });
        return;
    }
    const bool byId = webcastID && !webcastID->empty();
    const std::string vodId = byId ? *webcastID : p.roomNumber().value_or("");
    const std::string domain = p.domain().value_or("");
    const std::string url =
        scheme() + domain + "/" + QVWebAccessCategory(p.serviceType) + "/site/loginVodEnhanced";
    std::string form = "vodId=" + enc(vodId) + "&loginPassword=" + enc(p.loginPassword) +
                       "&password=" + enc(p.watchPassword) + "&loginName=" + enc(p.loginName) +
                       "&nickName=" + enc(p.nickName) + "&k=" + enc(p.thirdToken) +
                       "&device=" + std::to_string(kWebAccessVodDevice) +
                       "&download=" + (download ? "true" : "false") +
                       "&entryByCode=" + (byId ? "false" : "true");
    const int64_t userId = verifyUserId(&p);
    if (userId >= 1) {
        form += "&uid=" + std::to_string(userId);
    }
    // Checks run in order domain, id, nick name; only the first failure is reported, as a one-key
    // dictionary posted on the main queue, and nothing is sent.
    nlohmann::json check;
    if (domain.empty()) {
        check = {{"QVVodWebaccessDomainError", "19"}};
    } else if (vodId.empty()) {
        check = {{"QVVodWebaccessNumberError", "3"}};
    } else if (p.nickName.empty()) {
        check = {{"QVVodWebaccessNikeNameEmpty", "21"}};
    }
    if (!check.is_null()) {
        os::DispatchQueue::main()->async([completion, check] {
            if (completion) {
                completion(check, std::nullopt);
            }
        });
        return;
    }
    postVod(url, form, std::move(completion));
}

void QVWebAccess::accessVodInfo(const std::shared_ptr<QVConnectInfo>& param, VodCompletion completion) {
    const QVConnectInfo p = param ? *param : QVConnectInfo();
    const std::string domain = p.domain().value_or("");
    postVod(scheme() + domain + "/" + QVWebAccessCategory(p.serviceType) + "/site/accessVodInfo",
            "number=" + enc(p.roomNumber()) + "&domain=" + enc(QVWebAccessHost(domain)),
            std::move(completion));
}

void QVWebAccess::accessLoginVod(const std::shared_ptr<QVConnectInfo>& param, VodCompletion completion) {
    const QVConnectInfo p = param ? *param : QVConnectInfo();
    postVod(scheme() + p.domain().value_or("") + "/" + QVWebAccessCategory(p.serviceType) + "/site/loginVod",
            "vodId=" + enc(p.webcastID()) + "&loginPassword=" + enc(p.loginPassword) +
                "&password=" + enc(p.watchPassword) + "&loginName=" + enc(p.loginName) +
                "&nickName=" + enc(p.nickName) + "&device=" + std::to_string(kWebAccessVodDevice),
            std::move(completion));
}

void QVWebAccess::accessSMSCode(const std::string& phoneNumber, const std::string& domain,
                                int64_t serviceType, SMSCallback success, SMSCallback failure) {
    QVRequest::classHTTPMethod(
        "POST", scheme() + domain + "/" + QVWebAccessCategory(serviceType) + "/site/sms?",
        "phoneNumber=" + enc(phoneNumber), liveHeaders(kWebAccessVersion),
        [success, failure](const nlohmann::json& answer) {
            // A non-object answer and any transport error both report 99999; the error itself is
            // not passed on.
            if (!answer.is_object()) {
                if (failure) {
                    failure(99999);
                }
                return;
            }
            const int code = webAccessInt(answer, "code");
            // Code 0 is success; any other server code goes to failure as is.
            if (code == 0) {
                if (success) {
                    success(0);
                }
            } else if (failure) {
                failure(code);
            }
        },
        [failure](const std::optional<os::URLError>&) {
            if (failure) {
                failure(99999);
            }
        });
}

void QVWebAccess::accessWithSMSCodeInfo(const QVSMSCodeInfo& info, Completion completion) {
    // The current generation is reused, not bumped, so this login does not supersede a running
    // join, and a later accessWithParam drops its answer.
    m_completion = std::move(completion);
    LoginContext context;
    context.url = scheme() + info.domain + "/" + QVWebAccessCategory(info.serviceType) +
                  "/site/loginInfoEnhancedByPhone?";
    context.headers = liveHeaders(kWebAccessVersion);
    context.oldVersion = false;
    context.domain = info.domain.empty() ? std::nullopt : std::optional<std::string>(info.domain);
    context.serviceType = info.serviceType;
    // m_repeatCount and m_fetchRole keep their values from the last live join, and
    // handleLoginAnswer checks this answer against them.
    context.generation = m_generation;
    // The user id belongs to this room, derived as for a default join record.
    QVConnectInfo room;
    room.setWebcastID(info.webcastID);
    context.userId = verifyUserId(&room);
    webaccess(context, "phoneNumber=" + enc(info.phoneNumber) + "&passcode=" + enc(info.smsCode) +
                           "&watchword=" + enc(info.watchPassword) + "&webcastId=" + enc(info.webcastID) +
                           "&&role=" + webAccessRoleText(info.serviceType) +
                           "&entryByCode=false&isSupportTcp=false");
}
