// What the kit asks of the optional reward add-on (pomaro). The add-on
// registers its class "QVReward" with os::ClassRegistry; the factory hands out
// a new object on every call as this interface (std::shared_ptr<IQVReward>
// turned into std::shared_ptr<void>), so that callers may cast the pointer
// back. Header only: included by both sides, linked by neither. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class IQVReward {
public:
    // The parsed order answer, or none (transport failure, time-out, a body
    // that is not JSON, an answer nested deeper than 256 levels).
    using Completion = std::function<void(const std::optional<nlohmann::json>& answer)>;

    virtual ~IQVReward() = default;
    // The name of the login-answer key that holds the reward service URL.
    virtual std::string rewardUrl() const = 0;
    // The login-answer keys of the two pay channels' "offered" flags.
    virtual std::string aSupportKey() const = 0;
    virtual std::string bSupportKey() const = 0;

    // The properties the live session manager sets before a reward call.
    // The room dictionary (the login answer); none before the first join.
    virtual void setParamDic(const std::optional<nlohmann::json>& paramDic) = 0;
    // Hundredths of the currency unit; 0 sends nothing.
    virtual void setCount(uint32_t count) = 0;
    virtual void setComment(const std::string& comment) = 0;
    // 0 the first pay channel, anything else the second.
    virtual void setType(int64_t type) = 0;
    virtual void setExpireTime(uint64_t expireTime) = 0;
    virtual void setExtra(const std::optional<std::string>& extra) = 0;

    // Sends the order request with the properties set above.
    virtual void rewardWithCompletion(Completion completion) = 0;
    // Sends the order request; the completion runs later on the main thread.
    // Nothing is sent (and the completion never runs) for amount 0 or without
    // a room dictionary.
    virtual void reward(uint32_t count, const std::string& comment, int64_t type, uint64_t expireTime,
                        const std::optional<std::string>& extra, Completion completion) = 0;
    // Hands the order of an answer to the host's payment service; true when
    // the payment was started.
    virtual bool handleDic(const nlohmann::json& answer) = 0;
};
