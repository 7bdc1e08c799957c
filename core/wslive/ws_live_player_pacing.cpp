// The WebSocket live viewer's playback: the 40 ms play timer with its audio
// queue gate and trim, one slice read at a time from memory with its tags
// released by their time stamps against the tick clock, and the buffering,
// publish and end reports that go with it.
//
// The WebSocket live viewer's tag handlers: FLV audio through the decode
// pipeline (decoded here, on the main task thread), H.264 to the pipeline's
// decode thread and its newest-picture slot or handed out as Annex B, and the
// session's XML commands carried in script-data tags.
#include <tinyxml.h>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/base/util/util_api.h"
#include "core/media/amf/amf_object.h"
#include "core/media/amf/flash_stream.h"
#include "core/media/rtmp/rtmp_invoke.h"
#include "core/play/live_xml_guard.h"
#include "core/wslive/ws_live_player.h"

namespace {

constexpr size_t kMaxQueuedSlices = 5;
constexpr int kAudioQueueFull = 4;
constexpr DWORD kFirstSliceWaitMs = 3000;
constexpr DWORD kAudioSeenMs = 1000;

} // namespace

// Each 40 ms tick runs one pacing step. Unless this viewer is speaking, it first asks the sink how
// much audio is queued and skips the step while that queue is full.
void CHttpPlayer::OnPlayTimer() {
    if (!m_bIsSpeaker) {
        int queued = -1;
        CallLiveSink([&](IRtmpPlayerSink& sink) { queued = sink.OnGetAudioQueueLen(); });
        // queued stays -1 if the sink lambda never runs, which also skips the step. Setting both
        // start values to kUnset makes the first tag read afterwards due at once and re-anchors
        // the clock from there, so tags are not released in a burst after the stall.
        if (queued < 0 || queued >= kAudioQueueFull) {
            dwStartTime = dwStartTagTimeStamp = kUnset;
            return;
        }
    }
    // Once more than five slices are waiting, the oldest are dropped. Clearing m_bGotKeyFrame
    // makes video wait for the next key frame, because later inter frames lose their references.
    if (flv_play_list.size() > kMaxQueuedSlices) {
        std::string names;
        size_t dropped = 0;
        while (flv_play_list.size() > kMaxQueuedSlices) {
            names += flv_play_list.front().name + ",";
            flv_play_list.pop_front();
            ++dropped;
        }
        m_bGotKeyFrame = false;
        QV_LOG_WARN_THIS("flv play list is too much and delete,delete num="
                         << dropped << ",delete list=" << names << ",now num=" << flv_play_list.size());
    }
    HandleFlv();
    // A second step runs only when audio arrived within the last second and the application's
    // queue is empty. The sink lock is held across it, and HandleVideoData takes the same lock in
    // the same order.
    if (!m_bIsSpeaker && !m_bNoAudio.load() && m_bAudioSeen && !m_bPause.load()) {
        // The application's queue ran dry: restart the clock at the next tag
        // rather than wait for it.
        CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
        if (m_channel.Sink() && m_channel.Sink()->OnGetAudioQueueLen() == 0) {
            dwStartTime = dwStartTagTimeStamp = kUnset;
            HandleFlv();
        }
    }
}

