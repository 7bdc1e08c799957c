// The join road of QVPPlayerManager: checks, "config.json", the site login,
// the reading of its answer, the core's preparation and the join call.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

#include "kit/addons/qv_reward_interface.h"
#include "kit/av/audio/qv_audio_player.h"
#include "kit/common/diagnosis/qv_log_report_tool.h"
#include "kit/common/qv_dictionary.h"
#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qv_param_keys.h"
#include "kit/common/qvp_log.h"
#include "kit/common/records/qv_web_access.h"
#include "kit/common/text/qv_json_depth.h"
#include "kit/live/bridge/qv_velmora.h"
#include "kit/live/qvp_player_manager.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "os/class_registry.h"
#include "os/device.h"
#include "os/paths.h"
#include "os/url_session.h"

namespace {

// Bytes go through unsigned char because tolower of a negative char is undefined. Only ASCII
// letters change.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Empty pieces are kept and at least one piece is always returned, so front() and back() are safe.
// Examples: "a::b" gives ["a","","b"]; "" gives [""].
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
        pieces.push_back(text.substr(start, at - start));
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// The integer value of a JSON value's text form ("%@"), as the platform reads
// it: leading digits with an optional sign; anything else 0.
int64_t integerOfTextForm(const nlohmann::json& value) {
    // Integers are taken as they are; only doubles, booleans and strings need the text-form rules
    // below.
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    if (value.is_number()) {
        // Out-of-range values are clamped: converting them is undefined.
        const double d = value.get<double>();
        // NaN fails every comparison, so it lands here and gives 0 through d != d; values at or
        // below -9.2e18 give INT64_MIN.
        if (!(d > -9.2e18)) {
            return d != d ? 0 : INT64_MIN;
        }
        // Truncates toward zero, so 3.9 gives 3 and -3.9 gives -3; 1e19 gives INT64_MAX.
        return d < 9.2e18 ? static_cast<int64_t>(d) : INT64_MAX;
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (!value.is_string()) {
        return 0;
    }
    const std::string& text = value.get_ref<const std::string&>();
    size_t i = 0;
    // Leading whitespace is skipped, then one optional sign. Examples: " -7x" gives -7, "12abc"
    // gives 12, "abc" gives 0.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t n = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Stops before a digit that could overflow and keeps the prefix read so far. With twenty
        // 9s the loop stops after eighteen digits and returns 999999999999999999.
        if (n > (INT64_MAX - 9) / 10) {
            break;
        }
        n = n * 10 + (text[i] - '0');
    }
    return negative ? -n : n;
}

// These three start from "", 0 and false. Those stay the results when QVTakeValue does not store a
// value for the key.
std::string stringValue(const nlohmann::json& dict, const char* key) {
    std::string value;
    QVTakeValue(dict, key, value);
    return value;
}

int64_t int64Value(const nlohmann::json& dict, const char* key) {
    int64_t value = 0;
    QVTakeValue(dict, key, value);
    return value;
}

bool boolValue(const nlohmann::json& dict, const char* key) {
    bool value = false;
    QVTakeValue(dict, key, value);
    return value;
}

// The same global switch chooses the scheme of the config download and of the log report host.
std::string schemeForWebRequests() {
    return QVPLiveGlobalConfig::sharedInstance().httpAPIEnabled() ? "http" : "https";
}

// Applies "config.json"'s keys to the line settings (download queue).
void applyConfigJson(const nlohmann::json& json, const std::string& domain, QVPIDCConfig& config) {
    // An empty object changes nothing, so the config keeps the values it was made with. Otherwise
    // a missing waiting key is set to 0 rather than left as it was.
    if (json.empty()) {
        return;
    }
    config.setWaitingTimes(json.contains("waitingTimes") ? integerOfTextForm(json["waitingTimes"]) : 0);
    config.setWaitingNumber(json.contains("waitingNumber") ? integerOfTextForm(json["waitingNumber"]) : 0);
    std::vector<std::string> overseas;
    if (json.contains("overseasIDCList") && json["overseasIDCList"].is_array()) {
        for (const auto& key : json["overseasIDCList"]) {
            if (key.is_string()) {
                overseas.push_back(key.get<std::string>());
            }
        }
    }
    // The list is replaced as a whole; non-string entries are dropped.
    config.overseasIDCList = overseas;

    const std::string inputDomain = lowercased(domain);
    std::optional<std::string> mode;
    if (json.contains("netSelection") && json["netSelection"].is_array()) {
        for (const auto& entry : json["netSelection"]) {
            if (!entry.is_string()) {
                continue;
            }
            // An entry reads "domain:mode", and a domain with a port keeps its inner colons.
            // "host:8080:log" gives domain "host:8080" and mode "log". "host" or "host:" match
            // with mode "preferred". Matching ignores case, and the first matching entry wins.
            const std::vector<std::string> pieces = split(lowercased(entry.get<std::string>()), ':');
            std::string configDomain = pieces.front();
            if (pieces.size() > 2) {
                configDomain.clear();
                for (size_t i = 0; i + 1 < pieces.size(); ++i) {
                    configDomain += (i ? ":" : "") + pieces[i];
                }
            }
            os::log("[netSelection] configDomain = %s", configDomain.c_str());
            if (configDomain == inputDomain) {
                mode = pieces.size() >= 2 && !pieces.back().empty() ? pieces.back() : "preferred";
                break;
            }
        }
    }
    os::log("[netSelection] result inputDomain = %s | configString = %s", inputDomain.c_str(),
            mode ? mode->c_str() : "(null)");
    // "log&&preferred" turns on both switches. Any other mode, or no matching entry, turns off the
    // ones it does not name, so with no match both are false.
    const bool log = mode && (*mode == "log" || *mode == "log&&preferred");
    const bool preferred = mode && (*mode == "preferred" || *mode == "log&&preferred");
    config.setEnableAutoChangeIDC(preferred);
    config.setEnableUploadLog(log);
}

// Login failure codes to join results.
const std::map<unsigned long, int64_t>& loginToJoinResults() {
    // Codes not in the table pass through EnumDvToPlayer unchanged. For example, 8 gives 4 while 7
    // stays 7.
    static const std::map<unsigned long, int64_t> table = {
        {1, 3}, {2, 21}, {3, 22}, {4, 23}, {5, 24}, {6, 25}, {8, 4}, {9, 19}, {10, 20}, {11, 27}, {20, 9}};
    return table;
}

// Null when no "QVReward" class is registered. Callers then skip every reward step.
std::shared_ptr<IQVReward> rewardClass() {
    if (auto factory = os::ClassRegistry::shared().classNamed("QVReward")) {
        return std::static_pointer_cast<IQVReward>(factory());
    }
    return nullptr;
}

} // namespace

