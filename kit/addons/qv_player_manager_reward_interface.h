// What the reward overlay asks of the live session manager, which registers
// its shared manager as "QVPPlayerManager" with os::ClassRegistry (the factory
// hands out that one object as std::shared_ptr<IQVPPlayerManagerReward>).
// Header only. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class IQVPPlayerManagerReward {
public:
    virtual ~IQVPPlayerManagerReward() = default;
    // Amount in hundredths of the currency unit; type 0 the first pay channel.
    virtual void reward(uint32_t count, const std::string& comment, int32_t type, uint64_t expireTime,
                        const std::optional<std::string>& extra) = 0;
};
