#include "kit/vod/records/vod_param.h"

#include <algorithm>
#include <cctype>

std::shared_ptr<VodParam> VodParam::initWithInfo(const QVConnectInfo& info) {
    auto param = std::make_shared<VodParam>();
    param->domain = info.domain().value_or("");
    param->vodID = info.webcastID().value_or("");
    param->number = info.roomNumber().value_or("");
    param->nickName = info.nickName;
    param->loginName = info.loginName;
    param->loginPassword = info.loginPassword;
    param->customUserID = info.customUserID;
    param->vodPassword = info.watchPassword;
    param->oldVersion = info.oldVersion;
    param->thirdToken = info.thirdToken;
    param->serviceType = info.serviceType != 0 ? "training" : "webcast";
    return param;
}

std::shared_ptr<QVConnectInfo> VodParam::getConnectInfo() const {
    auto info = std::make_shared<QVConnectInfo>();
    info->setDomain(domain);
    info->setWebcastID(vodID);
    info->setRoomNumber(number);
    info->nickName = nickName;
    info->loginName = loginName;
    info->loginPassword = loginPassword;
    info->customUserID = customUserID;
    info->watchPassword = vodPassword.value_or("");
    info->oldVersion = oldVersion;
    info->thirdToken = thirdToken;
    std::string word = serviceType.value_or("");
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    info->serviceType = serviceType && word == "webcast" ? 0 : 1;
    return info;
}