int64_t QVPPlayerManager::EnumDvToPlayer(unsigned long loginCode) {
    const auto& table = loginToJoinResults();
    auto it = table.find(loginCode);
    return it == table.end() ? static_cast<int64_t>(loginCode) : it->second;
}

std::string QVPPlayerManager::normalizedAlbAddress(const std::string& ablServer) {
    // The core speaks https itself and verifies it, so a secure balancer
    // stays secure and keeps its port; an address without a scheme is left
    // as received too.
    return ablServer;
}

bool QVPPlayerManager::readConfigJson(const std::string& body, const std::string& domain,
                                      QVPIDCConfig& config) {
    // The dump below and the copies of its values recurse once per level.
    nlohmann::json json =
        QVJsonNestedDeeperThan(body) ? nlohmann::json() : nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        QVP_LOG("json error");
        return false;
    }
    // The replace handler keeps invalid UTF-8 in a string from throwing during the dump.
    QVP_LOG("config json: %s", json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    applyConfigJson(json, domain, config);
    return true;
}

// Flags are reset before validation, so an earlier leave no longer cancels this join. Checks run
// in order (room or webcast id, nick name, domain) and only the first failure is reported. That
// report reaches the delegate later on the main queue, while the call returns false at once.
bool QVPPlayerManager::joinWithParam(const std::shared_ptr<QVPJoinParam>& param) {
    m_isLodOpen = false;
    m_isCancel = false;
    m_isHongbaoEnable = false;
    m_joinErrorStartAutoChangedIdc = true;
    m_isAutoChangeIDC = false;
    deleteHistoryFile();
    if (!param || (param->roomNumber().value_or("").empty() && param->webcastID().value_or("").empty())) {
        QVP_LOG("roomNumber and webcastID cannot be nil ");
        join_result_throw(22);
        return false;
    }
    if (param->nickName.empty()) {
        QVP_LOG("nickName cannot be nil ");
        join_result_throw(31);
        return false;
    }
    if (param->domain().value_or("").empty()) {
        QVP_LOG("domain cannot be nil ");
        join_result_throw(25);
        return false;
    }
    // A log tool left from an earlier join is stopped and uploads its log before the new join
    // begins.
    if (m_logReportTool) {
        m_logReportTool->stopLogReprtTimerAndUploadLog();
        m_logReportTool.reset();
    }
    // The download holds only a weak pointer, so a manager released meanwhile is not kept alive
    // and its join does not continue.
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    requestConfigJsonWithDomain(*param->domain(), [weak, param] {
        if (auto self = weak.lock()) {
            self->afterConfigJson(param);
        }
    });
    return !m_isCancel;
}

