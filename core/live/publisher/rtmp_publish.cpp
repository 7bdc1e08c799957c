// The publisher's control side: construction, the balancer request, the
// RTMP session's road to on-air, its status machine and timer, publish-state
// changes, stopping and the reports to its owner.
#include "core/live/publisher/rtmp_publish.h"

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/live/common/join/live_balancer_ping.h"
#include "core/live/common/join/live_connect_address.h"
#include "core/live/common/media/live_ticks.h"
#include "core/live/live_player_factory.h"
#include "core/live/publisher/rtmp_publish_msgs.h"
#include "core/media/amf/amf_type.h"
#include "core/media/codec/audio/speex_encoder.h"
#include "core/media/codec/audio/uni_audio_decoder.h"
#include "core/media/codec/video/video_codec_uni.h"
#include "core/media/rtmp/rtmp_invoke.h"

namespace {

// Minimum gap in milliseconds between two status lines from OnTimer; at the 40 ms tick used while
// playing, that is roughly one line every 75 ticks.
constexpr DWORD kStatusLineMs = 3000;

// Any non-zero flag reads as "aac" and zero as "speex"; the name is used only in logs.
const char* CodecName(BYTE aac) {
    return aac ? "aac" : "speex";
}

// Joins and frees a task thread; queued messages are ended unrun.
void EndTaskThread(CThreadWrapper* thread) {
    // A null pointer is accepted, so Stop can pass a thread that was never created.
    if (!thread)
        return;
    // Stop asks the loop to end and Join waits for it; only then is the wrapper released, so no
    // message runs on a freed thread.
    thread->Stop();
    thread->Join();
    thread->Destory(0);
}

} // namespace

// Only stores the join data and derives the audio output format and the encoder pixel format;
// threads, encoder and session all wait for Start.
CRtmpPublish::CRtmpPublish(const std::string& strAlbAddress, const std::string& strServerAddress,
                           LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                           ServiceType serviceType, const std::string& strConfID,
                           const std::string& strConfName, const std::string& strUserAppData,
                           VideoRawType nVideoTypePlay, BYTE bIsAac, AudioSampleSizeType nAudioType,
                           VideoRawType nVideoSendType)
    : m_strAlbAddr(strAlbAddress), m_strServerAddr(strServerAddress), m_strConfID(strConfID),
      m_strConfName(strConfName), m_llSiteID(llSiteID), m_llUserID(llUserID), m_serviceType(serviceType),
      m_strUserName(strUserName), m_strUserAppData(strUserAppData), m_bIsAac(bIsAac ? 1 : 0),
      m_VideoTypeSend(static_cast<int>(nVideoSendType)),
      m_nEncodePixelFormat(EncodePixelFormat(nVideoSendType)) {
    QV_LOG_INFO_THIS("strAlbAddress=" << strAlbAddress << ",strServerAddress=" << strServerAddress
                                      << ",llSiteID=" << static_cast<long long>(llSiteID)
                                      << ",llUserID=" << static_cast<long long>(llUserID)
                                      << ",strUserName=" << strUserName << ",serviceType=" << serviceType
                                      << ",strConfID=" << strConfID << ",strConfName=" << strConfName
                                      << ",strUserAppData=" << strUserAppData
                                      << ",nVideoTypePlay=" << static_cast<unsigned>(nVideoTypePlay)
                                      << ",bIsAac=" << static_cast<int>(m_bIsAac)
                                      << ",nAudioType=" << static_cast<unsigned>(nAudioType)
                                      << ",nVideoSendType=" << static_cast<unsigned>(nVideoSendType));
    // Keeps the message queue of the constructing thread when a thread manager exists; otherwise
    // m_pMainMsgQueue keeps its default.
    if (CThreadWrapper* current =
            CThreadManager::Instance() ? CThreadManager::Instance()->GetCurrentThread() : nullptr)
        m_pMainMsgQueue = current->GetMsgQueue();
    // Indexed by nAudioType: rows 0–3 are one channel and rows 4–7 two channels at the same four
    // rates, so type 6 gives 44100 Hz with 2 channels; a type of 8 or more leaves the member
    // defaults unchanged.
    static const DWORD rates[8][2] = {{16000, 1}, {32000, 1}, {44100, 1}, {48000, 1},
                                      {16000, 2}, {32000, 2}, {44100, 2}, {48000, 2}};
    if (nAudioType < 8) {
        m_dwOutSampleRate = rates[nAudioType][0];
        m_dwOutChannels = rates[nAudioType][1];
    }
}

