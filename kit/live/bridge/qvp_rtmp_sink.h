// Making and deleting the live event sink, QVPRtmpSink: the implementation of
// the core's IRtmpPlayerSink for one join of a live session manager. The class
// itself is declared in qvp_rtmp_sink_internal.h, which is not installed, so
// that the core's interface stays out of the kit's headers and exports. The
// bridge makes one sink per join on the heartbeat thread and deletes it after
// the player has left or been destroyed; the sink holds its manager weakly.
#pragma once

#include <memory>

#include "core/base/util/export.h"

// The core's interfaces take their visibility from their first declaration:
// declared here first, they would be exported from the kit's library.
#pragma GCC visibility push(hidden)
class IRtmpPlayerSink;
#pragma GCC visibility pop
class QVPPlayerManager;

QV_HIDDEN IRtmpPlayerSink* QVPRtmpSinkCreate(std::weak_ptr<QVPPlayerManager> manager);
QV_HIDDEN void QVPRtmpSinkDelete(IRtmpPlayerSink* sink);