void QVPPlayerManager::requestConfigJsonWithDomain(const std::string& domain,
                                                   std::function<void()> completionHandler) {
    // A fresh config per join, stored before the download starts. afterConfigJson reads the same
    // object once the completion runs on the main queue, after the download thread filled it.
    auto config = std::make_shared<QVPIDCConfig>();
    m_autoChangeIDCConfig = config;
    os::URLRequest request;
    request.url = schemeForWebRequests() + "://" + domain + "/webcast/static/sdk/js/config.json";
    request.timeoutInterval = 5;
    QVP_LOG("request config json: %s", request.url.c_str());
    auto session = os::URLSession::create();
    auto task = session->downloadTask(
        request, [config, domain, completionHandler, session](std::optional<std::string> location,
                                                              std::optional<os::URLResponse>,
                                                              std::optional<os::URLError> error) {
            // A failed download or unreadable file still reaches the completion, so the join goes
            // on with the config as it was made.
            if (error) {
                QVP_LOG("Error downloading file: %s", error->description.c_str());
            } else if (location) {
                std::ifstream file(*location, std::ios::binary);
                std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
                readConfigJson(body, domain, *config);
            }
            if (location) {
                // The session removes the file once this returns.
                QVP_LOG("remove %s", location->c_str());
            }
            // The session is captured by its own callback so it lives until here; it is then
            // invalidated after its single task.
            session->finishTasksAndInvalidate();
            QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue(completionHandler);
        });
    task->resume();
}

// A leave between the download and this point ends the join. The log report tool is created only
// when the config enabled log upload and a non-empty report host is known.
void QVPPlayerManager::afterConfigJson(const std::shared_ptr<QVPJoinParam>& param) {
    if (m_isCancel) {
        QVP_LOG("isCancel");
        return;
    }
    if (m_autoChangeIDCConfig->enableUploadLog() && m_logReportHost && !m_logReportHost->empty()) {
        m_logReportTool = QVLogReportTool::initWithDomain(schemeForWebRequests() + "://" + *m_logReportHost);
    }
    requestJoinWithParam(param);
}

void QVPPlayerManager::requestJoinWithParam(const std::shared_ptr<QVPJoinParam>& param) {
    // The web access is reused across joins; only its https switch is set again each time.
    if (!m_webaccess) {
        m_webaccess = QVWebAccess::create();
    }
    m_webaccess->setHttpsAPI(!QVPLiveGlobalConfig::sharedInstance().httpAPIEnabled());
    m_webaccess->setIsAlwaysTrustCertificate(true);
    // Stored before the request because joinCompletion reads the parameters from m_joinParam, not
    // from its arguments.
    m_joinParam = param;
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    m_webaccess->accessWithParam(param, 1, [weak](unsigned long code, const nlohmann::json& answer) {
        if (auto self = weak.lock()) {
            self->joinCompletion(code, answer);
        }
    });
}