void CHttpPlayer::HandleFlv() {
    const auto report = [this](bool buffering) {
        CallLiveSink([buffering](IRtmpPlayerSink& sink) { sink.OnBuffer(buffering ? TRUE : FALSE); });
    };
    // The first slice has a grace period. For example, if the wait starts at tick 1000 with the
    // 3000 ms limit and the list is still empty at tick 4001, buffering is reported once;
    // m_bBuffering keeps that report from repeating.
    if (m_bWaitFirstSlice) {
        const DWORD now = get_tick_count();
        if (m_dwWaitStart == kUnset)
            m_dwWaitStart = now;
        if (m_dwWaitLimit == kUnset)
            m_dwWaitLimit = kFirstSliceWaitMs;
        if (flv_play_list.empty()) {
            if (!m_bBuffering && now - m_dwWaitStart > m_dwWaitLimit) {
                m_bBuffering = true;
                if (!m_bPause.load())
                    report(true);
            }
            return;
        }
        m_bWaitFirstSlice = false;
        m_dwWaitStart = m_dwWaitLimit = kUnset;
    }
    // With no open slice and none queued, a listener reports buffering once. It does not do so
    // when the slice was a pause, when both streams are off, or when the player is paused. If both
    // streams turn off while buffering, the report is withdrawn.
    if (!m_reader && flv_play_list.empty()) {
        if (m_bIsSpeaker && !m_bBuffering)
            return;
        if (!m_bIsSpeaker && !m_bBuffering) {
            if (!m_bSlicePause && !(m_bNoAudio.load() && m_bNoVideo.load()) && !m_bPause.load()) {
                m_bBuffering = true;
                report(true);
            }
            return;
        }
        if (m_bNoAudio.load() && m_bNoVideo.load()) {
            m_bBuffering = false;
            report(false);
        }
        return;
    }
    // Buffering ends only when a slice is actually queued, and the sink hears OnBuffer(FALSE)
    // once.
    if (m_bBuffering) {
        if (flv_play_list.empty())
            return;
        m_bBuffering = false;
        report(false);
    }
    while (!m_reader) {
        QV_LOG_WARN_THIS("m_reader this:" << static_cast<void*>(this));
        CFlvInfo& head = flv_play_list.front();
        // A slice that cannot be opened is dropped at once; the next one is
        // tried on the next step.
        auto reader = std::make_unique<CFlvReader>();
        CZKFlvHeader header(1, 1);
        if (!head.data) {
            QV_LOG_ERROR_THIS("new flv data is null...");
        } else if (reader->Init(*head.data) != RV_OK) {
            QV_LOG_ERROR_THIS("flv file data fail...");
        } else if (reader->ReadHeader(header) != RV_OK) {
            QV_LOG_ERROR_THIS("read flv file header fail...");
        } else {
            m_reader = std::move(reader);
            // A slice marked as a pause carries no live publish. At its end OnPublish(FALSE) is
            // sent, and the next ordinary slice sends OnPublish(TRUE) again.
            m_bSlicePause = head.pause;
            // The clock restarts with every slice. dwStartTagTimeStamp is taken from that slice's
            // first tag, so time stamps are measured relative to each slice.
            dwStartTime = get_tick_count();
            dwStartTagTimeStamp = kUnset;
            m_pendingTag = nullptr;
            m_dwRealPlayStart = dwStartTime;
            QV_LOG_INFO_THIS("start play flv name=" << head.name << ",duration=" << head.duration);
        }
        flv_play_list.pop_front();
        if (!m_reader)
            return;
    }
    if (m_bPublishUnreported) {
        m_bPublishUnreported = false;
        m_bPublishPaused = false;
        CallLiveSink([](IRtmpPlayerSink& sink) { sink.OnPublish(TRUE); });
    }
    if (m_bSlicePause) {
        if (m_bBuffering) {
            m_bBuffering = false;
            report(false);
        }
    } else if (m_bPublishPaused) {
        m_bPublishPaused = false;
        CallLiveSink([](IRtmpPlayerSink& sink) { sink.OnPublish(TRUE); });
    }
    const DWORD now = get_tick_count();
    if (dwStartTime == kUnset)
        dwStartTime = now;
    // A tag is due once its time stamp is within the ticks elapsed since the slice began. For
    // example, with a start tag of 1000, dwStartTime 5000 and now 5120, a tag at 1120 is delivered
    // and a tag at 1160 waits as m_pendingTag.
    const auto due = [&](DWORD ts) {
        return dwStartTagTimeStamp == kUnset || ts <= dwStartTagTimeStamp + (now - dwStartTime);
    };
    const auto deliver = [&](CZKFlvTag& tag) {
        if (!tag.m_data)
            return;
        HandleFlvData(tag.m_tagType, *tag.m_data, tag.GetTimeStampAll());
    };
    // The tag held back on the previous tick is checked first, so the tags keep their file order.
    if (m_pendingTag) {
        if (!due(m_pendingTag->GetTimeStampAll()))
            return;
        CSmartPointer<CZKFlvTag> tag = m_pendingTag;
        m_pendingTag = nullptr;
        deliver(*tag);
        if (!m_reader)
            return; // the session ended inside a handler
    }
    DWORD lastTs = kUnset;
    for (;;) {
        CZKFlvTag* raw = nullptr;
        const int rv = m_reader->GetNextTag(raw);
        if (rv != RV_OK || !raw)
            break;
        CSmartPointer<CZKFlvTag> tag(raw);
        raw->ReleaseReference(); // the reader's reference, now held by `tag`
        const DWORD ts = tag->GetTimeStampAll();
        lastTs = ts;
        if (dwStartTagTimeStamp == kUnset)
            dwStartTagTimeStamp = ts;
        // A tag earlier than the first one is still due, since its time stamp is below the limit,
        // and it is delivered at once after the warning.
        if (ts < dwStartTagTimeStamp)
            QV_LOG_WARN_THIS(
                "bad timestamp tag timestmap=" << ts << ",dwStartTagTimeStamp=" << dwStartTagTimeStamp);
        if (!due(ts)) {
            m_pendingTag = tag;
            return;
        }
        deliver(*tag);
        if (!m_reader)
            return;
    }
    // The slice is exhausted, or a read failed. Dropping the reader lets the next step open the
    // next queued slice.
    m_reader.reset();
    QV_LOG_INFO_THIS("end play flv dwStartTime=" << dwStartTime << ", dwCurTime=" << now
                                                 << ", dwStartTagTime=" << dwStartTagTimeStamp
                                                 << ", dwCurTagTime=" << lastTs << ", real_play_time="
                                                 << get_tick_count() - m_dwRealPlayStart);
    if (m_bSlicePause && !m_bPublishPaused) {
        m_bPublishPaused = true;
        CallLiveSink([](IRtmpPlayerSink& sink) { sink.OnPublish(FALSE); });
        if (!flv_play_list.empty())
            QV_LOG_WARN_THIS("status pause but flv_play_list not empty!!!");
    }
}