// Destruction runs the full Stop, so threads are joined and the session is closed before any
// member is destroyed.
CRtmpPublish::~CRtmpPublish() {
    QV_LOG_INFO_THIS("destory begin...");
    Stop();
    QV_LOG_INFO_THIS("destory end...");
}

// A plain table lookup: send type 3 gives 12, type 7 gives 2, and any type of 8 or more gives -1.
int CRtmpPublish::EncodePixelFormat(DWORD sendType) {
    static const int formats[8] = {0, 3, 1, 12, 6, 22, 16, 2};
    return sendType < 8 ? formats[sendType] : -1;
}

// Once a wrapper is set, ReportInit and ReportLeave go to it instead of the sink. A non-empty
// server address given here makes Start connect directly and skip the balancer.
void CRtmpPublish::RegisterWrapper(ILivePlayerHost* wrapper, const std::string& strServerAddress) {
    QV_CHECK_THREAD(m_est);
    m_pWrapper = wrapper;
    m_strServerAddr = strServerAddress;
}

// Accepted only from PUBLISH_STATUS_NONE, so a second Start needs a Stop first. dwAVType is a bit
// mask: 1 is audio, 2 is video, 3 is both.
int CRtmpPublish::Start(IQvRtmpPublishSink* pSink, DWORD dwAVType) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("dwAVType=" << dwAVType);
    if (m_publishstatus.load() != PUBLISH_STATUS_NONE) {
        QV_LOG_ERROR_THIS(
            "Status is error :not PUBLISH_STATUS_NONE,m_publishstatus=" << m_publishstatus.load());
        return RV_ERROR_FAILURE;
    }
    if (!pSink) {
        QV_LOG_ERROR_THIS("error parament IQvRtmpPublishSink* pSink is null");
        return RV_ERROR_FAILURE;
    }
    if (dwAVType < 1 || dwAVType > 3) {
        QV_LOG_ERROR_THIS("error parament [1,2,3] dwAVType=" << dwAVType);
        return RV_ERROR_FAILURE;
    }
    // The media lock guards the publish flags, the encoder, the thread pointers and the AVC state.
    // It is released before the timer and network steps below.
    CLockObjT<CMutexWrapper> guard(m_mediaLock);
    m_bIsPublishAudio = (dwAVType & 1) ? 1 : 0;
    m_bIsPublishVideo = (dwAVType & 2) ? 1 : 0;
    // At least one address is needed: a server address connects directly, and otherwise the
    // balancer is pinged for one.
    if (m_strServerAddr.empty() && m_strAlbAddr.empty()) {
        QV_LOG_ERROR_THIS("m_strServerAddr and  m_strAlbAddr are all null ");
        return RV_ERROR_INVALID_ARG;
    }
    // Never put audio on air that cannot be sent: only Speex has an encoder,
    // so an AAC session may publish video alone.
    if (m_bIsPublishAudio && !m_pAudioEncoder) {
        // AAC and Speex get different rate and channel arguments (44100 and 2 against 16000 and
        // 1). Stop destroys the encoder, so a Start after a Stop creates it again.
        m_pAudioEncoder = CreateAudioEncode(m_bIsAac ? 1 : 0, m_bIsAac ? 44100 : 16000, 16, m_bIsAac ? 2 : 1);
        if (!m_pAudioEncoder) {
            QV_LOG_ERROR_THIS("no audio encoder for " << CodecName(m_bIsAac)
                                                      << ", audio cannot be published");
            return RV_ERROR_NOT_IMPLEMENTED;
        }
        m_dwAudioFrameLen = kAudioChunkBytes;
    }
    m_pSink = pSink;
    // Each task thread is created once and then reused. A failed creation leaves the pointer null,
    // so a later Start tries again.
    if (!m_pAudioThread && (CThreadManager::Instance()->CreateTaskThread(
                                m_pAudioThread, false, CThreadManager::TF_JOINABLE, -1) != 0 ||
                            !m_pAudioThread)) {
        m_pAudioThread = nullptr;
        QV_LOG_ERROR_THIS("Audio CreateTaskThread error ");
        return RV_ERROR_FAILURE;
    }
    if (!m_pVideoThread && (CThreadManager::Instance()->CreateTaskThread(
                                m_pVideoThread, false, CThreadManager::TF_JOINABLE, -1) != 0 ||
                            !m_pVideoThread)) {
        m_pVideoThread = nullptr;
        QV_LOG_ERROR_THIS("Video CreateTaskThread error ");
        return RV_ERROR_FAILURE;
    }
    // Dropping the cached AVC configuration and setting the forced-key time to all ones makes
    // video start over as a new stream. ChangePublishStatus does the same when video is published
    // again.
    m_strAVCConfig.clear();
    m_dwLastForceKeyTime = 0xFFFFFFFF;
    guard.UnLock();
    m_timer.Cancel();
    // Arms a 10-second watchdog. If OnTimer finds the status still waiting on the balancer or the
    // server at that point, it stops and reports code 9.
    m_timer.Schedule(this, CTimeValueWrapper(10, 0), 0);
    // The status is set before the request goes out, because each reply handler checks it first.
    if (!m_strServerAddr.empty()) {
        m_publishstatus = PUBLISH_STATUS_START;
        Connect2RtmpSvr();
    } else {
        m_publishstatus = PUBLISH_STATUS_PING;
        Ping();
    }
    return RV_OK;
}