// The whole answer is kept under QVWebaccessInfoKey next to the copied fields. copyText skips keys
// that are absent or null. The role is always written and is "0" when missing. The reward field's
// answer key is named by the add-on, and is copied only when that name is non-empty.
void QVPPlayerManager::handleLiveInfoDict(const nlohmann::json& answer, const QVPJoinParam& param) {
    nlohmann::json info = nlohmann::json::object();
    info[QVWebaccessInfoKey] = answer;
    auto copyText = [&](const char* to, const char* from) {
        if (answer.contains(from) && !answer[from].is_null()) {
            std::string value;
            if (QVTakeValue(answer, from, value)) {
                info[to] = value;
            }
        }
    };
    copyText(QVParamUsername, "nickName");
    uint32_t role = 0;
    QVTakeValue(answer, "role", role);
    info[QVParamUserRole] = std::to_string(role);
    copyText(QVParamWebcastID, "webcastId");
    copyText(QVParamSubject, "webcastSubject");
    if (answer.contains("mainIDC") && answer["mainIDC"].is_object()) {
        std::string url;
        if (QVTakeValue(answer["mainIDC"], "diagnoseUploadUrl", url)) {
            info[QVParamDiagnoseUploadUrl] = url;
        }
    }
    copyText(QVParamUserID, "userId");
    copyText(QVParamSiteID, "siteId");
    copyText(QVParamWebUrl, "webUrl");
    if (auto reward = rewardClass()) {
        const std::string key = reward->rewardUrl();
        if (!key.empty()) {
            copyText(QVParamRewardUrl, key.c_str());
        }
    }
    copyText(QVParamAlbAddress, "ablServer");
    if (param.domain()) {
        info[QVParamDomain] = *param.domain();
    }
    info[QVParamServiceType] = param.serviceType;
    m_liveInfoDict = std::move(info);
}

