// The reward overlay of the reward add-on (pomaro), registered as
// "QVRewardView" with os::ClassRegistry; the factory hands out a new overlay
// as std::shared_ptr<IQVRewardView>. Header only. Main thread only.
#pragma once

#include <memory>
#include <vector>

namespace os {
class Window;
}

class IQVRewardView {
public:
    virtual ~IQVRewardView() = default;
    // The preset amounts in currency units (the host's "rewardArray");
    // empty opens the typing panel.
    virtual void setRewardArray(const std::vector<double>& amounts) = 0;
    virtual std::vector<double> rewardArray() const = 0;
    // Covers the window and slides the amount panel in; again replays it.
    virtual void showInWindow(const std::shared_ptr<os::Window>& window) = 0;
    virtual void hideInWindow() = 0;
    // Drops the overlay's observers and timers; call before letting go of it.
    virtual void invalidate() = 0;
};
