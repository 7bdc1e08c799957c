// COfflinePlay: the reader's callbacks and the media side: decoder set-up,
// batch handling (audio with speed play, video to the decode thread, inline
// or as Annex-B), seek, speed and video off and on.
#include <algorithm>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg_queue.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/media/codec/audio/audio_tempo.h"
#include "core/media/codec/audio/uni_audio_decoder.h"
#include "core/media/codec/video/uni_h264_decoder.h"
#include "core/vod/fake_proxy_vod.h"
#include "core/vod/offline_play.h"
#include "core/vod/offline_play_msgs.h"

namespace {

const float kSpeedFactors[] = {1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f};

bool IsAv(TagType t) {
    return t == TAG_AUDIO || t == TAG_AVC_CONFIG || t == TAG_VIDEO_KEY || t == TAG_VIDEO_INTER;
}

// The picture's presentation time minus its decode time, for readers that
// deliver one (0 otherwise).
template <class T> int64_t CompositionOffset(const T& d) {
    if constexpr (requires { d.m_nCompositionTime; })
        return static_cast<int64_t>(d.m_nCompositionTime);
    else
        return 0;
}

bool IsPicture(const CFlvData& d) {
    return d.m_tagType == TAG_VIDEO_KEY || d.m_tagType == TAG_VIDEO_INTER;
}

int64_t PresentationTime(const CFlvData& d) {
    return static_cast<int64_t>(d.m_dwTimeStamp) + CompositionOffset(d);
}

// The picture of a seek's catch-up frames to show: the latest one not after
// the target (of equal times the last, since a reader may stamp its whole
// group with the target), else the first one.
const CFlvData* SeekShowFrame(const FlvDataList& items, DWORD target) {
    const CFlvData* first = nullptr;
    const CFlvData* shown = nullptr;
    for (const CFlvData& d : items) {
        if (!IsPicture(d))
            continue;
        if (!first)
            first = &d;
        if (PresentationTime(d) <= static_cast<int64_t>(target) &&
            (!shown || PresentationTime(d) >= PresentationTime(*shown)))
            shown = &d;
    }
    return shown ? shown : first;
}

} // namespace

void COfflinePlay::OnInit(int aResult, WORD aAudioCount, WORD aVideoCount, WORD aWidth, WORD aHeight,
                          DWORD aDuration, DocumentInfoList* aDocs, FlvSoundType aSound,
                          FlvVideoCodec aVideo) {
    QV_CHECK_THREAD(m_est);
    (void)aAudioCount;
    (void)aWidth;
    (void)aHeight;
    (void)aDocs;
    (void)aVideo;
    QV_LOG_INFO_THIS("OnInit start dwTotalTimeStamp=" << aDuration);
    if (aResult != 0) {
        // After a success too: a reader that read the index but could not
        // have a single media file of the recording reports it then, and
        // the application must tell a missing recording from its end.
        if (m_pSink && (!m_bCallBackOnInit || m_bOnInitOK)) {
            m_bCallBackOnInit = true;
            m_bOnInitOK = false;
            m_pSink->OnInit(aResult, aVideoCount != 0, aDuration, nullptr, 0, true);
        }
        return;
    }
    if (m_pAudioDecoder) {
        DestroyUniAudioDecode(m_pAudioDecoder);
        m_pAudioDecoder = nullptr;
    }
    if (m_pVideoDecoder) {
        DestroyUniH264Decode(m_pVideoDecoder);
        m_pVideoDecoder = nullptr;
    }
    int kind;
    if (aSound == 11) {
        kind = 1;
    } else if (aSound == 10) {
        kind = 0;
    } else {
        if (m_pSink && !m_bCallBackOnInit) {
            m_bCallBackOnInit = true;
            m_pSink->OnInit(RV_ERROR_FAILURE, aVideoCount != 0, aDuration, nullptr, 0, true);
        }
        return;
    }
    m_pAudioDecoder = CreateUniAudioDecode(kind, m_nSampleRate, m_nChannels);
    IUniVideoDecoder* video = CreateUniH264Decode(m_nVideoFormat);
    if (m_video_thread) {
        // The thread owns the decoder in use and may be decoding with it now:
        // the new one replaces it there, behind whatever is still queued
        // (which the new Play's generation drops).
        auto* msg = new CVideoMsg(this, std::string(), CVideoMsg::kNewDecoder, 0, m_dwGeneration.load());
        msg->m_decoder = video;
        m_video_thread->GetMsgQueue()->Post(msg);
    } else {
        m_pVideoDecoder = video;
    }
    if (aDuration)
        m_dwTotalTime = aDuration;
    QV_LOG_INFO_THIS("audio type=" << aSound);
    m_bSkipDecode = false;
    m_bAddAdts = kind == 0;
    m_nVideo = aVideoCount;
    if (m_bUseFlv) {
        if (m_nVideo && m_bSupportMultiInst && m_strNoVideo == "true")
            m_nVideo = 0;
    } else if (m_bXmlParsed) {
        // The record XML says whether the recording has video; the HLS
        // reader's own count is only right when it read that XML before its
        // playlist was ready, which a cached XML does not wait for.
        const WORD before = m_nVideo;
        m_nVideo = m_strNoVideo == "true" ? 0 : 1;
        QV_LOG_INFO_THIS("In hls downloading xml m_strNoVideo=" << m_strNoVideo << ",nVideo=" << before
                                                                << ",m_nVideo=" << m_nVideo);
    }
    m_bOnInitOK = true;
    CallBackOnInit();
    QV_LOG_INFO_THIS("CallBackOnInit");
    QV_LOG_INFO_THIS("OnInit end");
}