// m_bFailover is 0 on the first join and becomes 1 after a successful publish, so later pings
// carry failover=true.
void CRtmpPublish::Ping() {
    CPingQuery query;
    query.siteId = static_cast<uint64_t>(m_llSiteID);
    query.confId = m_strConfID;
    query.serviceType = static_cast<int32_t>(m_serviceType);
    query.userId = static_cast<uint64_t>(m_llUserID);
    query.failover = m_bFailover != 0;
    query.confNameEncoded = m_strConfName;
    query.facadeForm = false;
    const std::string url = BuildPingUrl(m_strAlbAddr, query);
    m_strPingUrl = url;
    // A refused send is only logged. The status stays PING and the watchdog ends the attempt with
    // code 9.
    const int rv = m_ping.Send(url);
    QV_LOG_INFO_THIS("URL= " << url << (rv == RV_OK ? "" : " (refused, the time-out will end it)"));
}

// Ignored unless still pinging, so a reply arriving after Stop or after the time-out changes
// nothing. A non-zero code is a failed request, and zero with text is an answer that did not
// parse; neither changes the status, so the watchdog ends the wait.
void CRtmpPublish::OnPingFailed(int nResult, const std::string& text) {
    if (m_publishstatus.load() != PUBLISH_STATUS_PING)
        return;
    if (nResult != 0) {
        QV_LOG_ERROR_THIS("http request failed, code = " << nResult);
        return;
    }
    QV_LOG_INFO_THIS("result = " << text);
    QV_LOG_WARN_THIS("wrong response,strXML=" << text);
}

void CRtmpPublish::OnPingAnswer(const CPingResult& answer, const std::string& text) {
    if (m_publishstatus.load() != PUBLISH_STATUS_PING)
        return;
    QV_LOG_INFO_THIS("result = " << text);
    // On admission, the connect server from the reply replaces any stored server address. A
    // refusal stops the publisher and reports the join code derived from the reason.
    if (answer.Admitted()) {
        m_publishstatus = PUBLISH_STATUS_CONNECTING;
        m_strServerAddr = answer.connectsvr;
        Connect2RtmpSvr();
        return;
    }
    m_publishstatus = PUBLISH_STATUS_STOP;
    ReportInit(static_cast<int>(PingRefusalCode(answer.reason)));
}

// Builds the speaker tcUrl for this conference from the stored server address and opens a fresh
// client session. Any earlier session is stopped first.
void CRtmpPublish::Connect2RtmpSvr() {
    CLiveConnectAddress address;
    address.speaker = true;
    address.confId = m_strConfID;
    address.serviceType = static_cast<DWORD>(m_serviceType);
    address.siteId = m_llSiteID;
    address.userId = m_llUserID;
    address.userName = m_strUserName;
    address.userAppData = m_strUserAppData;
    address.failover = m_bFailover != 0;
    m_strConnectUrl = address.TcUrl(CLiveConnectAddress::ConnectHost(m_strServerAddr));
    if (m_rtmpSession)
        m_rtmpSession->Stop();
    m_rtmpSession = CreateCliSession();
    m_publishstatus = PUBLISH_STATUS_CONNECTING;
    QV_LOG_INFO_THIS("connect=" << m_strConnectUrl);
    const int rv =
        m_rtmpSession ? m_rtmpSession->Connect(m_strConnectUrl, std::string(), this) : RV_ERROR_FAILURE;
    // A connect that fails at once reports nothing later: answer it here.
    if (rv != RV_OK)
        OnConnect(rv);
}