// m_bAudioSeen means audio arrived within the last kAudioSeenMs, and OnPlayTimer's refill depends
// on it. For example, with the last audio tag at tick 10000, a video tag at 11200 clears the flag
// because 1200 > 1000.
void CHttpPlayer::HandleFlvData(DWORD type, CDataPackage& body, DWORD ts) {
    const DWORD now = get_tick_count();
    // The first tag of any kind starts the gap measurement, so a stream that opens with video is
    // not judged against an unset time.
    if (m_dwLastAudioTime == kUnset)
        m_dwLastAudioTime = now;
    if (type == CZKFlvTag::FLV_TAG_AUDIO) {
        m_bAudioSeen = true;
        m_dwLastAudioTime = now;
        HandleAudioData(body, ts);
        return;
    }
    if (m_bAudioSeen && now - m_dwLastAudioTime > kAudioSeenMs)
        m_bAudioSeen = false;
    if (type == CZKFlvTag::FLV_TAG_SCRIPT)
        HandleMetaData(body, ts);
    else if (type == CZKFlvTag::FLV_TAG_VIDEO)
        HandleVideoData(body, ts);
    else
        QV_LOG_ERROR_THIS("unknow tagType=" << type);
}

// The key-frame cache, the open slice and the held-back tag are all dropped together. After this,
// video waits for a fresh key frame.
void CHttpPlayer::ResetCache() {
    m_decodeCache.clear();
    m_reader.reset();
    m_pendingTag = nullptr;
    m_bGotKeyFrame = false;
}

// The duplicate package is owned by info.data and destroyed through DestroyPackage. If duplication
// returns null, data stays empty and HandleFlv logs and drops the slice.
void CHttpPlayer::QueueSliceForTest(const std::string& name, const std::string& body, bool pause) {
    CFlvInfo info;
    info.name = name;
    info.pause = pause;
    CDataPackage wrapped(static_cast<DWORD>(body.size()), body.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(body.size()));
    CDataPackage* copy = wrapped.DuplicatePackage();
    if (copy)
        info.data.reset(copy, [](CDataPackage* p) { p->DestroyPackage(); });
    flv_play_list.push_back(std::move(info));
    m_bWaitFirstSlice = false;
}

namespace {

// The FLV video tag header is five bytes: the frame/codec byte, the AVC packet type and a 3-byte
// composition time.
constexpr DWORD kFlvVideoHeaderLen = 5;

} // namespace

// Frames are decoded while playing. If m_bReconnectPlaying is set, they are also decoded in the
// connecting, handshake and reconnect states, so a reconnect keeps the picture going.
bool CHttpPlayer::DecodeWanted() {
    const int status = m_playstatus.load();
    return status == PS_PLAYING ||
           (m_bReconnectPlaying.load() &&
            (status == PS_CONNECTING || status == PS_HANDSHAKE || status == PS_RECONNECT));
}

// ---- tag handlers (main task thread) ----

void CHttpPlayer::HandleAudioData(CDataPackage& body, DWORD ts) {
    if (m_bIsSpeaker)
        return; // the viewer's own voice would come back
    // The FLV audio front every live player shares: codec from the first
    // tag, the AAC configuration as the tag holds it, ADTS before each frame.
    m_decode.PlayAudio(body, ts, true);
}

