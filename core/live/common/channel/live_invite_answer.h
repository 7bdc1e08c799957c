// The viewer's answer to an invitation to speak, as the CDN and WebSocket
// players give it: refusing clears the invitation flags, accepting tells the
// facade the publishing starts, sets the flags and starts the player's own
// publishing. On the player's thread (the core's main task thread).
#pragma once

#include <functional>

#include "core/base/base_types.h"

class ILiveEmsTarget;
class ILivePlayerHost;

// `type`: 1 the microphone, 2 the camera, 3 both; any other type is logged
// and gives 10001 with nothing changed. A refusal clears the invited flags
// and sends the status. An acceptance tells `host` (when there is one) that
// audio and/or video open, sets the invited and accepted flags, sends the
// status and then calls `startPublishing(audio, video)`. 0 otherwise.
int LiveAnswerInvite(ILiveEmsTarget& target, ILivePlayerHost* host, DWORD type, BOOL accept,
                     const std::function<void(bool audio, bool video)>& startPublishing);