void COfflinePlay::CallBackOnInit() {
    if (!m_flv_reader)
        return;
    // The sink hears OnInit before the reader starts: Start may deliver a
    // first batch (or a dry one) at once, and the sink must never see a
    // timed callback before OnInit.
    if (m_pSink && !m_bCallBackOnInit) {
        CDocumentPageInfo* index = nullptr;
        DWORD count = 0;
        m_flv_reader->GetPageTimestampIndex(index, count);
        m_bCallBackOnInit = true;
        m_pSink->OnInit(0, m_nVideo != 0, m_dwTotalTime, index, static_cast<int>(count),
                        m_bReaderDocBySwf != FALSE);
        if (m_pSink)
            m_pSink->OnVideoParam(0, m_dwHeight, m_dwWidth, false);
        QV_LOG_INFO_THIS("OnVideoParam Width=" << m_dwWidth << ",Height=" << m_dwHeight
                                               << ",TotalTime=" << m_dwTotalTime);
    }
    if (m_flv_reader)
        m_flv_reader->Start(0, m_bAddAdts ? TRUE : FALSE, FALSE);
}

void COfflinePlay::OnPackage(FlvDataList& aItems) {
    QV_CHECK_THREAD(m_est);
    OnPackage_i(aItems, TRUE);
}

void COfflinePlay::OnDocIndex(CDocumentPageInfo* aIndex, DWORD aCount) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("dwDocNum=" << aCount);
    if (m_pSink)
        m_pSink->OnDocIndex(aIndex, static_cast<int>(aCount));
}

unsigned COfflinePlay::OnGetAudioQueueLen() {
    QV_CHECK_THREAD(m_est);
    if (!m_pSink)
        return 0;
    const int n = m_pSink->OnGetAudioQueueLen();
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

void COfflinePlay::OnStop(DWORD aPosition) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("dwTotalPlayedTimestamp=" << aPosition);
    CFakeProxyVod::Instance()->SetSink(nullptr);
    m_strFileName.clear();
    m_strXmlData.clear();
    m_httprequest_xml = nullptr;
    m_bFirstFrameNotified = false;
    if (m_pSink)
        m_pSink->OnStop();
    if (m_flv_reader)
        m_flv_reader->Stop();
    ReportDataTracking("onStop", 0);
    QV_LOG_INFO_THIS("over");
}

