// The WebSocket live viewer's tag handlers: FLV audio through the live
// players' shared audio front (decoded here, on the main task thread), H.264
// decoded on the player's decode thread into one frame buffer or handed out
// as Annex B, and the session's XML commands carried in script-data tags.
#include <tinyxml.h>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"
#include "core/media/amf/amf_object.h"
#include "core/media/amf/flash_stream.h"
#include "core/media/codec/video/uni_h264_decoder.h"
#include "core/media/rtmp/rtmp_invoke.h"
#include "core/live/common/live_xml_guard.h"
#include "core/wslive/ws_live_player.h"

namespace {

// An FLV video tag body starts with the frame-type and codec byte, the AVC packet type and a
// three-byte composition time; every payload handed on begins after these five bytes.
constexpr DWORD kFlvVideoHeaderLen = 5;

} // namespace

// ---- the decode thread ----

int CHttpPlayer::StartDecodeThread() {
    // A second start keeps the thread already running.
    if (m_decodeThread)
        return RV_OK;
    // A reported success that still leaves the pointer null counts as a failure, and the pointer
    // is cleared so HandleVideoData decodes inline instead of posting.
    if (CThreadManager::Instance()->CreateTaskThread(m_decodeThread, false, CThreadManager::TF_JOINABLE, -1) !=
            RV_OK ||
        !m_decodeThread) {
        m_decodeThread = nullptr;
        return RV_ERROR_FAILURE;
    }
    return RV_OK;
}

// The pointer is cleared only after the thread has been joined and destroyed, so later tags fall
// back to inline decoding and never post to a dying queue.
void CHttpPlayer::StopDecodeThread() {
    if (!m_decodeThread)
        return;
    // Not under the decoder lock: a frame being decoded holds it. The stop
    // waits for the frames queued before it.
    m_decodeThread->Stop();
    m_decodeThread->Join();
    m_decodeThread->Destory(0);
    m_decodeThread = nullptr;
}

// Taken under the decoder lock so a frame being decoded on the decode thread never sees its
// decoder destroyed under it.
void CHttpPlayer::DestroyVideoDecoder() {
    CLockObjT<CMutexWrapper> guard(m_decoderLock);
    if (m_videoDecoder) {
        DestroyUniH264Decode(m_videoDecoder);
        m_videoDecoder = nullptr;
    }
}

// Replaces any decoder with a fresh one primed with the AVC configuration record; it runs on the
// decode thread for a posted configuration, otherwise on the caller's thread.
void CHttpPlayer::NewVideoDecoder(const std::string& record) {
    CLockObjT<CMutexWrapper> guard(m_decoderLock);
    if (m_videoDecoder)
        DestroyUniH264Decode(m_videoDecoder);
    m_videoDecoder = CreateUniH264Decode(m_nPixelKind);
    int width = 0;
    int height = 0;
    // SetAVG takes a writable buffer, so it gets a local copy of the record.
    std::string copy = record;
    if (m_videoDecoder)
        m_videoDecoder->SetAVG(reinterpret_cast<LPBYTE>(copy.data()), static_cast<DWORD>(copy.size()), width, height);
    // Without a decode thread the record's size is the stream's; on the
    // thread the first decoded picture sets it.
    if (!m_decodeThread) {
        // If the decoder could not be created, SetAVG is not called and the size becomes 0 by 0.
        m_nWidth = width;
        m_nHeight = height;
    }
}

// Runs on the decode thread when the queued message comes up; a message without a player fails and
// decodes nothing.
int CHttpPlayer::CVideoMsg::OnMsgHandled() {
    if (!m_player)
        return RV_ERROR_FAILURE;
    m_player->DecodeOnThread(*this);
    return RV_OK;
}