// Called back by the session. The publish flags are copied under the lock because
// ChangePublishStatus may change them at the same time.
void CRtmpPublish::OnConnect(int nResult) {
    BYTE audio, video;
    {
        CLockObjT<CMutexWrapper> guard(m_mediaLock);
        audio = m_bIsPublishAudio;
        video = m_bIsPublishVideo;
    }
    QV_LOG_INFO_THIS("nResult=" << nResult << ", m_bIsPublishAudio=" << static_cast<int>(audio)
                                << ", m_bIsPublishVideo=" << static_cast<int>(video));
    // A failed connect, whether reported at once or later, is reported as code 8.
    if (nResult != 0) {
        m_publishstatus = PUBLISH_STATUS_STOP;
        ReportInit(8);
        return;
    }
    if (!audio && !video) {
        QV_LOG_ERROR_THIS("unknow error m_bIsPublishAudio="
                          << static_cast<int>(audio) << ", m_bIsPublishVideo=" << static_cast<int>(video));
        m_publishstatus = PUBLISH_STATUS_STOP;
        ReportInit(10);
        return;
    }
    // The stream kind follows the flags: both give "av", and a dwAVType of 2 gives "video".
    if (m_rtmpSession)
        m_rtmpSession->Publish(audio && video ? "av" : (audio ? "audio" : "video"));
    m_publishstatus = PUBLISH_STATUS_CONNECTED;
}

// Once published or playing, further publish replies are ignored.
void CRtmpPublish::OnPublish(int nResult, const std::string strStreamName) {
    const int status = m_publishstatus.load();
    QV_LOG_INFO_THIS("nResult=" << nResult << ", strStreamName=" << strStreamName
                                << ", m_publishstatus=" << status);
    if (status == PUBLISH_STATUS_PUBLISHED || status == PUBLISH_STATUS_PLAY)
        return;
    if (nResult != 0) {
        m_publishstatus = PUBLISH_STATUS_STOP;
        ReportInit(10);
        return;
    }
    // The leading number of the stream name becomes the time base: "12345abc" gives 12345, and a
    // name with no leading digits gives 0. The result is cut to 32 bits.
    m_dwTimeBase = static_cast<DWORD>(ReadLeadingNumber(strStreamName));
    m_dwPublishTick = get_tick_count();
    // Publishing counts as done only after the "webvoice" play succeeds in OnPlay. Setting
    // m_bFailover marks every later ping and connect as a failover.
    if (m_rtmpSession)
        m_rtmpSession->Play("webvoice");
    m_publishstatus = PUBLISH_STATUS_PUBLISHED;
    m_bFailover = 1;
}

// On success the status becomes PLAY under the lock. The 10-second watchdog is then replaced by a
// 40 ms tick that drives audio sending, and code 6 is reported.
void CRtmpPublish::OnPlay(int nResult) {
    QV_LOG_INFO_THIS("nResult=" << nResult);
    if (nResult != 0) {
        m_publishstatus = PUBLISH_STATUS_STOP;
        ReportInit(10);
        return;
    }
    {
        CLockObjT<CMutexWrapper> guard(m_mediaLock);
        m_publishstatus = PUBLISH_STATUS_PLAY;
    }
    m_timer.Cancel();
    m_timer.Schedule(this, CTimeValueWrapper(0, 40000), 0);
    ReportInit(6);
}

// A non-zero reason means the session dropped, so the status becomes RECONNECT and OnTimer handles
// it. Zero is a normal end: the status becomes STOP and leave code 4 is reported after the lock is
// released.
void CRtmpPublish::OnStop(int nReason) {
    QV_LOG_INFO_THIS("nReason=" << nReason);
    CLockObjT<CMutexWrapper> guard(m_mediaLock);
    if (nReason != 0) {
        m_publishstatus = PUBLISH_STATUS_RECONNECT;
        return;
    }
    m_publishstatus = PUBLISH_STATUS_STOP;
    guard.UnLock();
    ReportLeave(4);
}

