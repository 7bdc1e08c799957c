// vodItem: the parameter record of a self-contained recorded-session login
// (VodItem, vod_item_login.h), with the builders of the site web API's
// recorded-session URLs and the fields the login answer fills. Each value is
// percent-encoded on its own before it joins the query, so the server sees
// exactly the values given. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

using QVLoginText = std::optional<std::string>;

class vodItem {
public:
    QVLoginText domain = std::string();
    QVLoginText number = std::string();
    QVLoginText loginName = std::string();
    QVLoginText vodPassword; // sent as "password"
    QVLoginText loginPassword = std::string();
    QVLoginText serverType; // "webcast" or "training": a path segment
    QVLoginText nickName = std::string();
    bool loginRequired = false;
    bool pwdRequired = false;
    QVLoginText subject;
    QVLoginText vodId = std::string();
    QVLoginText userId;
    QVLoginText tid;
    QVLoginText siteId;
    QVLoginText httpUrl; // the record XML's URL without its last segment
    QVLoginText confId;
    QVLoginText albServer; // always with a scheme
    QVLoginText streamurl; // the record XML's URL
    QVLoginText audioonlyurl;
    bool oldVersion = false;
    QVLoginText token = std::string(); // sent as "k"
    int64_t customUserID = 0;
    int32_t downFlag = 0;
    QVLoginText cdnList;
    int64_t hostId = 0;
    int32_t loopFlag = 0;
    QVLoginText albport;
    QVLoginText vodDescription;
    QVLoginText scheduleInfo;
    QVLoginText speakerInfo;

    // The two factories (nickname = login name, or its own). Both write the
    // domain under QVParamDomain (when given) and "joinParamDomain", and the
    // service type number for the exact words "webcast" (0) and "training"
    // (1) under QVParamServiceType and "joinParamServiceType".
    static std::shared_ptr<vodItem> init(const QVLoginText& domain, const QVLoginText& number,
                                         const QVLoginText& logname, const QVLoginText& vodPwd,
                                         const QVLoginText& lpwd, const QVLoginText& serType, bool oldVersion,
                                         const QVLoginText& kToken, int64_t customUserID, int32_t downFlag);
    static std::shared_ptr<vodItem> init(const QVLoginText& domain, const QVLoginText& number,
                                         const QVLoginText& logname, const QVLoginText& nickName,
                                         const QVLoginText& vodPwd, const QVLoginText& lpwd,
                                         const QVLoginText& serType, bool oldVersion,
                                         const QVLoginText& kToken, int64_t customUserID, int32_t downFlag);

    // "<scheme>://domain/type/site/accessVodInfo?number=..&domain=..".
    std::string GetStringOfAccessVodInfo() const;
    // The login URL ("site/loginVod" or "site/loginVodEnhanced"); logged with
    // the passwords and the token hidden.
    std::string GetStringOfVodLoginEx() const;
};
