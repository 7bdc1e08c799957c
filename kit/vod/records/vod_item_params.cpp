#include "kit/vod/records/vod_item_params.h"

#include "kit/common/qv_param_keys.h"
#include "kit/common/text/qv_secret_redaction.h"
#include "kit/common/text/qv_url_encode.h"
#include "kit/vod/records/vod_globale_config.h"
#include "os/log.h"
#include "os/user_defaults.h"

namespace {

std::string loginScheme() {
    return VodGlobaleConfig::sharedInstance().httpMode ? "http://" : "https://";
}

// One query value (an absent text is sent empty).
std::string loginValue(const QVLoginText& text) {
    return URLEncode(text.value_or(""));
}

void writeLoginParamDefaults(const vodItem& item) {
    os::UserDefaults& defaults = os::UserDefaults::standard();
    if (item.domain) {
        defaults.setString(*item.domain, QVParamDomain);
    }
    defaults.setString(item.domain.value_or(""), "joinParamDomain");
    const std::string type = item.serverType.value_or("");
    // Exact, case-sensitive words: any other spelling writes neither key.
    if (item.serverType && (type == "webcast" || type == "training")) {
        const long number = type == "webcast" ? 0 : 1;
        defaults.setInteger(number, QVParamServiceType);
        defaults.setInteger(number, "joinParamServiceType");
    }
}

} // namespace

std::shared_ptr<vodItem> vodItem::init(const QVLoginText& domain, const QVLoginText& number,
                                       const QVLoginText& logname, const QVLoginText& vodPwd,
                                       const QVLoginText& lpwd, const QVLoginText& serType, bool oldVersion,
                                       const QVLoginText& kToken, int64_t customUserID, int32_t downFlag) {
    return init(domain, number, logname, logname, vodPwd, lpwd, serType, oldVersion, kToken, customUserID,
                downFlag);
}

std::shared_ptr<vodItem> vodItem::init(const QVLoginText& domain, const QVLoginText& number,
                                       const QVLoginText& logname, const QVLoginText& nickName,
                                       const QVLoginText& vodPwd, const QVLoginText& lpwd,
                                       const QVLoginText& serType, bool oldVersion, const QVLoginText& kToken,
                                       int64_t customUserID, int32_t downFlag) {
    auto item = std::make_shared<vodItem>();
    item->domain = domain;
    item->number = number;
    item->loginName = logname;
    item->nickName = nickName;
    item->vodPassword = vodPwd;
    item->loginPassword = lpwd;
    item->serverType = serType;
    item->oldVersion = oldVersion;
    item->token = kToken;
    item->customUserID = customUserID;
    item->downFlag = downFlag;
    writeLoginParamDefaults(*item);
    return item;
}

std::string vodItem::GetStringOfAccessVodInfo() const {
    return loginScheme() + domain.value_or("") + "/" + loginValue(serverType) +
           "/site/accessVodInfo?number=" + loginValue(number) + "&domain=" + loginValue(domain);
}

std::string vodItem::GetStringOfVodLoginEx() const {
    std::string url = loginScheme() + domain.value_or("") + "/" + loginValue(serverType);
    if (oldVersion) {
        url += "/site/loginVod?vodId=" + loginValue(vodId) + "&loginPassword=" + loginValue(loginPassword) +
               "&password=" + loginValue(vodPassword) + "&loginName=" + loginValue(loginName) +
               "&nickName=" + loginValue(nickName) + "&device=136";
    } else {
        const bool byId = vodId && !vodId->empty();
        url += "/site/loginVodEnhanced?vodId=" + loginValue(byId ? vodId : number) +
               "&loginPassword=" + loginValue(loginPassword) + "&password=" + loginValue(vodPassword) +
               "&loginName=" + loginValue(loginName) + "&nickName=" + loginValue(nickName) +
               "&k=" + loginValue(token) + "&device=136&download=" + (downFlag != 0 ? "true" : "false") +
               "&entryByCode=" + (byId ? "false" : "true");
        if (customUserID > 1000000000) {
            url += "&uid=" + std::to_string(customUserID);
        }
    }
    os::log("vod url string : %s", QVRedactFormSecrets(url).c_str());
    return url;
}