void COfflinePlay::OnPackage_i(const FlvDataList& items, BOOL bDeliver) {
    if (!m_bLocalPlay) {
        if (items.empty()) {
            if (!m_bBuffering) {
                m_bBuffering = true;
                if (m_pSink)
                    m_pSink->OnBuffer(true);
            }
        } else if (m_bBuffering) {
            m_bBuffering = false;
            if (m_pSink)
                m_pSink->OnBuffer(false);
        }
    }
    if (items.empty())
        return;
    if (m_dwLastOnVideoParamTime && get_tick_count() - m_dwLastOnVideoParamTime > 1000) {
        QV_LOG_INFO_THIS("OnVideoParam dwTimeStamp="
                         << items.front().m_dwTimeStamp << ",Width=" << m_dwParamWidth << ",Height="
                         << m_dwParamHeight << ",m_dwLastOnVideoParamTime=" << m_dwLastOnVideoParamTime);
        if (m_pSink)
            m_pSink->OnVideoParam(items.front().m_dwTimeStamp, m_dwParamHeight, m_dwParamWidth, false);
        m_dwLastOnVideoParamTime = 0;
    }
    bool skipMode = false;
    if (items.size() > 200) {
        const size_t av = static_cast<size_t>(
            std::count_if(items.begin(), items.end(), [](const CFlvData& d) { return IsAv(d.m_tagType); }));
        if (av > 200) {
            skipMode = true;
            m_bGotKeyFrame = false;
            QV_LOG_WARN_THIS("av data is too much within a short time and skip av datas.size="
                             << items.size() << ",skip av size=" << av);
        }
    }
    // The last layout item of the batch: earlier ones up to the seek
    // position are overtaken by it.
    const CFlvData* lastLayout = nullptr;
    for (const CFlvData& d : items)
        if (d.m_tagType == TAG_SCRIPT_DATA && d.m_pInfo && d.m_pInfo->m_dwType == DATA_LAYOUT)
            lastLayout = &d;
    // A reader that delivers a seek's catch-up frames itself (instead of
    // handing them to Seek) does so in the first batch with pictures: only
    // the picture on show at the target is shown, the frames before it
    // only bring the decoder there.
    const bool catchUp =
        bDeliver && m_dwCatchUpTarget != kNoCatchUp &&
        std::any_of(items.begin(), items.end(), [](const CFlvData& d) { return IsPicture(d); });
    const DWORD catchUpTarget = m_dwCatchUpTarget;
    if (catchUp) {
        m_pSeekShowFrame = SeekShowFrame(items, catchUpTarget);
        m_dwCatchUpTarget = kNoCatchUp;
    }
    // A seek's group is handled on the calling thread's stack: the reader
    // may not go away under it, but a sink callback may Stop the player.
    for (const CFlvData& item : items) {
        const std::string payload = item.m_pData ? item.m_pData->FlattenPackage() : std::string();
        m_dwCurrentPos = item.m_dwTimeStamp;
        switch (item.m_tagType) {
        case TAG_AUDIO:
            HandleAudio(item, payload, skipMode, bDeliver);
            break;
        case TAG_AVC_CONFIG:
            if (!HandleAvcConfig(item, payload)) {
                if (catchUp)
                    m_pSeekShowFrame = nullptr;
                return;
            }
            break;
        case TAG_VIDEO_KEY:
        case TAG_VIDEO_INTER:
            HandleVideo(item, payload, skipMode,
                        bDeliver &&
                            !(catchUp && PresentationTime(item) < static_cast<int64_t>(catchUpTarget)));
            break;
        case TAG_SCRIPT_DATA:
            if (!bDeliver)
                break;
            if (item.m_pInfo && item.m_pInfo->m_dwType == DATA_LAYOUT && item.m_dwTimeStamp <= m_dwSeekTime &&
                &item != lastLayout)
                break;
            HandleData(item.m_dwTimeStamp, payload, item.m_pInfo);
            break;
        default:
            QV_LOG_ERROR_THIS("Assert failed: FALSE");
            break;
        }
    }
    if (catchUp)
        m_pSeekShowFrame = nullptr;
}