// 0x17 marks a key frame, and a packet type of 1 gives kKeyFrame. Any other packet type after 0x17
// counts as a sequence header, and every other first byte, 0x27 included, is kOtherFrame.
void CHttpPlayer::HandleVideoData(CDataPackage& body, DWORD ts) {
    BYTE head[2] = {0, 0};
    if (body.GetPackageLength() < kFlvVideoHeaderLen || body.Peek(head, 2) != RV_OK) {
        QV_LOG_INFO_THIS("zero length frame drop it");
        return;
    }
    using Kind = CLiveDecodePipeline::CVideoMsg::Kind;
    int kind = Kind::kOtherFrame;
    if (head[0] == 0x17)
        kind = head[1] == 1 ? Kind::kKeyFrame : Kind::kSequenceHeader;
    // A header with no NAL data, such as 27 01 00 00 00, leaves an empty payload and is dropped
    // before reaching the cache or decoder.
    std::string payload = body.FlattenPackage().substr(kFlvVideoHeaderLen);
    if (payload.empty()) {
        QV_LOG_INFO_THIS("zero length frame drop it");
        return;
    }
    // Raw mode passes Annex B straight to the sink with width and height 0, as the test's "0x0"
    // sizes show.
    auto annexB = [&](int type) {
        BYTE* out = nullptr;
        DWORD outLen = 0;
        m_flvToAnnexB.TransferFlv(static_cast<AVCPackageType>(type),
                                  reinterpret_cast<const BYTE*>(payload.data()),
                                  static_cast<DWORD>(payload.size()), out, outLen);
        if (out && outLen)
            CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnVideo(ts, out, outLen, 0, 0, FALSE); });
    };
    if (kind == Kind::kSequenceHeader) {
        // A configuration goes to the decoder whatever the switches.
        if (m_bRawH264)
            annexB(kind);
        else
            m_decode.DecodeFrame(kind, std::move(payload), 0);
        return;
    }
    // The cache always begins at a key frame, and each key frame clears it. It therefore holds one
    // group of pictures, and it fills even while video is off or paused, since that check comes
    // after it.
    if (m_bVideoCacheOn) {
        if (kind == Kind::kOtherFrame && m_decodeCache.empty()) {
            QV_LOG_WARN_THIS("cache not start with K ...");
        } else {
            if (kind == Kind::kKeyFrame)
                m_decodeCache.clear();
            m_decodeCache.push_back(payload);
            m_dwLastCachedTime = ts;
        }
    }
    if (m_bNoVideo.load() || m_bPause.load())
        return;
    // Inter frames are dropped until a key frame passes this point, which covers the start and
    // every slice trim.
    if (kind == Kind::kKeyFrame) {
        m_bGotKeyFrame = true;
    } else if (!m_bGotKeyFrame) {
        QV_LOG_WARN_THIS("not start with K frame drop this P frame...");
        return;
    }
    if (m_bRawH264) {
        annexB(kind);
        return;
    }
    // The sink lock before the pipeline's decoder lock, as in the play
    // timer, which holds it around this call: without a decode thread the
    // frame is decoded and shown here.
    CLockObjT<CMutexWrapper> sinkGuard(m_channel.SinkLock());
    m_decode.DecodeFrame(kind, std::move(payload), ts);
    // Each posted frame hands out the picture already waiting, if any.
    m_decode.TakeNewestPicture();
}

// The script tag is read as an AMF notify. Its first parameter, an object or ECMA array, must have
// a string as its first property; that string is the session XML. For example, "onXml" followed by
// an array holding a "data" string dispatches each child of the root with the tag's time stamp.
void CHttpPlayer::HandleMetaData(CDataPackage& body, DWORD ts) {
    const DWORD length = body.GetPackageLength();
    if (length < 4)
        return;
    // The script-data end marker (00 00 09) is not part of the message.
    std::string flat = body.FlattenPackage();
    // length >= 4 guarantees that removing the three end-marker bytes cannot underflow.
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
        if (value && (value->GetType() == AMF_STRING || value->GetType() == AMF_LONG_STRING) &&
            value->AsString())
            xml = value->AsString()->GetValue();
    }
    TiXmlDocument doc;
    const TiXmlElement* root = LiveParseCommandXml(doc, xml) ? doc.RootElement() : nullptr;
    if (!root) {
        QV_LOG_ERROR_THIS("XML get FirstChildElement fail,data=" << xml);
        return;
    }
    for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        HandleXmlData(xml, *child, ts);
        // A child such as an eject ends the session. The remaining children are then skipped, so
        // nothing runs on a finished player.
        if (m_playstatus.load() == PS_FINISHED)
            return;
    }
}

// Speaking saves the listener's audio switch and forces audio off, so the speaker's own voice is
// not played back. Leaving restores the saved value. Repeating the same state changes nothing, so
// m_LastAudio is not overwritten.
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
