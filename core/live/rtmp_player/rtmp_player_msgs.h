// The two messages between the RTMP live viewer and its decode thread:
// CVideoMsg carries one H.264 payload to the decode thread (posted by the
// player on the main task thread, run on the decode thread, which the player
// stops and joins before it goes); CVideoDecodeMsg carries one picture back
// to the main task thread, where the player may already be gone: it holds an
// alive watch and is deleted unshown when the player no longer exists.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/loop/msg.h"
#include "core/live/common/live_alive_token.h"
#include "core/live/rtmp_player/rtmp_player.h"

class CRtmpPlayer::CVideoMsg : public IMsg {
public:
    enum Kind : int { kSequenceHeader = 0, kKeyFrame = 1, kOtherFrame = 2 };

    CVideoMsg(CRtmpPlayer* player, CLiveAliveWatch alive, std::string data, int type, DWORD time)
        : m_player(player), m_alive(std::move(alive)), m_data(std::move(data)), m_type(type), m_time(time) {}
    int OnMsgHandled() override;

    CRtmpPlayer* m_player; // not owned; outlives the decode thread
    CLiveAliveWatch m_alive;
    std::string m_data; // after the 5-byte FLV video header
    int m_type;
    DWORD m_time;
};

class CRtmpPlayer::CVideoDecodeMsg : public IMsg {
public:
    CVideoDecodeMsg(CRtmpPlayer* player, CLiveAliveWatch alive, DWORD time, CDataPackage* package, WORD width,
                    WORD height)
        : m_player(player), m_alive(std::move(alive)), m_time(time), m_package(package), m_width(width),
          m_height(height) {}
    ~CVideoDecodeMsg() override {
        if (m_package)
            m_package->DestroyPackage();
    }
    CVideoDecodeMsg(const CVideoDecodeMsg&) = delete;
    CVideoDecodeMsg& operator=(const CVideoDecodeMsg&) = delete;

    int OnMsgHandled() override;
    // Deletes the message unless the player's list kept it. A message that
    // a stopped queue drops without running is deleted too.
    void OnDestory() override {
        if (m_deleteOnDestroy)
            delete this;
    }

    CRtmpPlayer* m_player; // not owned; valid only while m_alive says so
    CLiveAliveWatch m_alive;
    DWORD m_time;
    CDataPackage* m_package; // owned
    WORD m_width;
    WORD m_height;
    bool m_deleteOnDestroy = true;
};

inline DWORD RtmpDecodedTime(const CRtmpPlayer::CVideoDecodeMsg* msg) {
    return msg->m_time;
}