void QVPPlayerManager::joinCompletion(unsigned long code, const nlohmann::json& answer) {
    // A failed login is reported with its code mapped through the table; the cancel check comes
    // only after this.
    if (code != 0) {
        join_result_throw(EnumDvToPlayer(code));
        return;
    }
    if (m_isCancel) {
        return;
    }
    // Order matters from here on: the answer, lines and double-teacher record are stored before
    // the add-ons and login parameters are set up from them. The player, filter and self info come
    // next, then the join call, network observer and audio.
    const std::shared_ptr<QVPJoinParam> param = m_joinParam;
    m_paramDic = answer;
    handleLiveInfoDict(answer, *param);
    m_audioCodingType = stringValue(answer, "audioCoding");

    std::vector<QVPIDCEntry> lines;
    // Non-object entries are skipped. The first line becomes current only when its key is
    // non-empty; an empty answer leaves the current line as it was.
    if (answer.contains("array") && answer["array"].is_array()) {
        for (const auto& line : answer["array"]) {
            if (!line.is_object()) {
                continue;
            }
            QVPIDCEntry entry{stringValue(line, "code"), stringValue(line, "name"),
                              stringValue(line, "description")};
            QVP_LOG("idcs: %s", entry.idcKey.c_str());
            lines.push_back(std::move(entry));
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_IDCArray = lines;
    }
    if (!lines.empty() && !lines.front().idcKey.empty()) {
        setCurrentIdcKey(lines.front().idcKey);
        QVP_LOG("默认选择第一个节点 idc:%s", lines.front().idcKey.c_str());
    }

    const int64_t siteID = int64Value(answer, "siteId");
    const int64_t userID = int64Value(answer, "userId");
    const bool httpMode = boolValue(answer, "httpMode");
    const std::string nickName = stringValue(answer, "nickName");
    int32_t serviceType = 0;
    QVTakeValue(answer, "servicetype", serviceType);
    const std::string webcastID = stringValue(answer, "webcastId");
    const std::string subject = stringValue(answer, "webcastSubject");

    // Support is reported only when the add-on exists, both key names are non-empty and the
    // delegate implements the method. Keys missing from the answer read as false.
    if (auto reward = rewardClass()) {
        const std::string a = reward->aSupportKey();
        const std::string b = reward->bSupportKey();
        auto d = delegate();
        if (!a.empty() && !b.empty() && d && d->didSupportAReward) {
            d->didSupportAReward(*this, boolValue(answer, a.c_str()), boolValue(answer, b.c_str()));
        }
    } else {
        QVP_LOG("not found framework QVReward");
    }
    if (auto d = delegate(); d && d->didReceiveSubjectInfo) {
        d->didReceiveSubjectInfo(*this, subject);
    }
    if (auto d = delegate(); d && d->didReceiveWebacessInfo) {
        d->didReceiveWebacessInfo(*this, answer);
    }
    // Private chat is reported only when the answer has the key at all; a present key without a
    // boolean value reads as false.
    if (answer.contains("webPriChat")) {
        const bool priChat = boolValue(answer, "webPriChat");
        QVP_LOG("webPriChat:%d", priChat ? 1 : 0);
        if (auto d = delegate(); d && d->didSetPrivateChatEnable) {
            d->didSetPrivateChatEnable(*this, priChat);
        }
    }

    const std::string alb = normalizedAlbAddress(stringValue(answer, "ablServer"));

    auto dt = std::make_shared<QVDTJoinParams>();
    dt->masterRoomId = stringValue(answer, "masterRoomId");
    dt->masterSubject = stringValue(answer, "masterSubject");
    const int64_t runStatus = int64Value(answer, "runStatus");
    dt->scene = int64Value(answer, "confType");
    std::vector<std::shared_ptr<QVDTGroupInfo>> groups;
    if (answer.contains("starClazzList") && answer["starClazzList"].is_array()) {
        for (const auto& g : answer["starClazzList"]) {
            if (g.is_object()) {
                groups.push_back(std::make_shared<QVDTGroupInfo>(QVDTGroupInfo::initWithDictionary(g)));
            }
        }
    }
    // A run status of 1 gives state 1; every other value, missing ones included, gives 0.
    dt->dtStatus = runStatus == 1 ? 1 : 0;
    dt->isGroups = !groups.empty();
    dt->groupCode.clear();
    // After a join the sub-class id is always set: the webcast id when the key exists and is not
    // null, otherwise an empty string.
    if (answer.contains("webcastId") && !answer["webcastId"].is_null()) {
        dt->subClassId = webcastID;
    } else {
        dt->subClassId = std::string();
    }
    // Groups are matched ignoring case, and only when the join parameters carry a group code. With
    // "ab" wanted, a group "AB" matches and groupCode takes the group's own spelling "AB".
    const std::string wanted = lowercased(param->groupCode.value_or(""));
    for (const auto& g : groups) {
        if (g->groupCode && param->groupCode && lowercased(*g->groupCode) == wanted) {
            dt->dtGroupInfo = g;
            dt->groupCode = *g->groupCode;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dtJoinParams = dt;
    }

    // Both add-ons are configured with the same balancer address, ids and service type as the
    // login parameters built below.
    initRedPacket(answer, alb, siteID, userID, serviceType);
    iniPraiseMedal(answer, alb, siteID, userID, serviceType);

    auto login = std::make_shared<QVLoginParams>();
    login->bhvUploadUrl = "";
    login->llSiteID = siteID;
    login->llUserID = userID;
    login->nType = serviceType;
    login->strAddress = stringValue(answer, "redPacketApi");
    login->strAlb = alb;
    login->strConfID = webcastID;
    login->strUserName = nickName;
    // The login parameters are stored before updateEventHandleParams, so the event handler is
    // given this join's values.
    m_loginParams = login;
    updateEventHandleParams();

    const auto& global = QVPLiveGlobalConfig::sharedInstance();
    // Phones give device type 1 and every other idiom 2.
    const int32_t deviceType =
        os::Device::userInterfaceIdiom() == os::Device::UserInterfaceIdiom::Phone ? 1 : 2;
    m_bridge->initOfflinePlayEnv(global.hardwareAccelerateDecode(), serviceType, deviceType,
                                 global.pixelFormat());
    prepareCacheDirectory();
    // A cancelled join stops here, before a player is created for it.
    if (m_isCancel) {
        return;
    }
    const std::string reportUrl =
        answer.contains("liveUserReportUrl") ? stringValue(answer, "liveUserReportUrl") : "";
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    // A failed creation is reported as join result 1. It is skipped when the manager was released
    // before the callback ran.
    m_bridge->createRtmpPlayer(siteID, userID, nickName, alb, m_cacheDirectory, reportUrl, false,
                               m_isMultiInst, [weak](bool created) {
                                   auto self = weak.lock();
                                   if (self && !created) {
                                       self->join_result_throw(1);
                                   }
                               });
    std::optional<std::string> wordUrl;
    // An absent or null word list address is passed as no address.
    if (answer.contains("sensitiveWordUrl") && !answer["sensitiveWordUrl"].is_null()) {
        wordUrl = stringValue(answer, "sensitiveWordUrl");
    }
    m_bridge->createSensiviteTextFilter(wordUrl);

    auto self = std::make_shared<QVPUserInfo>();
    self->userID = userID;
    self->userName = nickName;
    self->groupCode = dt->groupCode;
    QVP_LOG("selfUserInfo, userID:%lld  userName:%s", static_cast<long long>(userID), nickName.c_str());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_selfUserInfo = self;
    }

    const std::string domain = param->domain().value_or("");
    // A port after the last colon sets both ports. "host:8443" gives 8443; "host:abc" reads as 0
    // and leaves the ports alone.
    if (domain.find(':') != std::string::npos) {
        const std::vector<std::string> pieces = split(domain, ':');
        const int64_t port = integerOfTextForm(nlohmann::json(pieces.back()));
        if (pieces.size() > 1 && port > 0) {
            m_bridge->setPortConfig(static_cast<uint16_t>(port), static_cast<uint16_t>(port));
        }
    }
    addIDCConfigLog();
    testMessageNoti("加入直播", 2);
    QVP_LOG("%s", param->playerType == 1 ? "Join With HLS" : "Join With RTMP");
    m_firstJoinIdcId.clear();

    // A join the core refuses is reported as result 2. The double-teacher and plain joins share
    // this handler.
    auto refused = [weak](bool accepted) {
        auto manager = weak.lock();
        if (manager && !accepted) {
            manager->join_result_throw(2);
        }
    };
    if (dt->isDoubleTeacher() || dt->isGroups) {
        // A group class without a matching group ends with result 30. The join call, network
        // observer and audio helper are then skipped.
        if (dt->isGroups && (dt->groupCode.empty() || !dt->dtGroupInfo)) {
            join_result_throw(30);
            return;
        }
        const std::string groupName =
            dt->dtGroupInfo && dt->dtGroupInfo->groupName ? *dt->dtGroupInfo->groupName : std::string();
        m_bridge->dtJoinWithServiceType(serviceType, dt->masterRoomId, dt->masterSubject, webcastID, subject,
                                        static_cast<int32_t>(dt->dtStatus), dt->groupCode, groupName,
                                        param->userData, httpMode, false, weak, refused);
    } else {
        m_currentPlayerType = param->playerType;
        m_bridge->joinWithServiceType(serviceType, webcastID, subject, param->userData, httpMode,
                                      param->playerType == 1, weak, refused);
    }
    _setUpNetworkObserver();

    // The helper is chosen by instance mode. The volume is set to 1.0 and the speaker unmuted
    // after it is installed; with no helper, adjustSpeakerVolumeTo does nothing.
    auto helper = m_isMultiInst ? QVAudioFactory::multiAudioUnitPlayer() : QVAudioFactory::audioUnitPlayer();
    if (helper) {
        helper->setSessionCategoryOption(static_cast<unsigned long>(global.sessionCategoryOption()));
        helper->setRunning(true);
    }
    setAudioHelper(helper);
    adjustSpeakerVolumeTo(1.0f);
    if (helper) {
        helper->speakerMute(false);
    }
}

// A single-instance manager always uses the shared "SimpleInst" folder. A multi-instance one gets
// a new folder named milliseconds, a random number below 10000 and the room, for example
// "<ms>-42-room7". One generator, seeded once, serves all managers.
void QVPPlayerManager::prepareCacheDirectory() {
    const std::string root = os::paths::cachesDirectory() + "/QuorvaneCaches";
    if (!os::paths::createDirectories(root)) {
        QVP_LOG("Create cache Directory Failed.");
    }
    std::string path;
    if (m_isMultiInst) {
        static std::mt19937 random{std::random_device{}()};
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        // A session named only by its webcast id is named so on disk too.
        std::string room = m_joinParam ? m_joinParam->roomNumber().value_or("") : "";
        if (room.empty() && m_joinParam) {
            room = m_joinParam->webcastID().value_or("");
        }
        path = root + "/" + std::to_string(ms) + "-" + std::to_string(random() % 10000) + "-" + room;
    } else {
        path = root + "/SimpleInst";
    }
    QVP_LOG("quorvaneCachesSubPath:%s", path.c_str());
    // A failure is only logged. m_cacheDirectory is set to the path either way.
    if (!os::paths::fileExists(path) && !os::paths::createDirectories(path)) {
        QVP_LOG("Create swf cache Directory Failed.");
    }
    m_cacheDirectory = path;
}

// Results always go through the main queue, so the delegate hears them after the current call
// returns, even on the main thread. Nothing is sent if the manager is gone by then.
void QVPPlayerManager::join_result_throw(int64_t code, bool autoChangedIDC) {
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    os::DispatchQueue::main()->async([weak, code, autoChangedIDC] {
        if (auto self = weak.lock()) {
            self->reportJoinResult(code, std::nullopt, autoChangedIDC);
        }
    });
}

// Every form the delegate implements is called, each with the same code. Results raised through
// join_result_throw carry no line key.
void QVPPlayerManager::reportJoinResult(int64_t code, const std::optional<std::string>& key,
                                        bool autoChangedIDC) {
    const auto result = static_cast<int32_t>(code);
    if (auto d = delegate(); d && d->didReceiveSelfJoinResult) {
        d->didReceiveSelfJoinResult(*this, result);
    }
    if (auto d = delegate(); d && d->didReceiveSelfJoinResultCurrentIDC) {
        d->didReceiveSelfJoinResultCurrentIDC(*this, result, key);
    }
    if (auto d = delegate(); d && d->didReceiveSelfJoinResultCurrentIDCIsAutoChangedIDC) {
        d->didReceiveSelfJoinResultCurrentIDCIsAutoChangedIDC(*this, result, key, autoChangedIDC);
    }
}

// Ignored outside a double-teacher class. Status 1 points the red envelopes at the master room and
// 0 at the sub-class; any other value changes no conference id but is still stored as the new
// state.
void QVPPlayerManager::onDoubleTeacherStatusChange(int64_t status) {
    auto dt = dtJoinParams();
    if (!dt || !dt->isDoubleTeacher()) {
        return;
    }
    m_sendUserId.store(0);
    if (status == 1) {
        updateRedPacketconfiID(dt->masterRoomId);
    } else if (status == 0) {
        updateRedPacketconfiID(dt->subClassId.value_or(""));
    }
    // A new record: core-thread handlers may be reading the old one.
    auto changed = std::make_shared<QVDTJoinParams>(*dt);
    changed->dtStatus = status;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dtJoinParams = std::move(changed);
}
