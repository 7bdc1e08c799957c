// IQvRtmpPublish, the speaker publisher as the application layer sees it, and
// IQvRtmpPublishSink, its events. Start and Stop come on the core's main task
// thread; SendAudio and SendVideo on the application's capture threads;
// GetCurrentAudioLevel on any thread. Callbacks arrive on the main task thread.
#pragma once

#include "core/base/base_types.h"

class IQvRtmpPublishSink;

class IQvRtmpPublish {
public:
    // 0 taken, 10001 refused.
    virtual int SendAudio(const BYTE* pcm, DWORD length) = 0;
    virtual int SendVideo(const BYTE* picture, DWORD length, DWORD width, DWORD height) = 0;
    // The microphone level, 0 to 9.
    virtual int GetCurrentAudioLevel() = 0;
    virtual ~IQvRtmpPublish() = default;
    // avType: 1 audio, 2 video, 3 both. 0, 10001 or 10008.
    virtual int Start(IQvRtmpPublishSink* sink, DWORD avType) = 0;
    virtual int Stop() = 0;
};

class IQvRtmpPublishSink {
public:
    // result: 6 on air, or the join codes 8 to 12; isAac: the two-way audio is AAC.
    virtual void OnPublishInit(int result, BOOL isAac) = 0;
    // 4: the server ended the stream.
    virtual void OnPublishLeave(int reason) = 0;
    // Mixed audio of the other speakers.
    virtual void OnPublishAudio(const BYTE* pcm, DWORD length, WORD level) = 0;
    virtual int OnGetAudioQueueLen() = 0;

protected:
    ~IQvRtmpPublishSink() = default;
};