// Drops every message unless playing, or reconnecting while m_bReconnectPlaying is set. The
// picture is copied into m_frame for HandOutFrame, which runs on the main task thread.
void CHttpPlayer::DecodeOnThread(CVideoMsg& msg) {
    const int status = m_playstatus.load();
    const bool playing = status == PS_PLAYING ||
                         (m_bReconnectPlaying.load() && (status == PS_CONNECTING || status == PS_HANDSHAKE ||
                                                         status == PS_RECONNECT));
    if (!playing)
        return;
    if (msg.m_kind == CVideoMsg::kConfig) {
        NewVideoDecoder(msg.m_payload);
        return;
    }
    LPBYTE picture = nullptr;
    DWORD pictureLen = 0;
    int width = 0;
    int height = 0;
    {
        CLockObjT<CMutexWrapper> guard(m_decoderLock);
        // HandleVideoData sets the flag when it posts a key frame. For a queue of P1, P2, K3 the
        // flag is already set when P1 arrives, so P1 and P2 are skipped and K3 clears the flag and
        // is decoded.
        if (m_bKeyFramePosted.load()) {
            // Frames queued before a newer key frame are skipped.
            if (msg.m_kind != CVideoMsg::kKeyFrame)
                return;
            m_bKeyFramePosted = false;
        }
        if (!m_videoDecoder)
            return;
        // Replayed frames are decoded only to rebuild the decoder's references and are never
        // stored, so a reopening shows nothing from the replay.
        if (m_videoDecoder->DecodeFrame(reinterpret_cast<LPBYTE>(msg.m_payload.data()),
                                        static_cast<DWORD>(msg.m_payload.size()), msg.m_kind == CVideoMsg::kKeyFrame,
                                        picture, pictureLen, width, height) != 0 ||
            !picture || !pictureLen || msg.m_bReplay)
            return;
        // A new size sets m_bSizeChanged, which lets this picture replace one that is still
        // waiting.
        if (width != m_nWidth.load() || height != m_nHeight.load()) {
            m_nWidth = width;
            m_nHeight = height;
            m_bSizeChanged = true;
        }
        CLockObjT<CMutexWrapper> frameGuard(m_frameLock);
        // Without a size change the older waiting picture wins; HandleVideoData clears
        // m_bSizeChanged after each post.
        if (m_bFrameReady && !m_bSizeChanged.load())
            return; // the waiting picture stays; this one is dropped
        // Capacity grows in whole KiB: a 1500-byte picture reserves (1500/1024+1)*1024 = 2048
        // bytes.
        if (pictureLen > m_frame.capacity())
            m_frame.reserve((pictureLen / 1024 + 1) * 1024);
        m_frame.assign(reinterpret_cast<const char*>(picture), pictureLen);
        m_frameTs = msg.m_ts;
        m_bFrameReady = true;
    }
}

// Called after each post on the main task thread. The ready flag is cleared even when video is
// closed or paused, so a stale picture is not shown after reopening.
void CHttpPlayer::HandOutFrame() {
    // The sink lock before the frame lock, as everywhere on this thread.
    CLockObjT<CMutexWrapper> sinkGuard(m_sinkLock);
    CLockObjT<CMutexWrapper> frameGuard(m_frameLock);
    if (!m_bFrameReady)
        return;
    m_bFrameReady = false;
    if (m_bNoVideo.load() || m_bPause.load())
        return;
    const int width = m_nWidth.load();
    const int height = m_nHeight.load();
    CallLiveSink([&](IRtmpPlayerSink& sink) {
        sink.OnVideo(m_frameTs, reinterpret_cast<const BYTE*>(m_frame.data()), static_cast<DWORD>(m_frame.size()),
                     static_cast<DWORD>(width), static_cast<DWORD>(height), FALSE);
    });
}

// ---- tag handlers (main task thread) ----

void CHttpPlayer::HandleAudioData(CDataPackage& body, DWORD ts) {
    // While speaking, all incoming audio is dropped.
    if (m_bIsSpeaker)
        return; // the viewer's own voice would come back
    // The FLV audio front every live player shares: codec from the first
    // tag, the AAC configuration as the tag holds it, ADTS before each frame.
    m_audioFront.PlayAudio(body, ts, true);
}

