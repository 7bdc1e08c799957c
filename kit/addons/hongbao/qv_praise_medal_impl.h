// The client of the site's praise-medal service: reads and sets a user's
// praise account, sends praise, reads the room's total and the most-praised
// list, by GET requests through QVRequest. Two kinds of praise: "favour"
// (kind 0) and "medal" (any other kind). Registered as "QVPraiseMedalImpl";
// the live session manager keeps the one it made. Main thread only: every
// answer reaches the delegate there.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kit/addons/qv_praise_medal_interface.h"
#include "kit/common/records/qv_addon_records.h"

class QVPraiseMedalImpl : public IQVPraiseMedalImpl, public std::enable_shared_from_this<QVPraiseMedalImpl> {
public:
    // A new client, both counts at -1.
    static std::shared_ptr<QVPraiseMedalImpl> instancePraiseMedalImpl();
    // "medal" for a non-zero kind, "favour" for 0.
    static std::string getPraiseType(int32_t kind);

    void handlePraiseMedalParams(const QVPraiseMedalParams& params,
                                 const std::weak_ptr<QVBroadcastPraiseDelegate>& delegate) override;
    void updateFavorValue(int32_t favour) override;
    void updateMedalValue(int32_t medal) override;
    bool GetPraiseInfo(int32_t kind, int64_t llUserID) override;
    bool SetPraiseInfo(int32_t kind, int32_t total) override;
    bool SendPraise(int32_t kind, int64_t userID, const std::string& strToUserName,
                    const std::string& strComment) override;
    bool GetPraiseTotal(int32_t kind) override;
    bool GetPraiseRecvList(int32_t kind, uint32_t dwMaxUser) override;

    int32_t favour() const { return m_favour; }
    int32_t medal() const { return m_medal; }

private:
    QVPraiseMedalImpl() = default;
    // The part of every request after its name: site, room, service type,
    // load balancer and the kind's text.
    std::string commonQuery(int32_t kind) const;
    // Sends a GET for `url`; failures report nothing. Nothing is sent
    // without a kept record.
    void send(const char* operation, const std::string& url,
              std::function<void(const nlohmann::json&)> success);
    void reportPraiseInfo(int32_t kind, const nlohmann::json& answer);
    std::shared_ptr<QVBroadcastPraiseDelegate> delegate() const { return m_delegate.lock(); }

    int32_t m_favour = -1; // the viewer's favour count as last given; -1 until given
    int32_t m_medal = -1;  // the same for medals
    std::optional<QVPraiseMedalParams> m_params;
    std::weak_ptr<QVBroadcastPraiseDelegate> m_delegate;
};
