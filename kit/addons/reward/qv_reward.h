// One reward (tip) order: asks the site's reward service for a payment order
// ("newOrder") with the amount, comment and pay channel, and hands the
// order of an answer to the host's payment service (handleDic). Registered
// as "QVReward"; the live session manager makes a new one per reward call,
// fills it and lets go of it: the running request keeps it alive until its
// answer has been handled. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kit/addons/qv_reward_interface.h"

// The run-time texts the reward service and the payment service agree on,
// and the request's time-out; the host sets its own before the first reward.
// Main thread only.
struct QVRewardSettings {
    // The room-dictionary key of the reward service's address.
    std::string rewardAddressKey = "rewardServiceUrl";
    // The query key of the pay channel and the names of the two channels.
    std::string payChannelKey = "paychannel";
    std::string firstChannel = "channel1";
    std::string secondChannel = "channel2";
    // The name under which the host registers its payment entry class.
    std::string paymentEntryClass = "QVPaymentEntry";
    double timeoutInterval = 10; // seconds
    // Presents an alert without a title (message, cancel button); the host's
    // alert presenter. Unset: the alert is only logged.
    std::function<void(const std::string& message, const std::string& button)> presentAlert;
};

class QVReward : public IQVReward, public std::enable_shared_from_this<QVReward> {
public:
    static std::shared_ptr<QVReward> create();
    static QVRewardSettings& settings();

    std::string rewardUrl() const override { return "payNotifyUrl"; }
    std::string aSupportKey() const override { return "aliPaySupport"; }
    std::string bSupportKey() const override { return "wxPaySupport"; }

    void setParamDic(const std::optional<nlohmann::json>& paramDic) override { m_paramDic = paramDic; }
    void setCount(uint32_t count) override { m_count = count; }
    void setComment(const std::string& comment) override { m_comment = comment; }
    void setType(int64_t type) override { m_type = type; }
    void setExpireTime(uint64_t expireTime) override { m_expireTime = expireTime; }
    void setExtra(const std::optional<std::string>& extra) override { m_extra = extra; }
    const std::optional<nlohmann::json>& paramDic() const { return m_paramDic; }
    uint32_t count() const { return m_count; }

    void rewardWithCompletion(Completion completion) override;
    void reward(uint32_t count, const std::string& comment, int64_t type, uint64_t expireTime,
                const std::optional<std::string>& extra, Completion completion) override;
    bool handleDic(const nlohmann::json& answer) override;

    // The order request's address; empty when nothing is to be sent.
    std::string orderURL(uint32_t count, const std::string& comment, int64_t type, uint64_t expireTime,
                         const std::optional<std::string>& extra) const;

private:
    QVReward() = default;

    std::optional<nlohmann::json> m_paramDic;
    uint32_t m_count = 0;
    std::string m_comment;
    int64_t m_type = 0;
    uint64_t m_expireTime = 0;
    std::optional<std::string> m_extra;
};
