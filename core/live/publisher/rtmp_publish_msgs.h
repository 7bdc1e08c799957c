// The messages of the speaker publisher and its two-way audio records.
// CAudioMsg (kind 0) and CVideoMsg run on the publisher's task threads,
// which Stop joins before the publisher goes (a stopped queue ends them
// unrun), so their plain publisher pointer stays valid. CAudioMsg (kind 1)
// and CVideoSendMsg run on the main task thread, where the publisher may be
// gone: they hold an alive watch. Every message carries the start
// generation it was made in and is dropped once the publisher was stopped.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "core/base/loop/msg.h"
#include "core/live/publisher/rtmp_publish.h"
#include "core/play/live_alive_token.h"

class CRtmpPublish::CAudioMsg : public IMsg {
public:
    enum Kind : int { kEncode = 0, kSend = 1 };
    CAudioMsg(CRtmpPublish* publisher, CLiveAliveWatch alive, DWORD generation, std::string pcm,
              std::string frame, WORD level, int kind)
        : m_publisher(publisher), m_alive(std::move(alive)), m_generation(generation), m_pcm(std::move(pcm)),
          m_frame(std::move(frame)), m_level(level), m_kind(kind) {}
    int OnMsgHandled() override;

private:
    CRtmpPublish* m_publisher; // not owned; see the file comment
    CLiveAliveWatch m_alive;
    DWORD m_generation;
    std::string m_pcm;
    std::string m_frame;
    WORD m_level;
    int m_kind;
};

class CRtmpPublish::CVideoMsg : public IMsg {
public:
    CVideoMsg(CRtmpPublish* publisher, DWORD generation) : m_publisher(publisher), m_generation(generation) {}
    int OnMsgHandled() override;

private:
    CRtmpPublish* m_publisher; // not owned; outlives the video thread
    DWORD m_generation;
};

class CRtmpPublish::CVideoSendMsg : public IMsg {
public:
    CVideoSendMsg(CRtmpPublish* publisher, CLiveAliveWatch alive, DWORD generation, std::string payload,
                  DWORD tick, DWORD width, DWORD height, AVCPackageType type)
        : m_publisher(publisher), m_alive(std::move(alive)), m_generation(generation),
          m_payload(std::move(payload)), m_tick(tick), m_width(width), m_height(height), m_type(type) {}
    int OnMsgHandled() override;

private:
    CRtmpPublish* m_publisher; // not owned; valid only while m_alive says so
    CLiveAliveWatch m_alive;
    DWORD m_generation;
    std::string m_payload;
    DWORD m_tick;
    DWORD m_width;
    DWORD m_height;
    AVCPackageType m_type;
};

// One received packet waiting in its channel.
struct CRtmpPublish::CAudioData {
    DWORD m_dwSeq = 0;
    std::string m_strData;
    WORD m_wLevel = 0;
};

// One other speaker.
struct CRtmpPublish::CAudioChannel {
    CAudioChannel() = default;
    ~CAudioChannel();
    CAudioChannel(const CAudioChannel&) = delete;
    CAudioChannel& operator=(const CAudioChannel&) = delete;

    DWORD m_dwChannelID = 0;
    DWORD m_dwSSRC = 0;
    DWORD m_dwLastSeq = 0xFFFF;
    DWORD m_dwLastRecvTime = 0;
    DWORD m_dwTimeout = CRtmpPublish::kChannelTimeoutMs;
    IUniAudioDecoder* m_pDecoder = nullptr; // owned
    std::list<CAudioData> m_dataList;
};
