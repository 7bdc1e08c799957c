// The red-envelope client of the add-on quenli, registered as "QVHongbaoImpl"
// with os::ClassRegistry; every factory call makes a new client
// (`instanceHongbaoImpl`), handed out as std::shared_ptr<IQVHongbaoImpl>.
// Header only: included by the live session manager and quenli, linked by
// neither. Main thread only; every answer reaches the delegate there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/common/records/qv_addon_records.h"

// The application's red-envelope delegate: every member is optional (an empty
// function is "not implemented"). The client holds it weakly.
struct QVHongbaoImplDelegate {
    std::function<void(bool enabled)> onHongbaoEnable;
    // Result: the service's "rc", or -1 when the request failed.
    std::function<void(int32_t result, const std::string& strId)> onHongbaoCreate;
    std::function<void(int32_t result, const std::string& strId, int32_t money)> onHongbaoGrabHongbao;
    std::function<void(const std::vector<QVUserGrabInfo>& list)> onHongbaoQuerySelfGrabList;
    std::function<void(const std::vector<QVGrabInfo>& list, const std::string& strId)>
        onHongbaoQueryHongbaoGrabList;
    // The room's notices, sent by the live session manager's event sink.
    std::function<void(const std::shared_ptr<QVHongbaoInfo>& info)> onHongbaoComingNotify;
    std::function<void(const std::string& strId, const std::shared_ptr<QVGrabInfo>& grab, uint32_t type)>
        onHongbaoGrabbedNotify;
};

class IQVHongbaoImpl {
public:
    virtual ~IQVHongbaoImpl() = default;
    // Keeps the address record and the delegate (weakly) for later calls.
    virtual void handleHongbaoParams(const QVHongbaoImplParams& params,
                                     const std::weak_ptr<QVHongbaoImplDelegate>& delegate) = 0;
    virtual void updateHongbaoConfiID(const std::string& confID) = 0;
    // Both return the new envelope's id at once; the answer follows.
    virtual std::string createRandomHongbao(int64_t sum, int64_t hongbaoCount, int64_t timeLimit, bool fixed,
                                            const std::string& comment) = 0;
    virtual std::string createHongbaoForSomeBody(int64_t sum, int64_t timeLimit, int64_t recvUserId,
                                                 const std::string& recvUserName,
                                                 const std::string& comment) = 0;
    // False (and nothing sent) for an empty id.
    virtual bool grabHongbao(const std::string& hongbaoID) = 0;
    virtual bool queryHongbaoList() = 0;
    virtual bool querySelfGrabList() = 0;
    virtual bool queryBalance() = 0;
    virtual bool queryHongbaoGrabList(const std::string& hongbaoID) = 0;
};
