// The publisher's outgoing video: raw pictures H.264-encoded on the video
// task thread (a key frame forced at least every 5 s), or the application's
// Annex-B split into NAL units on its own thread; either way sent as
// RTP-in-FLV bodies (or the sequence header) from the main task thread.
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/live/common/media/live_ticks.h"
#include "core/live/publisher/rtmp_publish.h"
#include "core/live/publisher/rtmp_publish_msgs.h"
#include "core/live/publisher/speaker_bodies.h"
#include "core/media/codec/video/video_codec_uni.h"

// Runs on the caller's thread with m_mediaLock held throughout, so the raw-H.264 branch also
// parses and posts under that lock. A raw picture is copied into m_videoEncodeList and one
// CVideoMsg is posted per call. The video thread pops one entry per message, so after a key-frame
// flush there can be more messages than entries, and the extra ones find the list empty.
int CRtmpPublish::SendVideo(const BYTE* data, DWORD length, DWORD width, DWORD height) {
    CLockObjT<CMutexWrapper> guard(m_mediaLock);
    const int status = m_publishstatus.load();
    if (status != PUBLISH_STATUS_PLAY) {
        QV_LOG_ERROR_THIS("Status is error :not PUBLISH_STATUS_PLAY,m_publishstatus=" << status);
        return RV_ERROR_FAILURE;
    }
    if (!m_bIsPublishVideo) {
        QV_LOG_ERROR_THIS("can't publish video m_bIsPublishVideo=" << static_cast<int>(m_bIsPublishVideo)
                                                                   << ", m_bIsPublishAudio="
                                                                   << static_cast<int>(m_bIsPublishAudio));
        return RV_ERROR_FAILURE;
    }
    if (!data || length == 0) {
        QV_LOG_ERROR_THIS("error parament1 dwLen=" << length << ", dwWidth=" << width
                                                   << ", dwHigh=" << height);
        return RV_ERROR_FAILURE;
    }
    // Width and height are not checked on this path; they are passed through to the outgoing
    // messages as given.
    if (m_VideoTypeSend == VIDEO_RAW_H264)
        return ParseNal_l(data, length, width, height);
    // RGB565 is a format the colour converter only writes: such pictures
    // would be taken and then dropped by the encoder.
    if (width == 0 || height == 0 || m_nEncodePixelFormat < 0 || m_nEncodePixelFormat == 3) {
        QV_LOG_ERROR_THIS("error parament2 dwLen=" << length << ", dwWidth=" << width << ", dwHigh=" << height
                                                   << ", m_VideoTypeSend=" << m_VideoTypeSend);
        return RV_ERROR_FAILURE;
    }
    if (!m_pVideoThread)
        return RV_ERROR_FAILURE;
    const DWORD now = get_tick_count();
    bool key = false;
    // 0xFFFFFFFF means "force the next picture" and is also set by SendVideoPackage when its send
    // list overflows. Otherwise a key is forced once kForceKeyMs has passed since the last forced
    // one, and that test goes through LiveTickReached rather than a plain comparison.
    if (m_dwLastForceKeyTime == 0xFFFFFFFF || LiveTickReached(now, m_dwLastForceKeyTime + kForceKeyMs)) {
        QV_LOG_INFO_THIS("force key dwCurrentTime=" << now
                                                    << ", m_dwLastForceKeyTime=" << m_dwLastForceKeyTime);
        m_dwLastForceKeyTime = now;
        key = true;
    }
    std::string dropped;
    // Example: with P,P queued when a key is forced, the log shows "PP" and the list holds only
    // the new key picture. Of the three posted messages, the first encodes it and the other two
    // return at once.
    if (key) {
        // A slow encoder falls back to fresh pictures instead of a backlog.
        for (const CVideoEncodeEntry& entry : m_videoEncodeList)
            dropped += entry.key ? 'K' : 'P';
        m_videoEncodeList.clear();
    }
    m_videoEncodeList.push_back(
        CVideoEncodeEntry{key, width, height, std::string(reinterpret_cast<const char*>(data), length)});
    if (!dropped.empty())
        QV_LOG_WARN_THIS("delete frame list=[" << dropped << "], len=" << dropped.size());
    // The generation is captured when the message is posted. CVideoMsg::OnMsgHandled checks it
    // through Current before encoding and drops the message if it is rejected.
    m_pVideoThread->GetMsgQueue()->Post(new CVideoMsg(this, m_generation.load()));
    ++m_dwGetVideoNum;
    return RV_OK;
}

