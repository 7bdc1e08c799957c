// What the kit asks of the optional reward add-on. The add-on registers its
// class "QVReward" with os::ClassRegistry; the factory must hand out the
// object as this interface (std::shared_ptr<IQVReward> turned into
// std::shared_ptr<void>), so that callers may cast the pointer back.
#pragma once

#include <string>

class IQVReward {
public:
    virtual ~IQVReward() = default;
    // The name of the login-answer key that holds the reward service URL.
    virtual std::string rewardUrl() const = 0;
    virtual std::string aSupportKey() const = 0;
    virtual std::string bSupportKey() const = 0;
};
