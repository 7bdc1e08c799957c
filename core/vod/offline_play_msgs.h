// The two messages between the recorded-session player and its video decode
// thread. CVideoMsg carries flattened frame bytes (never a reader's package)
// or a decoder handed over to the thread; it runs on the decode thread, which
// the player stops and joins before it goes. CVideoDecodeMsg carries one
// picture copy back to the player's thread, where the player may already be
// gone: it holds an alive watch and is deleted unshown then.
#pragma once

#include <string>

#include "core/base/data_package.h"
#include "core/base/loop/msg.h"
#include "core/base/time_value.h"
#include "core/media/codec/video/uni_h264_decoder.h"
#include "core/play/live_alive_token.h"
#include "core/vod/offline_play.h"

class COfflinePlay::CVideoMsg : public IMsg {
public:
    // Low 4 bits: the kind; kDecodeOnly: decode, show nothing; kSizeOnly:
    // report only the picture size (the replay after CloseVideo); kCatchUp:
    // a frame of a seek's catch-up group, decoded even when a later key
    // frame has come meanwhile (the picture at the target depends on it).
    enum : int {
        kConfig = 0,
        kKeyFrame = 1,
        kInterFrame = 2,
        kReset = 5,
        kNewDecoder = 6,
        kDecodeOnly = 16,
        kSizeOnly = 32,
        kCatchUp = 64,
    };

    CVideoMsg(COfflinePlay* player, std::string payload, int kind, DWORD timeStamp, DWORD generation,
              DWORD group = 0)
        : m_player(player), m_payload(std::move(payload)), m_kind(kind), m_timeStamp(timeStamp),
          m_generation(generation), m_group(group), m_postTick(get_tick_count()) {}
    ~CVideoMsg() override {
        // A decoder whose message was dropped unrun (the thread stopped).
        if (m_decoder)
            DestroyUniH264Decode(m_decoder);
    }
    CVideoMsg(const CVideoMsg&) = delete;
    CVideoMsg& operator=(const CVideoMsg&) = delete;

    int OnMsgHandled() override {
        if (m_player)
            m_player->OnVideoThreadMsg(*this);
        return 0;
    }

    COfflinePlay* m_player; // not owned; outlives the decode thread
    std::string m_payload;
    int m_kind;
    DWORD m_timeStamp;
    DWORD m_generation;
    DWORD m_group;                         // the group of pictures of a frame (m_dwVideoGroup when posted)
    DWORD m_postTick;                      // when it was posted
    IUniVideoDecoder* m_decoder = nullptr; // kNewDecoder: owned until the thread takes it
};

class COfflinePlay::CVideoDecodeMsg : public IMsg {
public:
    CVideoDecodeMsg(COfflinePlay* player, CLiveAliveWatch alive, DWORD timeStamp,
                    std::unique_ptr<std::string> picture, std::shared_ptr<CPicturePool> pool, WORD width,
                    WORD height, bool sizeChanged, bool sizeOnly, DWORD generation)
        : m_player(player), m_alive(std::move(alive)), m_timeStamp(timeStamp), m_picture(std::move(picture)),
          m_pool(std::move(pool)), m_width(width), m_height(height), m_sizeChanged(sizeChanged),
          m_sizeOnly(sizeOnly), m_generation(generation) {}
    ~CVideoDecodeMsg() override {
        if (m_picture && m_pool)
            m_pool->Give(std::move(m_picture));
    }
    CVideoDecodeMsg(const CVideoDecodeMsg&) = delete;
    CVideoDecodeMsg& operator=(const CVideoDecodeMsg&) = delete;

    int OnMsgHandled() override {
        if (m_alive.Alive())
            m_player->OnVideoDecoded(*this);
        return 0;
    }

    COfflinePlay* m_player; // not owned; valid only while m_alive says so
    CLiveAliveWatch m_alive;
    DWORD m_timeStamp;
    std::unique_ptr<std::string> m_picture; // null for a size report
    std::shared_ptr<CPicturePool> m_pool;   // where the picture's buffer goes back
    WORD m_width;
    WORD m_height;
    bool m_sizeChanged;
    bool m_sizeOnly;
    DWORD m_generation;
};
