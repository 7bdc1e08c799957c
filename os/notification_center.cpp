/*
 * Keeps one list of observer registrations under a mutex. A post copies weak references to the
 * matching handlers under the lock, then calls them without it. A removal drops the owning
 * pointers, so a handler removed during a post fails its weak lock and is skipped.
 */
#include "os/notification_center.h"

namespace os {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Allocated once and never deleted, so it outlives other statics at exit.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

void NotificationCenter::addObserver(const void* observer, std::optional<std::string> name,
                                     const void* object, Handler handler) {
    if (!observer || !handler) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null observer or an empty handler is ignored.
    m_entries.push_back(
        Entry{observer, std::move(name), object, std::make_shared<Handler>(std::move(handler))});
}

void NotificationCenter::removeObserver(const void* observer) {
    removeObserver(observer, std::nullopt, nullptr);
}

void NotificationCenter::removeObserver(const void* observer, const std::optional<std::string>& name,
                                        const void* object) {
    // Declared before the lock, so the removed handlers are destroyed after the lock is released.
    std::vector<std::shared_ptr<Handler>> released;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        bool match =
            it->observer == observer && (!name || it->name == name) && (!object || it->object == object);
        if (match) {
            released.push_back(std::move(it->handler));
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

void NotificationCenter::postNotification(const std::string& name, const void* object,
                                          nlohmann::json userInfo) {
    std::vector<std::weak_ptr<Handler>> targets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Entry& e : m_entries) {
            if ((!e.name || *e.name == name) && (!e.object || e.object == object)) {
                targets.push_back(e.handler);
            }
        }
    }
    Notification note{name, object, std::move(userInfo)};
    for (const auto& weak : targets) {
        // The locked pointer keeps a handler alive while it runs, even if it removes itself.
        if (auto handler = weak.lock()) {
            (*handler)(note);
        }
    }
}

} // namespace os
