// The reward overlay of the reward add-on (pomaro), registered as
// "QVRewardView" with os::ClassRegistry. The overlay is one shared instance
// over the application's key window; the factory hands out a new handle to
// it (its class methods) as std::shared_ptr<IQVRewardView>. Header only.
// Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

class IQVRewardView {
public:
    virtual ~IQVRewardView() = default;
    // Makes the shared overlay when there is none and shows it over the key
    // window: the amount grid slides in (again on a second call), or the
    // typing panel opens when the host configured no amounts.
    virtual void showInWindow() = 0;
    // Closes the shared overlay as a background tap does, then drops it.
    virtual void hideInWindow() = 0;
    // Removes the shared overlay from its window at once and drops it.
    virtual void invalidate() = 0;
    // The preset amounts of the shared overlay, as the host configured them
    // (texts); none while there is no overlay or no configuration.
    virtual std::optional<std::vector<std::string>> rewards() const = 0;
};
