/*
 * Forwards every call to one tick source, by default the process-wide one from QVHeartbeatFactory;
 * the facade keeps no state of its own, so destroying it leaves the source running.
 */
#include "kit/heartbeat/qv_heartbeat.h"

#include "kit/heartbeat/qv_heartbeat_factory.h"
#include "os/log.h"

QVHeartbeat::QVHeartbeat() : m_source(QVHeartbeatFactory::instanceHeartbeat()) {}

QVHeartbeat::QVHeartbeat(std::shared_ptr<QVHeartbeatDelegate> source)
    : m_source(source ? std::move(source) : QVHeartbeatFactory::instanceHeartbeat()) {}

QVHeartbeat::~QVHeartbeat() {
    os::log("heartbeat dealloc");
}

void QVHeartbeat::startHeartbeat() {
    m_source->startHeartbeat();
}

void QVHeartbeat::stopHeartbeat() {
    m_source->stopHeartbeat();
}

bool QVHeartbeat::addTask(QVHeartbeatBlock task) {
    return m_source->addTask(std::move(task));
}

void QVHeartbeat::setCastHeartbeat(QVHeartbeatBlock block) {
    m_source->setCastHeartbeat(std::move(block));
}

void QVHeartbeat::removeCastHeartbeat(QVHeartbeatBlock block) {
    m_source->removeCastHeartbeat(std::move(block));
}
