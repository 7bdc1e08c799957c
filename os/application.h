// The application object (UIApplication's and the main bundle's role): the
// name and version the host application gives itself, the "audio" background
// mode, and the application state, whose changes are posted through the
// default notification center in the platform's order. One per process;
// every method may be called from any thread, notifications are posted on the
// calling thread.
#pragma once

#include <mutex>
#include <string>

namespace os {

inline constexpr const char* UIApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";

class Application {
public:
    enum class State { Active, Inactive, Background };

    static Application& shared();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Default: the program's name.
    std::string displayName() const;
    void setDisplayName(const std::string& name);
    // Default: empty.
    std::string version() const;
    void setVersion(const std::string& version);
    // The "audio" background mode; default off.
    bool backgroundAudio() const;
    void setBackgroundAudio(bool on);

    // The idle timer (screen dimming) switch; default off (the timer runs).
    bool idleTimerDisabled() const;
    void setIdleTimerDisabled(bool disabled);

    State applicationState() const;
    // Moves to `state`, posting on the way (sender: this object)
    // WillResignActive when leaving the active state, DidEnterBackground when
    // reaching the background, WillEnterForeground when leaving it and
    // DidBecomeActive when reaching the active state. No change posts nothing.
    void setApplicationState(State state);
    // Posts WillTerminate; the host application then exits.
    void terminate();

private:
    Application();

    mutable std::mutex m_mutex;
    std::string m_displayName;        // guarded by m_mutex
    std::string m_version;            // guarded by m_mutex
    bool m_backgroundAudio = false;   // guarded by m_mutex
    bool m_idleTimerDisabled = false; // guarded by m_mutex
    State m_state = State::Active;    // guarded by m_mutex
};

} // namespace os
