// COfflinePlay: the video decode thread's side (decoding, stale-frame drop,
// pictures posted back) and the padding-picture filter both threads use.
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg_queue.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/vod/offline_play.h"
#include "core/vod/offline_play_msgs.h"

// Only key frames reach this, and it runs on the video thread. The MD5 list is read under
// m_mutexPadding, and only the matched type is copied out, so that lock is released before the
// sink lock is taken and the two are never held together.
void COfflinePlay::FilterVideoFrame(const BYTE* payload, DWORD length) {
    bool matched = false;
    DWORD type = 0;
    {
        CLockObjT<CMutexWrapper> guard(m_mutexPadding);
        for (const VideoPaddingInfo& info : m_vecPaddingInfo) {
            if (MatchMd5(payload, length, info.length, info.md5)) {
                matched = true;
                type = info.type;
                break;
            }
        }
    }
    // The sink is called under its lock: this may run on the video thread
    // while the player's thread replaces or clears the sink.
    if (matched) {
        // exchange makes the switch fire once: OnVideoEnd on the first padding frame after real
        // video, and OnVideoBegin on the first real key frame after padding.
        if (!m_bPaddingVideo.exchange(true)) {
            CLockObjT<CMutexWrapper> guard(m_mutexSink);
            if (m_pSink)
                m_pSink->OnVideoEnd();
        }
        m_bPaddingSeen = true;
        QV_LOG_INFO_THIS("video match md5, type:" << type);
        return;
    }
    if (m_bPaddingVideo.exchange(false)) {
        CLockObjT<CMutexWrapper> guard(m_mutexSink);
        if (m_pSink)
            m_pSink->OnVideoBegin();
    }
}

// Once one frame of a group is dropped, every later frame of that group is dropped too. Otherwise
// a frame counts as stale only if it is outside the current group and has waited longer than
// kStaleFrameMs since it was posted.
bool COfflinePlay::IsStaleFrame(const CVideoMsg& msg) const {
    if (msg.m_group == m_dwDroppedGroup)
        return true; // the rest of a group whose earlier frames were dropped
    return msg.m_group != m_dwVideoGroup.load() && get_tick_count() - msg.m_postTick > kStaleFrameMs;
}