int CRtmpPublish::CVideoMsg::OnMsgHandled() {
    if (!m_publisher->Current(m_generation))
        return RV_ERROR_FAILURE;
    return m_publisher->EncodeAndPostVideo();
}

// Runs on the video thread. It takes one picture from the front under m_mediaLock and encodes
// outside the lock, so SendVideo can keep queueing meanwhile. Results go to the main queue as
// CVideoSendMsg, and a changed sequence header is posted ahead of the key frame it came with.
int CRtmpPublish::EncodeAndPostVideo() {
    CVideoEncodeEntry entry;
    DWORD generation;
    DWORD frameRate = m_dwFrameRate.load();
    {
        CLockObjT<CMutexWrapper> guard(m_mediaLock);
        if (m_videoEncodeList.empty())
            return RV_OK;
        entry = std::move(m_videoEncodeList.front());
        m_videoEncodeList.pop_front();
        generation = m_generation.load();
    }
    // The encoder belongs to this thread; Stop frees it after joining us.
    if (m_pVideoEncoder && m_dwEncodeWidth == entry.width && m_dwEncodeHeight == entry.height) {
        if (entry.key)
            m_pVideoEncoder->ForceKey();
    } else {
        if (m_pVideoEncoder) {
            DestroyUniH264Enecode(m_pVideoEncoder);
            m_pVideoEncoder = nullptr;
            m_dwEncodeWidth = m_dwEncodeHeight = 0;
        }
        m_pVideoEncoder = CreateUniH264Enecode();
        // On failure the picture is dropped and the encoder stays null, so the next picture tries
        // to build it again.
        if (!m_pVideoEncoder) {
            QV_LOG_ERROR_THIS("CreateUniH264Enecode fail");
            return RV_ERROR_FAILURE;
        }
        if (m_pVideoEncoder->Init(static_cast<int>(entry.width), static_cast<int>(entry.height),
                                  static_cast<int>(frameRate), m_nEncodePixelFormat, 0) != 0) {
            QV_LOG_ERROR_THIS("VideoEncoder Init fail");
            DestroyUniH264Enecode(m_pVideoEncoder);
            m_pVideoEncoder = nullptr;
            return RV_ERROR_FAILURE;
        }
        m_dwEncodeWidth = entry.width;
        m_dwEncodeHeight = entry.height;
        m_pVideoEncoder->ForceKey();
    }
    LPBYTE out = nullptr;
    DWORD outLen = 0;
    DWORD outTimestamp = 0;
    const int r = m_pVideoEncoder->EncodeFrame(
        reinterpret_cast<LPBYTE>(entry.picture.data()), static_cast<DWORD>(entry.picture.size()),
        static_cast<int>(entry.width), static_cast<int>(entry.height), out, outLen, outTimestamp);
    entry.picture.clear();
    // Codes 1 and 2 are both treated as key frames and 3 as an inter frame; any other code drops
    // the picture. The decoder configuration is fetched only on key frames and posted only when it
    // differs from the stored one. A failed fetch stores an empty configuration and posts nothing,
    // so the next good one is posted again.
    if (r == 1 || r == 2) {
        LPBYTE record = nullptr;
        DWORD recordLen = 0;
        if (m_pVideoEncoder->GetAvgData(record, recordLen) != 0) {
            QV_LOG_WARN_THIS("GetAvgData fail");
            record = nullptr;
            recordLen = 0;
        }
        std::string config = record && recordLen
                                 ? std::string(reinterpret_cast<const char*>(record), recordLen)
                                 : std::string();
        // m_strAVCConfig is shared with ParseNal_l on the raw-H.264 path, so it is compared and
        // replaced only under m_mediaLock.
        CLockObjT<CMutexWrapper> guard(m_mediaLock);
        if (config != m_strAVCConfig) {
            m_strAVCConfig = config;
            QV_LOG_INFO_THIS("Send Video AVCConfig len=" << config.size());
            if (!config.empty() && m_pMainMsgQueue)
                m_pMainMsgQueue->Post(new CVideoSendMsg(this, m_alive.Watch(), generation, config,
                                                        get_tick_count(), entry.width, entry.height,
                                                        AVC_SEQUENCE_HEADER));
        }
    } else if (r != 3) {
        QV_LOG_WARN_THIS("EncodeFrame ret=" << r << ", dwOutLen=" << outLen
                                            << ", dwTimeStamp=" << outTimestamp);
        return RV_ERROR_FAILURE;
    }
    // The encoder's output is copied into the message. A key result with no bytes leaves only the
    // configuration posted.
    if (out && outLen && m_pMainMsgQueue)
        m_pMainMsgQueue->Post(new CVideoSendMsg(
            this, m_alive.Watch(), generation, std::string(reinterpret_cast<const char*>(out), outLen),
            get_tick_count(), entry.width, entry.height, r == 3 ? AVC_INTER_FRAME : AVC_KEY_FRAME));
    return RV_OK;
}

