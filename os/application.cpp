/*
 * Holds the process's one application object: a few settings behind a mutex, and an application
 * state whose changes are announced through the default notification center. setApplicationState
 * swaps the state under the lock and then, outside it, posts the notifications for the move on the
 * caller's thread, with this object as sender. terminate posts only the termination notice.
 */
#include "os/application.h"

#include <cerrno>
#include <vector>

#include "os/notification_center.h"

namespace os {

Application& Application::shared() {
    // The function-local static is set up only once, even when the first calls come from several
    // threads at the same time.
    static Application* app = new Application(); // lives until exit
    return *app;
}

Application::Application()
    : m_displayName(program_invocation_short_name ? program_invocation_short_name : "") {}

std::string Application::displayName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_displayName;
}

void Application::setDisplayName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_displayName = name;
}

std::string Application::version() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version;
}

void Application::setVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = version;
}

bool Application::backgroundAudio() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_backgroundAudio;
}

void Application::setBackgroundAudio(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_backgroundAudio = on;
}

bool Application::idleTimerDisabled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_idleTimerDisabled;
}

void Application::setIdleTimerDisabled(bool disabled) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idleTimerDisabled = disabled;
}

Application::State Application::applicationState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void Application::setApplicationState(State state) {
    State old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old = m_state;
        m_state = state;
    }
    // The state has already been stored by this point, so setting the current state again posts
    // nothing at all.
    if (old == state) {
        return;
    }
    // Notices for leaving a state go before notices for reaching one. Active to Background posts
    // WillResignActive and then DidEnterBackground. Inactive to Background posts only
    // DidEnterBackground, because neither Active nor Background is being left.
    std::vector<const char*> names;
    if (old == State::Active) {
        names.push_back(UIApplicationWillResignActiveNotification);
    }
    if (old == State::Background) {
        names.push_back(UIApplicationWillEnterForegroundNotification);
    }
    if (state == State::Background) {
        names.push_back(UIApplicationDidEnterBackgroundNotification);
    }
    if (state == State::Active) {
        names.push_back(UIApplicationDidBecomeActiveNotification);
    }
    // Posted outside the lock: observers may read the state.
    for (const char* name : names) {
        NotificationCenter::defaultCenter().postNotification(name, this);
    }
}

// The application state is not changed; only the notification is posted.
void Application::terminate() {
    NotificationCenter::defaultCenter().postNotification(UIApplicationWillTerminateNotification, this);
}

} // namespace os
