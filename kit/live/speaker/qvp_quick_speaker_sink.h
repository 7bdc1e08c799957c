// Making and deleting the speaker sink, QVPQuickSpeakerSink: the
// implementation of the core's IQvRtmpPublishSink for a manager's speaker
// publisher. The class itself is declared in qvp_quick_speaker_sink.cpp only,
// so that the core's interface stays out of the kit's headers and exports.
// The bridge makes one when it creates a publisher and deletes it after the
// publisher is destroyed (heartbeat thread); the sink holds its manager
// weakly.
#pragma once

#include <memory>

#include "core/base/util/export.h"

// Declared hidden first, as in qvp_rtmp_sink.h.
#pragma GCC visibility push(hidden)
class IQvRtmpPublishSink;
#pragma GCC visibility pop
class QVPPlayerManager;

QV_HIDDEN IQvRtmpPublishSink* QVPQuickSpeakerSinkCreate(std::weak_ptr<QVPPlayerManager> manager);
QV_HIDDEN void QVPQuickSpeakerSinkDelete(IQvRtmpPublishSink* sink);