// Only "OnAudioCodec" with a boolean first parameter is read, where true means AAC. A mismatch
// with the codec chosen at construction is only logged as an error; nothing is changed.
void CRtmpPublish::OnMetaData(CRtmpNotify* notify, unsigned int /*timestamp*/) {
    if (!notify)
        return;
    QV_LOG_INFO_THIS("notify=" << notify->GetName());
    if (notify->GetName() != "OnAudioCodec")
        return;
    const CAmfType* first = notify->GetParamCount() ? notify->GetParam(0) : nullptr;
    const CAmfBoolean* flag = first ? first->AsBoolean() : nullptr;
    if (!flag) {
        QV_LOG_WARN_THIS("OnAudioCodec without a boolean");
        return;
    }
    const BYTE received = flag->GetValue() ? 1 : 0;
    if (received == m_bIsAac)
        QV_LOG_INFO_THIS("OnAudioCodec AudioType =" << CodecName(received));
    else
        QV_LOG_ERROR_THIS("OnAudioCodec AudioType =" << CodecName(received)
                                                     << ",But init AudioType =" << CodecName(m_bIsAac));
}

// The invoke carries a null followed by the stream kind as its parameters, and takes its id from
// the session. Without a session, nothing is sent.
void CRtmpPublish::SendStreamCommand(const char* name, const char* value) {
    if (!m_rtmpSession)
        return;
    CRtmpInvoke invoke(name, static_cast<unsigned int>(m_rtmpSession->GetInvokeID()), TRUE);
    CAmfNull null;
    CAmfString text(value);
    invoke.AddParam(&null);
    invoke.AddParam(&text);
    m_rtmpSession->SendInvoke(invoke);
}

// Acts only when the request changes a flag. Closing something not published, or publishing
// something already on air, sends nothing. For example, bAudio=0 and bClose=0 while video is off
// publishes video and resets the AVC state. The command is sent after the lock is released.
void CRtmpPublish::ChangePublishStatus(BYTE bAudio, BYTE bClose) {
    QV_CHECK_THREAD(m_est);
    CLockObjT<CMutexWrapper> guard(m_mediaLock);
    QV_LOG_INFO_THIS("before change m_publishstatus="
                     << m_publishstatus.load() << ", bAudio=" << static_cast<int>(bAudio)
                     << ", bClose=" << static_cast<int>(bClose)
                     << ", m_bIsPublishAudio=" << static_cast<int>(m_bIsPublishAudio)
                     << ", m_bIsPublishVideo=" << static_cast<int>(m_bIsPublishVideo));
    const char* command = nullptr;
    const char* value = bAudio ? "audio" : "video";
    if (bAudio && bClose && m_bIsPublishAudio) {
        QV_LOG_INFO_THIS("Unpublish audio");
        command = "FCUnpublish";
        m_bIsPublishAudio = 0;
    } else if (bAudio && !bClose && !m_bIsPublishAudio) {
        QV_LOG_INFO_THIS("Publish audio");
        command = "publish";
        m_bIsPublishAudio = 1;
    } else if (!bAudio && bClose && m_bIsPublishVideo) {
        QV_LOG_INFO_THIS("Unpublish video");
        command = "FCUnpublish";
        m_bIsPublishVideo = 0;
    } else if (!bAudio && !bClose && !m_bIsPublishVideo) {
        QV_LOG_INFO_THIS("Publish video");
        command = "publish";
        m_bIsPublishVideo = 1;
        m_strAVCConfig.clear();
        m_dwLastForceKeyTime = 0xFFFFFFFF;
    }
    QV_LOG_INFO_THIS("after change m_bIsPublishAudio=" << static_cast<int>(m_bIsPublishAudio)
                                                       << ", m_bIsPublishVideo="
                                                       << static_cast<int>(m_bIsPublishVideo));
    guard.UnLock();
    if (command)
        SendStreamCommand(command, value);
}

// Only stores the flag; nothing is sent to the server here.
int CRtmpPublish::CloseAudio(BYTE bClose) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("bClose=" << static_cast<int>(bClose));
    m_bCloseAudio = bClose;
    return RV_OK;
}