void COfflinePlay::HandleAudio(const CFlvData& item, const std::string& payload, bool skipMode,
                               BOOL bDeliver) {
    if (skipMode)
        return;
    if (m_bSupportMultiInst && !m_bFirstFrameNotified && !m_bPaddingSeen && m_nVideo)
        return; // audio waits for the first picture
    if (payload.empty() || !m_pAudioDecoder)
        return;
    std::string frame = payload;
    unsigned char* pcm = nullptr;
    unsigned pcmLen = 0;
    unsigned short level = 0;
    const int rv = m_pAudioDecoder->Decode(reinterpret_cast<unsigned char*>(frame.data()),
                                           static_cast<int>(frame.size()), pcm, pcmLen, level);
    if (!bDeliver || rv != RV_OK || !pcm || !pcmLen || !m_pSink)
        return;
    if (!m_bSpeedPlay) {
        m_pSink->OnAudio(item.m_dwTimeStamp, pcm, pcmLen, level);
    } else {
        const DWORD start = get_tick_count();
        const unsigned frameBytes = static_cast<unsigned>(m_nChannels) * 2;
        const unsigned frames = pcmLen / frameBytes;
        auto* samples = reinterpret_cast<int16_t*>(pcm);
        m_soundTouch->Put(samples, frames);
        while (unsigned got = m_soundTouch->Receive(samples, frames)) {
            if (!m_pSink)
                break;
            m_pSink->OnAudio(item.m_dwTimeStamp, pcm, got * frameBytes, level);
        }
        const DWORD spent = get_tick_count() - start;
        if (spent > 10)
            QV_LOG_WARN_THIS("SoundTouch handle too slow,diff time =" << spent);
    }
    if (m_dwFirstOpenAudioTime != 0xFFFFFFFF) {
        const DWORD now = get_tick_count();
        QV_LOG_INFO_THIS("COfflinePlay Seconds to open audio time="
                         << now - m_dwFirstOpenAudioTime << ",dwCurTime=" << now
                         << ",m_dwFirstOpenAudioTime=" << m_dwFirstOpenAudioTime);
        m_dwFirstOpenAudioTime = 0xFFFFFFFF;
    }
}

bool COfflinePlay::EnsureVideoThread() {
    if (m_video_thread)
        return true;
    if (CThreadManager::Instance()->CreateTaskThread(m_video_thread, false, CThreadManager::TF_JOINABLE,
                                                     -1) != RV_OK ||
        !m_video_thread) {
        m_video_thread = nullptr;
        return false;
    }
    m_bSkipDecode = false;
    // From here on the decoder is the thread's: hand it over first.
    auto* msg = new CVideoMsg(this, std::string(), CVideoMsg::kNewDecoder, 0, m_dwGeneration.load());
    msg->m_decoder = m_pVideoDecoder;
    m_pVideoDecoder = nullptr;
    m_video_thread->GetMsgQueue()->Post(msg);
    return true;
}

void COfflinePlay::PostVideo(std::string payload, int kind, DWORD timeStamp) {
    m_video_thread->GetMsgQueue()->Post(new CVideoMsg(this, std::move(payload), kind, timeStamp,
                                                      m_dwGeneration.load(), m_dwVideoGroup.load()));
}

bool COfflinePlay::HandleAvcConfig(const CFlvData& item, const std::string& payload) {
    if (payload.empty() || m_bAudioOnly)
        return true;
    m_bGotAvcConfig = true;
    if (m_bH264Output) {
        BYTE* out = nullptr;
        DWORD outLen = 0;
        m_flv2ts.TransferFlv(AVC_SEQUENCE_HEADER, reinterpret_cast<const BYTE*>(payload.data()),
                             static_cast<DWORD>(payload.size()), out, outLen);
        return true;
    }
    if (!EnsureVideoThread()) {
        QV_LOG_ERROR_THIS("Assert failed: m_video_thread");
        return false;
    }
    PostVideo(payload, CVideoMsg::kConfig, item.m_dwTimeStamp);
    QV_LOG_INFO_THIS("get avcconfgiure,size=" << payload.size());
    return true;
}

void COfflinePlay::PassThrough(const std::string& payload, bool key, DWORD timeStamp, bool report) {
    BYTE* out = nullptr;
    DWORD outLen = 0;
    m_flv2ts.TransferFlv(key ? AVC_KEY_FRAME : AVC_INTER_FRAME, reinterpret_cast<const BYTE*>(payload.data()),
                         static_cast<DWORD>(payload.size()), out, outLen);
    if (key)
        FilterVideoFrame(reinterpret_cast<const BYTE*>(payload.data()), static_cast<DWORD>(payload.size()));
    if (!report || !m_pSink || !out || !outLen || m_bPaddingVideo)
        return;
    m_pSink->OnVideo(timeStamp, out, outLen);
    if (!m_bFirstFrameNotified && m_pSink) {
        m_bFirstFrameNotified = true;
        m_pSink->OnFirstFrameNfy();
    }
}