void COfflinePlay::OnVideoThreadMsg(CVideoMsg& msg) {
    // The low four bits hold the message kind. The higher bits are flags: catch-up, size-only and
    // decode-only.
    const int kind = msg.m_kind & 0x0F;
    // A decoder swap is handled even while stopped. The message's pointer is cleared so that it no
    // longer refers to the decoder, and the last size is zeroed so that the next picture reports
    // its size.
    if (kind == CVideoMsg::kNewDecoder) {
        if (m_pThreadDecoder)
            DestroyUniH264Decode(m_pThreadDecoder);
        m_pThreadDecoder = msg.m_decoder;
        msg.m_decoder = nullptr;
        m_nLastDecodeWidth = 0;
        m_nLastDecodeHeight = 0;
        return;
    }
    if (!m_bReaderOpen)
        return; // stopped
    if (kind == CVideoMsg::kReset) {
        m_bSkipDecode = false;
        return;
    }
    if (!m_pThreadDecoder)
        return;
    if (kind == CVideoMsg::kConfig) {
        int width = 0;
        int height = 0;
        // The sequence header configures the decoder. The width and height it returns are not
        // used.
        m_pThreadDecoder->SetAVG(reinterpret_cast<LPBYTE>(msg.m_payload.data()),
                                 static_cast<DWORD>(msg.m_payload.size()), width, height);
        return;
    }
    if (kind != CVideoMsg::kKeyFrame && kind != CVideoMsg::kInterFrame)
        return;
    if (msg.m_generation != m_dwGeneration.load())
        return; // a frame of an earlier recording or of the position before a seek
    const bool key = kind == CVideoMsg::kKeyFrame;
    // While skipping, only catch-up frames are decoded. A key frame arriving here is unexpected
    // and is logged.
    if (m_bSkipDecode && !(msg.m_kind & CVideoMsg::kCatchUp)) {
        if (key)
            QV_LOG_ERROR_THIS("Assert failed: nType !=1");
        return;
    }
    // Catch-up frames are never dropped as stale.
    if (!(msg.m_kind & CVideoMsg::kCatchUp) && IsStaleFrame(msg)) {
        if (m_dwDroppedGroup != msg.m_group)
            QV_LOG_WARN_THIS("video thread behind, drop the rest of group " << msg.m_group);
        m_dwDroppedGroup = msg.m_group;
        return;
    }
    if (key)
        FilterVideoFrame(reinterpret_cast<const BYTE*>(msg.m_payload.data()),
                         static_cast<DWORD>(msg.m_payload.size()));
    // The padding state set by a key frame also skips the inter frames after it.
    if (m_bPaddingVideo)
        return;
    LPBYTE picture = nullptr;
    DWORD pictureLen = 0;
    int width = 0;
    int height = 0;
    m_pThreadDecoder->DecodeFrame(reinterpret_cast<LPBYTE>(msg.m_payload.data()),
                                  static_cast<DWORD>(msg.m_payload.size()), key ? TRUE : FALSE, picture,
                                  pictureLen, width, height);
    if (!picture || !pictureLen || width <= 0 || height <= 0 || !m_pMsgQueue)
        return;
    const bool sizeOnly = (msg.m_kind & CVideoMsg::kSizeOnly) != 0;
    // Decode-only frames move the decoder state forward without posting anything, unless size-only
    // is also set.
    if ((msg.m_kind & CVideoMsg::kDecodeOnly) && !sizeOnly)
        return;
    // The check happens before the stored size is updated. Because a new decoder zeroes the stored
    // size, the first picture after a decoder swap always counts as a change.
    const bool sizeChanged = width != m_nLastDecodeWidth || height != m_nLastDecodeHeight;
    m_nLastDecodeWidth = width;
    m_nLastDecodeHeight = height;
    std::unique_ptr<std::string> copy;
    if (!sizeOnly) {
        // The decoder reuses its buffer: the one copy of the picture.
        copy = m_picturePool->Take();
        copy->assign(reinterpret_cast<const char*>(picture), pictureLen);
    }
    // The message reports a size to the sink when the size changed or when only the size was
    // wanted.
    m_pMsgQueue->Post(new CVideoDecodeMsg(this, m_alive.Watch(), msg.m_timeStamp, std::move(copy),
                                          m_picturePool, static_cast<WORD>(width), static_cast<WORD>(height),
                                          sizeChanged || sizeOnly, sizeOnly, msg.m_generation));
}

void COfflinePlay::OnVideoDecoded(CVideoDecodeMsg& msg) {
    QV_CHECK_THREAD(m_est);
    // This runs on the player's thread. A picture is dropped if the sink or reader is gone, or if
    // a seek or a new recording changed the generation after it was posted.
    if (!m_pSink || !m_flv_reader || msg.m_generation != m_dwGeneration.load())
        return;
    if (msg.m_sizeChanged)
        m_pSink->OnVideoParam(msg.m_timeStamp, msg.m_height, msg.m_width, true);
    if (msg.m_sizeOnly || !msg.m_picture || !m_pSink)
        return;
    // The copy made on the video thread is one block: hand it on as it is.
    m_pSink->OnVideo(msg.m_timeStamp, reinterpret_cast<const unsigned char*>(msg.m_picture->data()),
                     static_cast<unsigned>(msg.m_picture->size()));
    // The first-frame notice is sent once, while m_bFirstFrameNotified stays set.
    if (!m_bFirstFrameNotified && m_pSink) {
        m_bFirstFrameNotified = true;
        m_pSink->OnFirstFrameNfy();
    }
    // 0xFFFFFFFF marks that the open time has already been logged, so the time to the first
    // picture is logged only once.
    if (m_dwFirstOpenVideoTime != 0xFFFFFFFF) {
        const DWORD now = get_tick_count();
        QV_LOG_INFO_THIS("COfflinePlay Seconds to open video time="
                         << now - m_dwFirstOpenVideoTime << ",dwCurTime=" << now
                         << ",m_dwFirstOpenVideoTime=" << m_dwFirstOpenVideoTime);
        m_dwFirstOpenVideoTime = 0xFFFFFFFF;
    }
}
