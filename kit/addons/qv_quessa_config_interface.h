// The host application's configuration as the reward overlay reads it. The
// host registers its configuration class as "QVQuessaConfig" with
// os::ClassRegistry; the factory is the class's sharedInstance: it hands out
// the configuration object as std::shared_ptr<IQVQuessaConfig>, or null when
// there is none. Header only. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

class IQVQuessaConfig {
public:
    virtual ~IQVQuessaConfig() = default;
    // The preset reward amounts ("rewardArray"), as texts; none when unset.
    virtual std::optional<std::vector<std::string>> rewardArray() const = 0;
};
