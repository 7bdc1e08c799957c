// The praise-medal client of the add-on quenli, registered as
// "QVPraiseMedalImpl" with os::ClassRegistry; every factory call makes a new
// client with both counts at -1 (`instancePraiseMedalImpl`), handed out as
// std::shared_ptr<IQVPraiseMedalImpl>. Header only. Main thread only; every
// answer reaches the delegate there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/common/records/qv_addon_records.h"

// The application's praise delegate: every member is optional. The kind is
// the number given to the request (0 favour, anything else medal).
struct QVBroadcastPraiseDelegate {
    std::function<void(int32_t result, int32_t kind, const QVPraiseUserInfo& userinfo)> OnPraiseInfo;
    std::function<void(int32_t result, int32_t kind, uint32_t total)> OnGetPraiseTotal;
    std::function<void(int32_t result, int32_t kind, const std::vector<QVPraiseInfo>& praises)>
        OnGetPraiseRecvList;
    // A praise or medal sent in the room, from the live session manager's
    // event sink.
    std::function<void(int64_t praiseType, int64_t userID, int64_t toUser, uint32_t time,
                       const std::shared_ptr<QVPraiseUserInfo>& src,
                       const std::shared_ptr<QVPraiseUserInfo>& dst)>
        OnSendPraiseNotify;
};

class IQVPraiseMedalImpl {
public:
    virtual ~IQVPraiseMedalImpl() = default;
    virtual void handlePraiseMedalParams(const QVPraiseMedalParams& params,
                                         const std::weak_ptr<QVBroadcastPraiseDelegate>& delegate) = 0;
    virtual void updateFavorValue(int32_t favour) = 0;
    virtual void updateMedalValue(int32_t medal) = 0;
    virtual bool GetPraiseInfo(int32_t kind, int64_t llUserID) = 0;
    virtual bool SetPraiseInfo(int32_t kind, int32_t total) = 0;
    virtual bool SendPraise(int32_t kind, int64_t userID, const std::string& strToUserName,
                            const std::string& strComment) = 0;
    virtual bool GetPraiseTotal(int32_t kind) = 0;
    virtual bool GetPraiseRecvList(int32_t kind, uint32_t dwMaxUser) = 0;
};