void COfflinePlay::DecodeInline(const std::string& payload, bool key, DWORD timeStamp, BOOL bDeliver,
                                bool reportPicture) {
    if (key)
        FilterVideoFrame(reinterpret_cast<const BYTE*>(payload.data()), static_cast<DWORD>(payload.size()));
    if (m_bPaddingVideo || !m_pVideoDecoder)
        return;
    std::string frame = payload;
    LPBYTE picture = nullptr;
    DWORD pictureLen = 0;
    int width = 0;
    int height = 0;
    const int rv =
        m_pVideoDecoder->DecodeFrame(reinterpret_cast<LPBYTE>(frame.data()), static_cast<DWORD>(frame.size()),
                                     key ? TRUE : FALSE, picture, pictureLen, width, height);
    if (rv != RV_OK) {
        QV_LOG_ERROR_THIS("decode fail, drop this gop, rv=" << rv);
        m_bGotKeyFrame = false;
        return;
    }
    if (!picture || !pictureLen || !m_pSink)
        return;
    if (key && width > 0 && height > 0)
        m_pSink->OnVideoParam(timeStamp, static_cast<unsigned>(height), static_cast<unsigned>(width), true);
    if (bDeliver && reportPicture && m_pSink)
        m_pSink->OnVideo(timeStamp, picture, pictureLen);
}

void COfflinePlay::HandleVideo(const CFlvData& item, const std::string& payload, bool skipMode,
                               BOOL bDeliver) {
    const bool key = item.m_tagType == TAG_VIDEO_KEY;
    if (skipMode && !key)
        return;
    if (key && !skipMode)
        m_bGotKeyFrame = true;
    if (!key && !m_bGotKeyFrame) {
        QV_LOG_WARN_THIS("not start with K frame drop this P frame...");
        return;
    }
    if (payload.empty() || m_bAudioOnly)
        return;
    if (m_bCacheVideo) {
        if (key)
            m_listVideoCache.clear();
        m_dwCacheVideoTime = item.m_dwTimeStamp;
        m_listVideoCache.push_back(payload);
    }
    if (m_bNoVideo)
        return;
    if (m_bH264Output) {
        PassThrough(payload, key, item.m_dwTimeStamp, true);
        return;
    }
    if (m_video_thread) {
        int kind = key ? CVideoMsg::kKeyFrame : CVideoMsg::kInterFrame;
        // A key frame starts a new group; what is still queued of the
        // earlier ones is dropped by the thread only when it has fallen
        // behind (CVideoMsg's post tick), never because it came in the
        // same batch: a segment's last picture and the next one's key
        // frame often do.
        if (key) {
            m_dwVideoGroup.fetch_add(1);
            PostVideo(std::string(), CVideoMsg::kReset, 0);
        }
        // Of a seek's group only the picture at the target is shown; the
        // others bring the decoder there.
        if (!bDeliver && &item != m_pSeekShowFrame)
            kind |= CVideoMsg::kDecodeOnly;
        if (!bDeliver || &item == m_pSeekShowFrame)
            kind |= CVideoMsg::kCatchUp;
        PostVideo(payload, kind, item.m_dwTimeStamp);
        return;
    }
    DecodeInline(payload, key, item.m_dwTimeStamp, TRUE, bDeliver || &item == m_pSeekShowFrame);
}

int COfflinePlay::Seek(DWORD dwTimeStamp) {
    QV_CHECK_THREAD(m_est);
    QV_ASSERT_RETURN(m_flv_reader, RV_ERROR_FAILURE);
    QV_LOG_INFO_THIS("Seek1 dwTimeStamp=" << dwTimeStamp);
    m_bSkipDecode = true;
    // Frames and pictures of the old position still on their way are dropped.
    m_dwGeneration.fetch_add(1);
    // A reader may deliver the catch-up frames itself, even from inside the
    // call below.
    m_dwCatchUpTarget = dwTimeStamp;
    DWORD reached = 0;
    FlvDataList group;
    int rv;
    if (m_bGotAvcConfig) {
        rv = m_flv_reader->SkipByGetGroupVideo(dwTimeStamp, reached, group);
        if (rv != RV_OK) {
            QV_LOG_INFO_THIS("Seek1 rv=" << rv);
            m_dwCatchUpTarget = kNoCatchUp;
            return rv;
        }
    } else {
        rv = m_flv_reader->SkipByGetGroupVideoNeedAVG(dwTimeStamp, reached, group, true);
        if (rv != RV_OK) {
            QV_LOG_INFO_THIS("Seek2 rv=" << rv);
            m_dwCatchUpTarget = kNoCatchUp;
            return rv;
        }
    }
    // The group runs from the key frame before the target: the picture on
    // show at the target is the one shown (SeekShowFrame).
    m_pSeekShowFrame = SeekShowFrame(group, dwTimeStamp);
    // Without pictures in the group, the reader delivers them itself.
    if (m_pSeekShowFrame)
        m_dwCatchUpTarget = kNoCatchUp;
    OnPackage_i(group, FALSE);
    m_pSeekShowFrame = nullptr;
    if (m_pSink)
        m_pSink->OnSeek(reached);
    group.clear();
    if (m_flv_reader) {
        m_flv_reader->GetPageAnnoByTimeStamp(dwTimeStamp, group);
        if (!group.empty())
            OnPackage_i(group, TRUE);
    }
    m_dwSeekTime = reached;
    m_dwCurrentPos = reached;
    return RV_OK;
}