// The data must start with a start code. begin is that code's length, and nalLen counts the bytes
// up to the next code or the end. Example: 00 00 00 01 67 AA 00 00 01 68 gives begin 4 and nalLen
// 2.
int CRtmpPublish::FindFirstNalu(const BYTE* data, DWORD len, DWORD& begin, DWORD& nalLen) {
    auto startCodeAt = [&](DWORD i) -> DWORD {
        if (len - i >= 4 && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1)
            return 4;
        if (len - i >= 3 && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return 3;
        return RV_OK;
    };
    if (!data || len == 0)
        return RV_ERROR_FAILURE;
    const DWORD first = startCodeAt(0);
    if (!first)
        return RV_ERROR_FAILURE;
    begin = first;
    DWORD i = begin;
    // The four-byte form is tested first, so in 67 00 00 00 01 the unit ends right after 67, and
    // all three zeros belong to the next code.
    while (i < len && !startCodeAt(i))
        ++i;
    nalLen = i - begin;
    return RV_OK;
}

// Walks an Annex-B buffer one unit at a time, with pos always landing on a start code or the end.
// If the buffer does not start with a start code, the call fails, and units already posted stay
// posted. Example: 00 00 01 00 00 01 65 first yields an empty unit and moves pos to 3.
int CRtmpPublish::ParseNal_l(const BYTE* data, DWORD len, DWORD width, DWORD height) {
    DWORD pos = 0;
    while (pos < len) {
        DWORD begin = 0, nalLen = 0;
        if (FindFirstNalu(data + pos, len - pos, begin, nalLen) != RV_OK) {
            QV_LOG_ERROR_THIS("FindFirstNalu error dwBeginPos=" << pos);
            return RV_ERROR_FAILURE;
        }
        const BYTE* unit = data + pos + begin;
        pos += begin + nalLen;
        if (nalLen == 0)
            continue; // a start code with nothing behind it
        // The type is the low five bits of the unit's first byte: 0x65 gives 5 and 0x67 gives 7.
        const TsTagType type = static_cast<TsTagType>(unit[0] & 0x1F);
        CDataPackage in(nalLen, unit, 0, nalLen);
        AVCPackageType kind = AVC_KEY_FRAME;
        CDataPackage* out = nullptr;
        // m_ts2flv chooses the package kind. When it yields no package, the unit produces nothing
        // here.
        m_ts2flv.Transfer(type, in, kind, out);
        if (!out)
            continue;
        std::string payload = out->FlattenPackage();
        out->DestroyPackage();
        if (kind == AVC_SEQUENCE_HEADER) {
            if (payload != m_strAVCConfig) {
                m_strAVCConfig = payload;
                QV_LOG_INFO_THIS("Send Video AVCConfig len=" << payload.size());
                PostVideoSend_l(std::move(payload), width, height, kind);
            }
            continue;
        }
        ++m_dwGetVideoNum;
        // Frames that arrive before any sequence header are counted in m_dwGetVideoNum but not
        // sent.
        if (m_strAVCConfig.empty()) {
            QV_LOG_WARN_THIS("frame type=" << static_cast<int>(type) << " but avcconfig is null and wait...");
            continue;
        }
        PostVideoSend_l(std::move(payload), width, height, kind);
    }
    return RV_OK;
}

// Unlike the encoder path, the generation is read at post time, while the caller still holds
// m_mediaLock.
void CRtmpPublish::PostVideoSend_l(std::string payload, DWORD width, DWORD height, AVCPackageType type) {
    if (m_pMainMsgQueue)
        m_pMainMsgQueue->Post(new CVideoSendMsg(this, m_alive.Watch(), m_generation.load(),
                                                std::move(payload), get_tick_count(), width, height, type));
}

// Runs on the main queue. The message is dropped when the watch taken at posting reports the
// publisher gone or Current rejects its generation.
int CRtmpPublish::CVideoSendMsg::OnMsgHandled() {
    if (!m_alive.Alive() || !m_publisher->Current(m_generation))
        return RV_ERROR_FAILURE;
    m_publisher->SendVideoPackage(m_payload, m_tick, m_width, m_height, m_type);
    return RV_OK;
}

// Runs from CVideoSendMsg, the only shown user of m_videoSendList, m_bVideoWaitKey and
// m_dwVideoSeq. With an empty backlog the body is sent directly. After a refusal, later bodies
// queue behind it, and each call retries the backlog from the front, stopping at the next refusal
// so order is kept.
void CRtmpPublish::SendVideoPackage(const std::string& payload, DWORD tick, DWORD width, DWORD height,
                                    AVCPackageType type) {
    if (!m_rtmpSession)
        return;
    const DWORD timestamp = Timestamp(tick);
    CVideoSendEntry entry;
    entry.type = type;
    // A sequence header skips the wait-for-key rule and takes no sequence number. Frames are
    // numbered consecutively, so frames pruned later leave gaps in the numbering.
    if (type == AVC_SEQUENCE_HEADER) {
        entry.body = BuildVideoSequenceHeaderBody(width, height, m_dwFrameRate.load(), payload);
    } else {
        if (m_bVideoWaitKey && type != AVC_KEY_FRAME)
            return; // after an overflow the stream resumes at a key frame
        m_bVideoWaitKey = false;
        entry.body = BuildVideoNalBody(type == AVC_KEY_FRAME, static_cast<WORD>(m_dwVideoSeq), timestamp,
                                       static_cast<DWORD>(m_llUserID), payload);
        ++m_dwVideoSeq;
    }
    if (m_videoSendList.empty()) {
        CDataPackage package(static_cast<DWORD>(entry.body.size()), entry.body.data(), 0,
                             static_cast<DWORD>(entry.body.size()));
        const int rv = m_rtmpSession->SendAVData(package, timestamp, 0);
        if (rv == 0) {
            ++m_dwSendVideoNum;
            return;
        }
        m_videoSendList.push_back(std::move(entry));
        QV_LOG_WARN_THIS("send fail and append to list 1 size=" << m_videoSendList.size() << ",rv=" << rv);
        return;
    }
    // A key frame makes everything older useless but the latest configuration.
    auto prune = [this](const char* why) {
        std::string letters;
        const CVideoSendEntry* config = nullptr;
        for (const CVideoSendEntry& old : m_videoSendList) {
            letters += old.type == AVC_SEQUENCE_HEADER ? 'C' : (old.type == AVC_KEY_FRAME ? 'K' : 'P');
            if (old.type == AVC_SEQUENCE_HEADER)
                config = &old;
        }
        CVideoSendEntry kept;
        const bool keep = config != nullptr;
        if (keep)
            kept = *config;
        m_videoSendList.clear();
        if (keep)
            m_videoSendList.push_back(std::move(kept));
        if (!letters.empty())
            QV_LOG_WARN_THIS(why << "delete frame list=[" << letters << "], len=" << letters.size());
    };
    if (type == AVC_KEY_FRAME) {
        prune("");
    } else if (m_videoSendList.size() >= kMaxVideoSendList) {
        // The session keeps refusing: bound the memory and wait for a key
        // frame (the raw path forces the next picture to one).
        prune("send list full, ");
        {
            CLockObjT<CMutexWrapper> guard(m_mediaLock);
            // SendVideo reads this under the same lock, so the next raw picture is forced to a
            // key.
            m_dwLastForceKeyTime = 0xFFFFFFFF;
        }
        // After pruning, a full list still queues a sequence header. A frame is dropped instead,
        // and m_bVideoWaitKey then holds back every frame until a key frame passes.
        if (type != AVC_SEQUENCE_HEADER) {
            m_bVideoWaitKey = true;
            return;
        }
    }
    m_videoSendList.push_back(std::move(entry));
    // Sends in order and pops each body only after SendAVData returns 0, so a refused body stays
    // first for the next call.
    while (!m_videoSendList.empty()) {
        std::string& body = m_videoSendList.front().body;
        CDataPackage package(static_cast<DWORD>(body.size()), body.data(), 0,
                             static_cast<DWORD>(body.size()));
        const int rv = m_rtmpSession->SendAVData(package, timestamp, 0);
        if (rv != 0) {
            QV_LOG_WARN_THIS("send fail and append to list 2 size=" << m_videoSendList.size()
                                                                    << ",rv=" << rv);
            return;
        }
        ++m_dwSendVideoNum;
        m_videoSendList.pop_front();
    }
}
