// Hands out the process-wide tick source, made on the first call (exactly
// once under concurrent first calls) and never freed.
#pragma once

#include <memory>

#include "kit/heartbeat/qv_heartbeat_delegate.h"

class QVHeartbeatFactory {
public:
    static std::shared_ptr<QVHeartbeatDelegate> instanceHeartbeat();
};
