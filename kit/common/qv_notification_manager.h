// Remembers the notification names an owner registered for through it, so
// that the owner can unregister from all of them at once. Used by one thread
// at a time; takes no lock of its own.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "os/notification_center.h"

class QVNotificationManager {
public:
    // Registers with the default center; a name is recorded, no name
    // registers for every name and records nothing.
    void addObserver(const void* observer, os::NotificationCenter::Handler selector,
                     const std::optional<std::string>& name, const void* object);
    // Unregisters the observer from every recorded name (any sender). The
    // recorded names stay.
    void removeAllObservers(const void* observer);
    const std::set<std::string>& registeredNotifications() const { return m_registeredNotifications; }

private:
    std::set<std::string> m_registeredNotifications;
};