// Only stores the flag; nothing is sent to the server here.
int CRtmpPublish::CloseVideo(BYTE bClose) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("bClose=" << static_cast<int>(bClose));
    m_bCloseVideo = bClose;
    return RV_OK;
}

// The wrapper takes priority over the sink, and with neither the report is dropped. Stop clears
// both, so a report after Stop goes nowhere.
void CRtmpPublish::ReportInit(int code) {
    if (m_pWrapper)
        m_pWrapper->OnPublishInit(code, m_bIsAac);
    else if (m_pSink)
        m_pSink->OnPublishInit(code, m_bIsAac);
}

void CRtmpPublish::ReportLeave(int reason) {
    if (m_pWrapper)
        m_pWrapper->OnPublishLeave(reason);
    else if (m_pSink)
        m_pSink->OnPublishLeave(reason);
}

// Fires first as the 10-second watchdog, then as the 40 ms tick once playing.
void CRtmpPublish::OnTimer(CTimerWrapper* /*timer*/) {
    const DWORD now = get_tick_count();
    // Unsigned subtraction keeps the gap right when the tick count wraps.
    if (now - m_dwLastPrintTime >= kStatusLineMs)
        PrintStatus(now);
    const int status = m_publishstatus.load();
    switch (status) {
    case PUBLISH_STATUS_NONE:
    case PUBLISH_STATUS_START:
        break;
    case PUBLISH_STATUS_PING:
    case PUBLISH_STATUS_CONNECTING:
    case PUBLISH_STATUS_CONNECTED:
    // The message table is indexed by status minus PUBLISH_STATUS_PING, so these four states must
    // stay consecutive and in this order.
    case PUBLISH_STATUS_PUBLISHED: {
        static const char* const lines[] = {"Get Server address timeout...",
                                            "Connecting , But OnConnect Rtmp Server timeout...",
                                            "Connected , But OnPublish Rtmp Server timeout...",
                                            "Published , But OnPlay Rtmp Server timeout..."};
        QV_LOG_WARN_THIS(lines[status - PUBLISH_STATUS_PING]);
        // Stop first: the report may lead the owner to start it again (or,
        // without a facade, the application to destroy it).
        ILivePlayerHost* wrapper = m_pWrapper;
        IQvRtmpPublishSink* sink = m_pSink;
        Stop();
        // Code 9 is the time-out report, sent through the copies because Stop has already cleared
        // both members.
        if (wrapper)
            wrapper->OnPublishInit(9, m_bIsAac);
        else if (sink)
            sink->OnPublishInit(9, m_bIsAac);
        break;
    }
    case PUBLISH_STATUS_PLAY:
        // Sends audio while some is pending and the application's queue holds at most 3 entries. A
        // missing sink ends the loop at once.
        while (GetAudioNum() != 0) {
            if (!m_pSink || m_pSink->OnGetAudioQueueLen() > 3)
                break;
            HandleAudio();
        }
        HandleDrop();
        break;
    case PUBLISH_STATUS_STOP:
        Stop();
        break;
    // With a facade, reconnecting is left to it and the status stays RECONNECT. Without one, the
    // old session is dropped, the failover mark is cleared, the stored server is reconnected and
    // the 10-second watchdog is armed again.
    case PUBLISH_STATUS_RECONNECT:
        if (m_pWrapper) {
            m_pWrapper->OnPublishReconnecting();
            break;
        }
        m_timer.Cancel();
        if (m_rtmpSession) {
            m_rtmpSession->Stop();
            m_rtmpSession = nullptr;
        }
        m_bFailover = 0;
        m_publishstatus = PUBLISH_STATUS_START;
        Connect2RtmpSvr();
        m_timer.Schedule(this, CTimeValueWrapper(10, 0), 0);
        break;
    default:
        QV_LOG_WARN_THIS("wrong status " << status);
        break;
    }
}

