// Notification center (NSNotificationCenter's role): observers register a
// handler for a name (or every name) and optionally one sender object;
// postNotification calls the matching handlers synchronously on the posting
// thread, in registration order. Observers and senders are identified by
// address only. Thread-safe; handlers run outside the center's lock, and one
// removed before its turn is not called.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace os {

struct Notification {
    std::string name;
    const void* object = nullptr;
    nlohmann::json userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();
    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // No name: every name. No object (null): any sender.
    void addObserver(const void* observer, std::optional<std::string> name, const void* object,
                     Handler handler);
    // Removes every registration of the observer.
    void removeObserver(const void* observer);
    // Removes the observer's registrations for that name (none: all names) and
    // that sender (null: any sender).
    void removeObserver(const void* observer, const std::optional<std::string>& name, const void* object);
    void postNotification(const std::string& name, const void* object = nullptr,
                          nlohmann::json userInfo = nlohmann::json());

private:
    struct Entry {
        const void* observer;
        std::optional<std::string> name;
        const void* object;
        std::shared_ptr<Handler> handler; // reset on removal
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries; // guarded by m_mutex
};

} // namespace os