// The first two bytes choose the kind: 0x17 with packet type 1 is a key frame, 0x17 with any other
// packet type is a configuration, and anything else is an inter frame.
void CHttpPlayer::HandleVideoData(CDataPackage& body, DWORD ts) {
    BYTE head[2] = {0, 0};
    if (body.GetPackageLength() < kFlvVideoHeaderLen || body.Peek(head, 2) != RV_OK) {
        QV_LOG_INFO_THIS("zero length frame drop it");
        return;
    }
    int kind = CVideoMsg::kInterFrame;
    if (head[0] == 0x17)
        kind = head[1] == 1 ? CVideoMsg::kKeyFrame : CVideoMsg::kConfig;
    std::string payload = body.FlattenPackage().substr(kFlvVideoHeaderLen);
    if (payload.empty()) {
        QV_LOG_INFO_THIS("zero length frame drop it");
        return;
    }
    // In raw mode the frame goes to the sink as Annex B, with width and height given as 0.
    auto annexB = [&](int type) {
        BYTE* out = nullptr;
        DWORD outLen = 0;
        m_flvToAnnexB.TransferFlv(static_cast<AVCPackageType>(type), reinterpret_cast<const BYTE*>(payload.data()),
                                  static_cast<DWORD>(payload.size()), out, outLen);
        if (out && outLen)
            CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnVideo(ts, out, outLen, 0, 0, FALSE); });
    };
    // Configurations skip the cache and the closed or paused checks. With a decode thread they are
    // posted with time 0, so the decoder is rebuilt in queue order behind the frames before it.
    if (kind == CVideoMsg::kConfig) {
        if (m_bRawH264)
            annexB(kind);
        else if (m_decodeThread && m_decodeThread->GetMsgQueue())
            m_decodeThread->GetMsgQueue()->Post(new CVideoMsg(this, std::move(payload), kind, 0), MP_NORMAL);
        else
            NewVideoDecoder(payload);
        return;
    }
    // The cache fills even while video is closed and holds the frames since the last key frame. A
    // key frame restarts it, and an inter frame arriving at an empty cache is not kept.
    // m_dwLastCachedTime keeps the newest stamp, which the replay uses for every frame.
    if (m_bVideoCacheOn) {
        if (kind == CVideoMsg::kInterFrame && m_decodeCache.empty()) {
            QV_LOG_WARN_THIS("cache not start with K ...");
        } else {
            if (kind == CVideoMsg::kKeyFrame)
                m_decodeCache.clear();
            m_decodeCache.push_back(payload);
            m_dwLastCachedTime = ts;
        }
    }
    if (m_bNoVideo.load() || m_bPause.load())
        return;
    // Inter frames are dropped until a key frame has been seen here.
    if (kind == CVideoMsg::kKeyFrame) {
        m_bGotKeyFrame = true;
    } else if (!m_bGotKeyFrame) {
        QV_LOG_WARN_THIS("not start with K frame drop this P frame...");
        return;
    }
    if (m_bRawH264) {
        annexB(kind);
        return;
    }
    if (m_decodeThread && m_decodeThread->GetMsgQueue()) {
        // The flag is set before the post, so the decode thread skips the frames still queued
        // ahead of this key frame.
        if (kind == CVideoMsg::kKeyFrame)
            m_bKeyFramePosted = true;
        m_decodeThread->GetMsgQueue()->Post(new CVideoMsg(this, std::move(payload), kind, ts), MP_NORMAL);
        m_bSizeChanged = false;
        // Each posted frame hands out the picture already waiting, if any.
        HandOutFrame();
        return;
    }
    LPBYTE picture = nullptr;
    DWORD pictureLen = 0;
    int width = 0;
    int height = 0;
    // The sink lock before the decoder lock, as in the play timer's catch-up.
    CLockObjT<CMutexWrapper> sinkGuard(m_sinkLock);
    CLockObjT<CMutexWrapper> guard(m_decoderLock);
    if (!m_videoDecoder ||
        m_videoDecoder->DecodeFrame(reinterpret_cast<LPBYTE>(payload.data()), static_cast<DWORD>(payload.size()),
                                    kind == CVideoMsg::kKeyFrame, picture, pictureLen, width, height) != 0 ||
        !picture || !pictureLen)
        return;
    // Inline mode reports the size taken from the configuration record, not the size DecodeFrame
    // returned.
    CallLiveSink([&](IRtmpPlayerSink& sink) {
        sink.OnVideo(ts, picture, pictureLen, static_cast<DWORD>(m_nWidth.load()), static_cast<DWORD>(m_nHeight.load()),
                     FALSE);
    });
}