// The frame rate counts video frames sent since the last line: 75 frames over 3000 ms gives 25.
// Zero elapsed time gives 0, and the 64-bit product cannot overflow.
void CRtmpPublish::PrintStatus(DWORD now) {
    const DWORD elapsed = now - m_dwLastPrintTime;
    const DWORD sent = m_dwSendVideoNum - m_dwLastSendVideoNum;
    const DWORD rate =
        elapsed ? static_cast<DWORD>(static_cast<unsigned long long>(sent) * 1000 / elapsed) : 0;
    m_dwFrameRate = rate;
    std::string channels;
    for (const std::unique_ptr<CAudioChannel>& channel : m_audioChannelList)
        channels += " [channel id=" + std::to_string(channel->m_dwChannelID) +
                    " audio number=" + std::to_string(channel->m_dataList.size()) + "]";
    size_t encodeList;
    {
        CLockObjT<CMutexWrapper> guard(m_mediaLock);
        encodeList = m_videoEncodeList.size();
    }
    QV_LOG_INFO_THIS("Print Status:audio_channel_list_length="
                     << m_audioChannelList.size() << channels << ", RecvAudioNum=" << m_dwRecvAudioNum
                     << ", PostAudioNum=" << m_dwPostAudioNum
                     << ", app_audio_len=" << (m_pSink ? m_pSink->OnGetAudioQueueLen() : -1)
                     << ", m_audioSendBuffer=" << m_audioSendBuffer.size()
                     << ", m_videoEncodeList=" << encodeList << ", m_videoSendList=" << m_videoSendList.size()
                     << ", GetAudioNum=" << m_dwGetAudioNum.load() << ", SendAudioNum=" << m_dwSendAudioNum
                     << ", GetVideoNum=" << m_dwGetVideoNum.load() << ", SendVideoNum=" << m_dwSendVideoNum
                     << ", RealFps=" << rate << "]");
    m_dwLastPrintTime = now;
    m_dwLastSendVideoNum = m_dwSendVideoNum;
}

// Must run on the m_est thread. The order is: mark a new run under the lock, unpublish and close
// the session, join both threads, and only then free the encoders they used.
int CRtmpPublish::Stop() {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("stop");
    m_timer.Cancel();
    CThreadWrapper* audioThread;
    CThreadWrapper* videoThread;
    BYTE audio, video;
    {
        // From here on no capture thread posts work and queued work is stale.
        CLockObjT<CMutexWrapper> guard(m_mediaLock);
        m_publishstatus = PUBLISH_STATUS_NONE;
        // Raising the generation marks everything queued before this point as belonging to an
        // earlier run.
        ++m_generation;
        audioThread = m_pAudioThread;
        videoThread = m_pVideoThread;
        m_pAudioThread = m_pVideoThread = nullptr;
        audio = m_bIsPublishAudio;
        video = m_bIsPublishVideo;
        m_bIsPublishAudio = m_bIsPublishVideo = 0;
    }
    // The unpublish commands use the flags copied under the lock, because the members were already
    // cleared.
    if (m_rtmpSession) {
        if (audio)
            SendStreamCommand("FCUnPublish", "audio");
        if (video)
            SendStreamCommand("FCUnPublish", "video");
        m_rtmpSession->Stop();
        m_rtmpSession = nullptr;
    }
    EndTaskThread(audioThread);
    EndTaskThread(videoThread);
    {
        CLockObjT<CMutexWrapper> guard(m_mediaLock);
        m_strPcmBuffer.clear();
        if (m_pAudioEncoder) {
            DestroyAudioEncode(m_pAudioEncoder);
            m_pAudioEncoder = nullptr;
        }
        m_videoEncodeList.clear();
    }
    // The video thread is joined: its encoder is free to go.
    if (m_pVideoEncoder) {
        DestroyUniH264Enecode(m_pVideoEncoder);
        m_pVideoEncoder = nullptr;
        m_dwEncodeWidth = m_dwEncodeHeight = 0;
    }
    // The request may still be running: it must never call back a
    // publisher that stopped (or is gone).
    m_ping.Cancel();
    // Clearing the sink and the wrapper ends all reports. A caller that must report after Stop
    // copies them first, as OnTimer does.
    m_pSink = nullptr;
    m_pWrapper = nullptr;
    m_audioSendBuffer.clear();
    m_videoSendList.clear();
    m_bVideoWaitKey = false;
    ClearChannels();
    return RV_OK;
}

// Each channel owns its decoder and frees it when the channel is destroyed.
CRtmpPublish::CAudioChannel::~CAudioChannel() {
    if (m_pDecoder)
        DestroyUniAudioDecode(m_pDecoder);
}
