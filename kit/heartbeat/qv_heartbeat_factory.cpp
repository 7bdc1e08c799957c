#include "kit/heartbeat/qv_heartbeat_factory.h"

#include "kit/heartbeat/qv_timer_heartbeat.h"

std::shared_ptr<QVHeartbeatDelegate> QVHeartbeatFactory::instanceHeartbeat() {
    // Leaked on purpose: the tick thread may still run while statics are torn down.
    static auto* source = new std::shared_ptr<QVHeartbeatDelegate>(std::make_shared<QVTimerHeartbeat>());
    return *source;
}