void CHttpPlayer::HandleMetaData(CDataPackage& body, DWORD ts) {
    const DWORD length = body.GetPackageLength();
    // Fewer than four bytes leave nothing once the three-byte end marker is removed; for example,
    // a length of 3 would leave 0.
    if (length < 4)
        return;
    // The script-data end marker (00 00 09) is not part of the message.
    std::string flat = body.FlattenPackage();
    flat.resize(flat.size() - 3);
    CDataPackage package(static_cast<DWORD>(flat.size()), flat.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(flat.size()));
    CFlashStream stream(package, FALSE);
    CRtmpNotify notify;
    if (notify.Decode(stream) != RV_OK) {
        QV_LOG_ERROR_THIS("parse metadata fail...");
        return;
    }
    const size_t count = notify.GetParamCount();
    if (count >= 2)
        QV_LOG_WARN_THIS("metadata param number:" << count << " more than 1 ...");
    std::string xml;
    // Only the first property of the first parameter is read, whether that parameter is an AMF
    // object or an ECMA array, and only a string value becomes the XML. Extra parameters or
    // properties are logged and ignored.
    const CAmfType* first = count > 0 ? notify.GetParam(0) : nullptr;
    const CAmfPropertyList* properties = nullptr;
    if (first && first->AsObject())
        properties = first->AsObject();
    else if (first && first->AsEcmaArray())
        properties = first->AsEcmaArray();
    if (properties && properties->GetCount() > 0) {
        if (properties->GetCount() >= 2)
            QV_LOG_WARN_THIS("metadata array number=" << properties->GetCount() << " more than 1 ...");
        const CAmfType* value = properties->GetProperty(0)->GetValue();
        if (value && (value->GetType() == AMF_STRING || value->GetType() == AMF_LONG_STRING) && value->AsString())
            xml = value->AsString()->GetValue();
    }
    TiXmlDocument doc;
    const TiXmlElement* root = LiveParseCommandXml(doc, xml) ? doc.RootElement() : nullptr;
    if (!root) {
        QV_LOG_ERROR_THIS("XML get FirstChildElement fail,data=" << xml);
        return;
    }
    // Each child element of the root is handled as a separate command, in document order.
    for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        HandleXmlData(xml, *child, ts);
        // A command that ends the session stops the remaining children from being handled.
        if (m_playstatus.load() == PS_FINISHED)
            return;
    }
}

// Starting to speak saves the current audio-closed state in m_LastAudio and mutes audio. Stopping
// restores the saved state, so a CloseAudio made while speaking still holds afterward. Repeating
// the current state changes nothing, and the result is always 0.
int CHttpPlayer::StartSpeakerAudio(bool isSpeaker) {
    QV_LOG_INFO_THIS("isSpeaker=" << isSpeaker << ", m_bIsSpeaker=" << m_bIsSpeaker
                                  << ", m_bNoAudio=" << m_bNoAudio.load() << ", m_LastAudio=" << m_LastAudio);
    if (isSpeaker && !m_bIsSpeaker) {
        m_LastAudio = m_bNoAudio.load();
        m_bIsSpeaker = true;
        m_bNoAudio = true;
    } else if (!isSpeaker && m_bIsSpeaker) {
        m_bIsSpeaker = false;
        m_bNoAudio = m_LastAudio;
    }
    return 0;
}
