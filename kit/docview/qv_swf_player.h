// The one slide engine of the process as the document views see it:
// QVSwfPlayer owns the engine and its sink, runs the engine's animation clock
// on a repeating main-run-loop timer and hands the engine's redraw and
// open-complete notices to one delegate (the document view set up last).
// Main thread only; nothing here locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/slides/player/swf_player.h"
#include "os/run_loop.h"

// What the player tells its delegate.
class QVSwfPlayerDelegate {
public:
    virtual ~QVSwfPlayerDelegate() = default;
    virtual void swfPlayerNeedDraw() = 0;
    virtual void swfPlayerOnOpenComplete(int32_t userID) = 0;
};

// What the sink forwards from the engine to the player.
class QVDocSwfDelegate {
public:
    virtual ~QVDocSwfDelegate() = default;
    virtual void OnBeginDraw(SwfPlayerBase* player) = 0;
    virtual void OnEndDraw(SwfPlayerBase* player) = 0;
    virtual void OnSetTimer(SwfPlayerBase* player) = 0;
    virtual void OnKillTimer(SwfPlayerBase* player) = 0;
    virtual void NeedDraw(SwfPlayerBase* player) = 0;
    virtual void OnOpenComplete(SwfPlayerBase* player, int32_t userID) = 0;
};

// The engine's sink: forwards every slot to a weakly held receiver; a gone
// receiver makes every slot a no-op.
class QVSwfPlayerSink final : public SwfPlayerSink {
public:
    explicit QVSwfPlayerSink(std::weak_ptr<QVDocSwfDelegate> receiver);
    ~QVSwfPlayerSink();
    QVSwfPlayerSink(const QVSwfPlayerSink&) = delete;
    QVSwfPlayerSink& operator=(const QVSwfPlayerSink&) = delete;

    void OnBeginDraw(SwfPlayerBase* player) override;
    void OnEndDraw(SwfPlayerBase* player) override;
    void OnSetTimer(SwfPlayerBase* player) override;
    void OnKillTimer(SwfPlayerBase* player) override;
    void NeedDraw(SwfPlayerBase* player) override;
    void OnOpenComplete(SwfPlayerBase* player, int id) override;
    // The engine prints its own log lines already.
    void OnOutputLog(bool isError, const char* text) override {}

private:
    std::weak_ptr<QVDocSwfDelegate> m_receiver;
};

class QVSwfPlayer : public QVDocSwfDelegate, public std::enable_shared_from_this<QVSwfPlayer> {
public:
    using OpenBlock = std::function<void(bool opened)>;
    static constexpr std::chrono::milliseconds kTimerInterval{66};

    // The process's player, made on first use; it lives until the process ends.
    static std::shared_ptr<QVSwfPlayer> sharedSwfPlayer();
    // A player with an engine of its own (the shared one is the only one an
    // application uses; tests make their own to release it).
    static std::shared_ptr<QVSwfPlayer> create();
    ~QVSwfPlayer() override;
    QVSwfPlayer(const QVSwfPlayer&) = delete;
    QVSwfPlayer& operator=(const QVSwfPlayer&) = delete;

    std::shared_ptr<QVSwfPlayerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<QVSwfPlayerDelegate> delegate) { m_delegate = std::move(delegate); }

    void setLimitTextureCount(uint64_t limitTextureCount);
    void setBackgroundColor(int32_t red, int32_t green, int32_t blue);
    // Opens the page synchronously; block gets whether the page now shows.
    // An empty path is no path. Without an engine block is not called.
    void openFileWithPath(const std::string& filePath, const std::string& aniCfg, const OpenBlock& block);
    void openFileWithData(const std::vector<uint8_t>& data, const std::vector<uint8_t>& aniCfg,
                          const OpenBlock& block);
    void goToAnimationStep(int32_t step, bool animate);
    // Leaves the page open: the next open replaces it.
    void closeFile() {}
    // -1 without an engine.
    int32_t getFrameCount();
    void setViewPortX(float viewPortX, float viewPortY, float viewPortWidth, float viewPortHeight);
    // Draws into the framebuffer of the GL context current on this thread.
    void draw();
    int32_t nextAnimation();
    // Destroys the engine and the sink; a running timer keeps firing and its
    // ticks do nothing.
    void releaseSwfRender();

    void OnBeginDraw(SwfPlayerBase*) override {}
    void OnEndDraw(SwfPlayerBase*) override {}
    void OnSetTimer(SwfPlayerBase* player) override;
    void OnKillTimer(SwfPlayerBase* player) override;
    void NeedDraw(SwfPlayerBase* player) override;
    void OnOpenComplete(SwfPlayerBase* player, int32_t userID) override;

    // The timer's tick: one CallOnTimer when an engine exists.
    void _startTimer();

    SwfPlayerBase* engine() const { return m_qvSwfPlayer; }
    const std::shared_ptr<os::Timer>& timer() const { return m_timer; }

protected:
    QVSwfPlayer() = default;
    void init();

private:
    std::weak_ptr<QVSwfPlayerDelegate> m_delegate;
    SwfPlayerBase* m_qvSwfPlayer = nullptr;
    QVSwfPlayerSink* m_qvSwfPlayerSink = nullptr;
    std::shared_ptr<os::Timer> m_timer;
};
