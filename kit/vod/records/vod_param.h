// VodParam: the application's join parameters of one recording, converted
// to and from the common framework's join record QVConnectInfo, from which
// the manager and the downloader look the recording up. A plain record;
// fill it on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kit/common/records/qv_connect_info.h"

class VodParam {
public:
    std::string domain;                     // host, optionally ":port"
    std::string vodID;                      // recording id
    std::string number;                     // room number, used without a recording id
    std::optional<std::string> vodPassword; // watch password
    std::string nickName;
    std::string loginName;
    std::string loginPassword;
    bool oldVersion = false;
    std::string thirdToken;
    int64_t customUserID = 0;
    bool isBox = false;
    int32_t downFlag = 0;                   // nonzero: to be downloaded
    std::optional<std::string> serviceType; // "webcast" or "training"
    int64_t seekPosition = 0;

    // A parameter object copied from a join record (service type nonzero:
    // "training", else "webcast").
    static std::shared_ptr<VodParam> initWithInfo(const QVConnectInfo& info);
    // A new join record; serviceType 0 when the word lower-cased is
    // "webcast", else 1 (an absent word gives 1).
    std::shared_ptr<QVConnectInfo> getConnectInfo() const;
};
