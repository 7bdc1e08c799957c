/*
 * Registers observers with the default notification center and records each name used, so that an
 * observer can later be unregistered from every recorded name.
 */
#include "kit/common/qv_notification_manager.h"

void QVNotificationManager::addObserver(const void* observer, os::NotificationCenter::Handler selector,
                                        const std::optional<std::string>& name, const void* object) {
    os::NotificationCenter::defaultCenter().addObserver(observer, name, object, std::move(selector));
    if (name) {
        m_registeredNotifications.insert(*name);
    }
}

void QVNotificationManager::removeAllObservers(const void* observer) {
    // Only recorded names are removed; a registration made without a name is not undone here.
    for (const std::string& name : m_registeredNotifications) {
        os::NotificationCenter::defaultCenter().removeObserver(observer, name, nullptr);
    }
}