int COfflinePlay::SpeedPlay(SpeedValue speed) {
    QV_CHECK_THREAD(m_est);
    QV_ASSERT_RETURN(m_flv_reader, RV_ERROR_FAILURE);
    const int value = static_cast<int>(speed);
    if (value < 0 || value > 8) {
        QV_LOG_INFO_THIS("error speed:" << value);
        return RV_ERROR_FAILURE;
    }
    const float factor = kSpeedFactors[value];
    QV_LOG_INFO_THIS("speed:" << value << " value:" << factor);
    if (value != 0) {
        if (!m_bSpeedPlay || m_fSpeed != factor) {
            m_soundTouch->Init(m_nSampleRate, m_nChannels);
            m_soundTouch->SetTempo(factor);
            ++m_nTempoSetUps;
            m_flv_reader->Speed(factor);
            m_bSpeedPlay = true;
            m_fSpeed = factor;
        }
    } else if (m_bSpeedPlay) {
        m_bSpeedPlay = false;
        m_fSpeed = 1.0f;
        m_soundTouch->Clear();
        m_flv_reader->Speed(1.0f);
    }
    ReportDataTracking("submitPlaybackRate", factor);
    return RV_OK;
}

int COfflinePlay::CloseVideo(BYTE bClose) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("bClose=" << static_cast<int>(bClose) << ",m_bNoVideo=" << m_bNoVideo
                               << ",m_bUseFlv=" << m_bUseFlv << ",m_bAudioOnly=" << m_bAudioOnly);
    if (!m_bUseFlv)
        return m_flv_reader ? m_flv_reader->CloseVideo(bClose) : RV_ERROR_FAILURE;
    const bool close = bClose != 0;
    if (close && !m_bNoVideo) {
        m_bCacheVideo = true;
        m_listVideoCache.clear();
    } else if (!close && m_bNoVideo) {
        m_bCacheVideo = false;
        QV_LOG_INFO_THIS("Decode cache list start,len=" << m_listVideoCache.size());
        ReplayVideoCache();
        m_listVideoCache.clear();
        QV_LOG_INFO_THIS("Decode cache list end");
    }
    m_bNoVideo = close;
    return RV_OK;
}

void COfflinePlay::ReplayVideoCache() {
    bool first = true;
    if (m_video_thread && !m_bH264Output && !m_listVideoCache.empty()) {
        // The thread owns the decoder: the kept frames go there to bring it
        // to the current picture, reporting only the first one's size.
        m_bSkipDecode = true;
        PostVideo(std::string(), CVideoMsg::kReset, 0);
    }
    for (const std::string& frame : m_listVideoCache) {
        if (m_bH264Output) {
            PassThrough(frame, first, m_dwCacheVideoTime, true);
        } else if (m_video_thread) {
            const int kind = first ? (CVideoMsg::kKeyFrame | CVideoMsg::kDecodeOnly | CVideoMsg::kSizeOnly)
                                   : (CVideoMsg::kInterFrame | CVideoMsg::kDecodeOnly);
            PostVideo(frame, kind, m_dwCacheVideoTime);
        } else {
            DecodeInline(frame, first, m_dwCacheVideoTime, TRUE, false);
        }
        first = false;
    }
}
