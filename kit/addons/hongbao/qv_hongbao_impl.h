// The client of the site's red-envelope service: creates envelopes for the
// room or for one user, grabs them, lists grabs and envelopes and reads the
// room's balance, by GET requests through QVRequest. Registered as
// "QVHongbaoImpl"; the live session manager keeps the one it made. Main
// thread only: calls come from there and every answer reaches the delegate
// there.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kit/addons/qv_hongbao_interface.h"
#include "kit/common/records/qv_addon_records.h"

// The answer as a log text; a peer's answer nested too deep for the
// recursive writer is named, not written.
std::string hongbaoLogText(const nlohmann::json& answer);

class QVHongbaoImpl : public IQVHongbaoImpl, public std::enable_shared_from_this<QVHongbaoImpl> {
public:
    // A new client on every call.
    static std::shared_ptr<QVHongbaoImpl> instanceHongbaoImpl();

    void handleHongbaoParams(const QVHongbaoImplParams& params,
                             const std::weak_ptr<QVHongbaoImplDelegate>& delegate) override;
    void updateHongbaoConfiID(const std::string& confID) override;
    std::string createRandomHongbao(int64_t sum, int64_t hongbaoCount, int64_t timeLimit, bool fixed,
                                    const std::string& comment) override;
    std::string createHongbaoForSomeBody(int64_t sum, int64_t timeLimit, int64_t recvUserId,
                                         const std::string& recvUserName,
                                         const std::string& comment) override;
    bool grabHongbao(const std::string& hongbaoID) override;
    bool queryHongbaoList() override;
    bool querySelfGrabList() override;
    bool queryBalance() override;
    bool queryHongbaoGrabList(const std::string& hongbaoID) override;

private:
    QVHongbaoImpl() = default;
    std::string newHongbaoID() const;
    void reportCreate(int32_t result, const std::string& hongbaoID);
    static std::string createUrlHead(const QVHongbaoImplParams& p, const std::string& id);
    void sendCreate(const char* operation, const std::string& url, const std::string& id);
    // Sends a GET for `url`; success gets the answer, failure nothing but the
    // call. Without a kept record nothing is sent and failure runs later.
    void send(const char* operation, const std::string& url,
              std::function<void(const nlohmann::json&)> success, std::function<void()> failure);

    std::optional<QVHongbaoImplParams> m_params; // none until the first join
    std::weak_ptr<QVHongbaoImplDelegate> m_delegate;
};
