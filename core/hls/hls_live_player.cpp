// The HLS live viewer's object and lifecycle: construction and destruction,
// registration, join, leave and the output threads' start and stop.
//
// The HLS live viewer's timers: the status timer (connect time-out, failed
// join, buffering check, hand-over of a lost channel), the playlist and
// segment timers, the periodic status line, the video end and the normal end
// once the server closed the session and everything queued was played.
//
// The HLS live viewer's command channel: its WebSocket to the session's
// command server, the open, play and user-status commands, the join result
// and the metadata replies, and the reaction to a lost channel.
#include "core/hls/hls_live_player.h"

#include <tinyxml.h>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/live/common/channel/live_channel_command.h"
#include "core/live/common/channel/live_channel_reply.h"
#include "core/live/common/channel/live_meta_elements.h"
#include "core/live/common/live_cache_dir.h"
#include "core/live/common/media/live_ticks.h"
#include "core/media/codec/audio/uni_audio_decoder.h"

// Passes the facade's parameters straight through; the constructor leaves the address and the
// doc-by-data flag unnamed, so neither has any effect on this player.
CLivePlayerBase* CreateHlsLivePlayer(const CLivePlayerParams& p) {
    return new CHlsLivePlayer(p.llSiteID, p.llUserID, p.strUserName, p.strAlbAddress, p.videoRawType,
                              p.audioSampleSizeType, p.bMobile, p.strCacheDir, p.bDocByData, p.bDocBySWF,
                              p.rate);
}

// m_decode is built last from m_audioFormat, m_nPixelKind and m_bRawH264, which are declared
// before it and so are already set when it reads them.
CHlsLivePlayer::CHlsLivePlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                               const std::string&, VideoRawType nVideoRawType, AudioSampleSizeType nAudioType,
                               BOOL bIsMobile, const std::string& strCacheDir, BOOL, BOOL bDocBySWF,
                               RateValue rate)
    : m_audioFormat(LiveAudioFormat(nAudioType)), m_nPixelKind(LiveVideoPixelKind(nVideoRawType)),
      m_bRawH264(LiveVideoIsRawH264(nVideoRawType)), m_channel(*this, *this, llSiteID, llUserID, strUserName),
      m_nowRate(rate), m_lastRate(rate), m_decode(this, m_audioFormat, m_nPixelKind, m_bRawH264) {
    QV_LOG_INFO_THIS("BUILD TIME=" << __DATE__ << " " << __TIME__ << ",nVideoRawType=" << nVideoRawType
                                   << ",nAudioType=" << nAudioType << ",bIsMobile=" << int(bIsMobile)
                                   << ",bDocBySWF=" << int(bDocBySWF) << ",rate=" << rate);
    // Pictures go to the sink as they come back: this player paces video on
    // its video output thread, before decoding.
    m_decode.SetKeptPictures(0);
    // A segment brings its SPS and PPS before each key frame: one new decoder
    // at that key frame, not one for each of them.
    m_decode.SetConfigurationAtKeyFrame(true);
    // The first screen-sharing "true" is a change, and the first online
    // count is reported unless it is the "unknown" all-ones value.
    m_channel.moduleState.strScreenShared = "false";
    m_channel.moduleState.bTotalSent = true;
    m_channel.moduleState.dwLastTotal = 0xFFFFFFFF;
    // The emsSettings fields assigned at the end of the constructor come after this call, so those
    // assignments are what they hold.
    m_channel.UseViewerEmsSettings();
    // The same reset the destructor runs, here giving every session field its starting value
    // before anything is configured.
    ResetVar();
    // A directory of its own under the given one: facades may share a cache
    // directory, and each player empties and removes only what it made.
    m_strCacheDir = CreateLiveCacheDir(strCacheDir);
    // An empty result is only an error when a directory was asked for; with none, m_strCacheDir
    // stays empty and the destructor removes nothing.
    if (m_strCacheDir.empty() && !strCacheDir.empty())
        QV_LOG_ERROR_THIS("cannot make a cache directory under " << strCacheDir);
    CLivePageSettings pages;
    pages.strCacheDir = m_strCacheDir;
    pages.bPngNameIsSwf = true;
    pages.bReportDocSwitch = true;
    pages.dwDocType = 1;
    pages.dwNextPageDelayMs = 100;
    pages.logs.pageFailedUrl = ",  url=";
    pages.logs.pageOpenFailed = "open file fail,filename:";
    m_pages.Configure(pages);
    // Where this player reads the session's commands its own way.
    m_channel.emsSettings.unknownModuleEmsTypes = {"msg", "user", "webVideo", "webAudioVideo"};
    m_channel.emsSettings.bModuleEmsCensorChild = true;
    m_channel.emsSettings.bModuleChatTargets = true;
}

CHlsLivePlayer::~CHlsLivePlayer() {
    QV_LOG_INFO_THIS("destory begin...");
    {
        // The sink is cleared first, under its lock, so no callback made during the teardown below
        // reaches the application.
        CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
        m_channel.SetSink(nullptr);
    }
    // Leave joins the output threads; neither takes the decoder lock, and
    // the decode thread is stopped and joined by Close before the decoders go.
    Leave(0);
    m_decode.Close();
    // The audio decoder is destroyed only after Leave has joined the output threads, because the
    // audio output thread uses it while it runs.
    if (m_audioDecoder) {
        DestroyUniAudioDecode(m_audioDecoder);
        m_audioDecoder = nullptr;
    }
    m_tsReader.Close();
    ResetVar();
    if (!m_strCacheDir.empty())
        RemoveLiveCacheDir(m_strCacheDir);
    QV_LOG_INFO_THIS("destory end...");
}

// Returns the session state to what a fresh player has; 0xFFFFFFFF marks tick fields with no value
// yet, as OnTimer's video-end check shows.
void CHlsLivePlayer::ResetVar() {
    m_bLeaveNormal = false;
    m_dwLeaveNormalTick = 0;
    m_channel.failover = false;
    m_nJoinResult = RET_JOIN_OK;
    m_bFirstPlaylist = false;
    m_dwLastPrintTick = 0;
    m_dwLastHandOverTick = 0;
    m_bStopThread = false;
    m_dwLastVideoTick = 0xFFFFFFFF;
    m_bPause = false;
    m_urls = CJoinUrls();
    m_strStreamurlPrefix.clear();
    m_strStreamurlM3u8.clear();
    m_strAudioonlyurlPrefix.clear();
    m_strAudioonlyurlM3u8.clear();
    m_strLowvideourlPrefix.clear();
    m_strLowvideourlM3u8.clear();
    m_strUrlPrefix.clear();
    m_strM3u8.clear();
    m_channel.cdn1.clear();
    m_channel.cdn2.clear();
    m_channel.cdnLine.clear();
    m_strLastPlaylist.clear();
    m_dwTargetDuration = 1000;
    m_bHaveSequence = false;
    m_nextSequence = 0;
    m_bIsDowonload = false;
    m_dwLastSegmentTick = 0xFFFFFFFF;
    m_bSwitching = false;
    m_dwSwitchStartTick = 0xFFFFFFFF;
    m_dwSwitchWait = 10000;
    m_llBeginStamp = 0;
    m_llFinalStamp = 0;
    m_bNoAudioTags = false;
    m_llAudioClock = 0;
    m_llVideoStamp = 0;
    m_bKeySeen = false;
    m_bBuffering = false;
    m_channel.publicChatId = 0;
    m_channel.chatMuted = false;
    m_bSessionPaused = false;
    m_bNoAudio = false;
}

int CHlsLivePlayer::Join(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strConfID,
                         const std::string&, const std::string& strUserAppData, BOOL, RateValue, BOOL) {
    QV_CHECK_THREAD(m_est);
    // Join needs a sink, a conference id and a registered wrapper, so RegisterWrapper must come
    // first; otherwise it fails without touching any state.
    if (!sink || !m_channel.wrapper || strConfID.empty())
        return RV_ERROR_FAILURE;
    // The output threads take the sink lock on every pass: they are joined
    // before it is taken.
    StopThread();
    // The sink lock is held until return, across StartJoining; it can be held here only because
    // StopThread has already joined the output threads.
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    m_channel.SetSink(sink);
    m_channel.confId = strConfID;
    m_channel.userAppData = strUserAppData;
    m_channel.serviceType = serviceType;
    // The session's annotation file is fetched by the first page shown
    // (not after DTJoin).
    m_pages.ArmAnnotationFile();
    return StartJoining();
}

// Unlike Join, this checks neither the sink nor the wrapper, stores no user data and does not arm
// the annotation file.
int CHlsLivePlayer::DTJoin(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strMainConfID,
                           const std::string&, const std::string& strSubConfID, const std::string&,
                           const DoubleTeacherStatus& status, const std::string&, const std::string&,
                           const std::string&, BOOL, RateValue, BOOL) {
    QV_CHECK_THREAD(m_est);
    StopThread();
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    m_channel.SetSink(sink);
    // Status 1 plays the main conference; any other value, such as 0 or 2, plays the sub
    // conference.
    m_channel.confId = status.status == 1 ? strMainConfID : strSubConfID;
    m_channel.serviceType = serviceType;
    return StartJoining();
}

// The status is PS_JOINING before the connect, and Connect2WsSvr raises it to PS_CONNECTING only
// on success.
int CHlsLivePlayer::StartJoining() {
    if (m_decode.StartThread() != RV_OK) {
        QV_LOG_ERROR_THIS("CreateTaskThread error ");
        return RV_ERROR_FAILURE;
    }
    m_playstatus = PS_JOINING;
    m_statusTimer.Cancel();
    // The status timer serves as the connect time-out here; if the join does not reach PS_PLAYING
    // within 3 seconds, OnStatusTimer reports RET_JOIN_TIMEOUT.
    m_statusTimer.Schedule(this, CTimeValueWrapper(3, 0), 1);
    const int rv = Connect2WsSvr();
    // When the connect fails, the time-out is cancelled and the error goes back to the caller,
    // with the status left at PS_JOINING.
    if (rv != RV_OK)
        m_statusTimer.Cancel();
    return rv;
}

// Leave can be called more than once: the transport, wrapper and requests are cleared, so a second
// call finds nothing left to disconnect or report.
int CHlsLivePlayer::Leave(int) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("leave");
    // The timers are cancelled before anything is torn down, so none fires into a half-released
    // player.
    m_playlistTimer.Cancel();
    m_statusTimer.Cancel();
    StopThread();
    m_segmentTimer.Cancel();
    m_pageTimer.Cancel();
    int status = PS_PLAYING;
    // Only PS_PLAYING becomes PS_FINISHED; a join that failed or was lost keeps its status.
    m_playstatus.compare_exchange_strong(status, PS_FINISHED);
    if (m_channel.transport) {
        m_channel.transport->Disconnect(0);
        m_channel.transport = nullptr;
    }
    // Once this is set, OnDisconnect returns at once, so the disconnect just made is not treated
    // as a lost channel.
    m_bLeaveNormal = true;
    m_playlistRequest = nullptr;
    m_segmentRequest = nullptr;
    m_pages.ReleaseRequests();
    if (m_channel.wrapper) {
        // The wrapper field is cleared before the call, so that a Leave reached again from inside
        // SetUserStatus does not report twice.
        ILivePlayerHost* wrapper = m_channel.wrapper;
        m_channel.wrapper = nullptr;
        wrapper->SetUserStatus(m_channel.userStatus);
    }
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    m_channel.SetSink(nullptr);
    return 0;
}

// Assigning to a std::thread that is still joinable would terminate the process, so the old
// threads are joined first and only then is the stop flag reset.
void CHlsLivePlayer::StartThread() {
    StopThread();
    m_bStopThread.store(false, std::memory_order_release);
    m_audioThread = std::thread([this] { AudioThreadFunction(); });
    m_videoThread = std::thread([this] { VideoThreadFunction(); });
}

void CHlsLivePlayer::StopThread() {
    // The flag is raised before the joins because the threads leave their loops only when
    // Stopping() reads true.
    m_bStopThread.store(true, std::memory_order_release);
    if (m_audioThread.joinable())
        m_audioThread.join();
    if (m_videoThread.joinable())
        m_videoThread.join();
}

BOOL CHlsLivePlayer::IsPause() {
    return m_bPause.load(std::memory_order_relaxed) ? TRUE : FALSE;
}

int CHlsLivePlayer::GetAudioType(BYTE& bIsAac) {
    // AAC is reported only while playing; before the join result, and after the end, the call
    // fails.
    if (m_playstatus.load() != PS_PLAYING)
        return RV_ERROR_FAILURE;
    bIsAac = 1; // HLS carries AAC
    return 0;
}

int CHlsLivePlayer::SetIdcId(const std::string&) {
    return 0; // the facade keeps the IDC itself
}

int CHlsLivePlayer::RequestPagePngFile() {
    QV_CHECK_THREAD(m_est);
    m_pages.SetPageBase(m_strUrlPrefix); // the playing stream's folder
    return m_pages.RequestPagePngFile();
}

namespace {

// The status line is written at most once every 3000 ms of ticks.
constexpr DWORD kPrintEveryMs = 3000;
// OnVideoEnd is reported once no video has arrived for 15000 ms after the last video tick.
constexpr DWORD kVideoEndMs = 15000;
// The minimum spacing between two hand-overs of a lost channel.
constexpr DWORD kHandOverSpacingMs = 1000;

} // namespace

// Takes only the tag lock, so OnTimer can call it without holding the sink lock.
bool CHlsLivePlayer::MediaDrained() {
    CLockObjT<CMutexWrapper> guard(m_tagLock);
    return m_audioTags.empty() && m_videoTags.empty();
}

// Every one of the four timers lands here: the status line, the normal end and the video-end check
// run on any firing, and the specific work is dispatched afterwards.
void CHlsLivePlayer::OnTimer(CTimerWrapper* timer) {
    QV_CHECK_THREAD(m_est);
    const DWORD now = get_tick_count();
    // For example, with the last print at tick 10000, a timer at 12000 prints nothing and one at
    // 13500 prints and records 13500.
    if (!LiveTickAfter(m_dwLastPrintTick + kPrintEveryMs, now)) {
        // The sink lock is taken before the tag lock at 276, which is the only order the two locks
        // may be taken in.
        CLockObjT<CMutexWrapper> sinkGuard(m_channel.SinkLock());
        const int queueLen = m_channel.Sink() ? m_channel.Sink()->OnGetAudioQueueLen() : -1;
        // This is 16-bit samples: rate times channels times 2 bytes per second, divided by 1000.
        // At 44100 Hz stereo that gives 176 bytes per ms, so 17600 queued bytes are logged as 100
        // ms.
        const int bytesPerMs = m_audioFormat.sampleRate * m_audioFormat.channels / 500;
        const int queueMs =
            m_channel.Sink() && bytesPerMs > 0 ? m_channel.Sink()->OnGetAudioDataSize() / bytesPerMs : 0;
        CLockObjT<CMutexWrapper> tagGuard(m_tagLock);
        QV_LOG_INFO_THIS("Print Status:ts_dowonload_list_length="
                         << m_ts_dowonload_list.size() << ", ts_audio_tags=" << m_audioTags.size()
                         << ", ts_video_tags=" << m_videoTags.size() << ", ts_history_list_length="
                         << m_tsHistory.size() << ", m_bIsDowonload=" << m_bIsDowonload
                         << ", page_dowonload_list_length=" << m_pages.DownloadList().size()
                         << ", page_history_list_length=" << m_pages.History().size()
                         << ", app_audio_len=" << queueLen << ", app_audio_size=" << queueMs
                         << ", video_decode_stamp=" << m_llVideoStamp.load() << ", auidio_decode_stamp="
                         << m_llAudioClock.load() << ", audio_begin_stamp=" << m_llBeginStamp.load()
                         << ", auidio_final_stamp=" << m_llFinalStamp.load()
                         << ", no_audio_tags=" << m_bNoAudioTags.load());
        m_dwLastPrintTick = now;
    }
    // The server closed the session: the end comes once nothing is left to
    // download and everything queued was handed out, or after a bounded wait
    // so that a stuck stream cannot keep the player alive.
    if (m_bLeaveNormal.load() && m_ts_dowonload_list.empty() && m_playstatus.load() != PS_FINISHED) {
        if (m_dwLeaveNormalTick == 0)
            m_dwLeaveNormalTick = now | 1;
        if (MediaDrained() || LiveTickReached(now, m_dwLeaveNormalTick + kEndDrainMs)) {
            {
                CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
                if (m_channel.Sink())
                    m_channel.Sink()->OnLeave(RET_LEAVE_STREAM_END);
            }
            // FINISHED is set before Leave, so Leave's PLAYING-to-FINISHED exchange does nothing,
            // and later timer passes skip this block.
            m_playstatus = PS_FINISHED;
            Leave(0);
            // Leave has cancelled every timer, so the dispatch below would have nothing left to
            // do.
            return;
        }
    }
    const DWORD lastVideo = m_dwLastVideoTick.load();
    if (lastVideo != 0xFFFFFFFF && LiveTickAfter(now, lastVideo + kVideoEndMs)) {
        {
            CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
            if (m_channel.Sink())
                m_channel.Sink()->OnVideoEnd();
        }
        // Resetting to the marker reports the video end only once, until new video sets the tick
        // again.
        m_dwLastVideoTick = 0xFFFFFFFF;
    }
    if (timer == &m_playlistTimer)
        RequestPlaylist();
    else if (timer == &m_segmentTimer)
        DownLoadNextPackage(false);
    else if (timer == &m_statusTimer)
        OnStatusTimer();
}

void CHlsLivePlayer::OnStatusTimer() {
    const int status = m_playstatus.load();
    switch (status) {
    case PS_JOINING:
    case PS_CONNECTING:
    case PS_JOIN_RESULT: {
        // All three join stages end the same way when this fires: a time-out reported to the
        // facade, then Leave.
        QV_LOG_WARN_THIS("connect server timeout(3 second),now play status=" << status);
        if (m_channel.wrapper)
            m_channel.wrapper->OnJoin(RET_JOIN_TIMEOUT, std::to_string(m_dwSessionId));
        Leave(0);
        break;
    }
    case PS_PLAYING:
        // StartPlaying reschedules this timer every 500 ms, so the buffering check runs at that
        // rate while playing.
        CheckAudioCanPlay();
        break;
    case PS_FINISHED:
        Leave(0);
        break;
    // Reached when OnDisconnect arrives before the join result, or when the join result is
    // refused; both schedule this timer at 0 ms.
    case PS_JOIN_FAILED:
        QV_LOG_WARN_THIS("status join failed=" << m_nJoinResult);
        if (m_channel.wrapper)
            m_channel.wrapper->OnJoin(m_nJoinResult, std::to_string(m_dwSessionId));
        m_playstatus = PS_FINISHED;
        Leave(0);
        break;
    case PS_LOST:
        HandOver();
        break;
    default:
        QV_LOG_WARN_THIS("wrong status=" << status);
        break;
    }
}

// For example, with the last hand-over at 5000, a call at 5600 only retries 1000 ms later, while a
// call at 6200 hands over.
void CHlsLivePlayer::HandOver() {
    const DWORD now = get_tick_count();
    if (m_dwLastHandOverTick != 0 && !LiveTickAfter(now, m_dwLastHandOverTick + kHandOverSpacingMs)) {
        ScheduleOnce(m_statusTimer, 1000);
        return;
    }
    // ORed with 1 so that a tick of 0 still counts as a previous hand-over.
    m_dwLastHandOverTick = now | 1;
    m_statusTimer.Cancel();
    ILivePlayerHost* wrapper = m_channel.wrapper;
    if (!wrapper)
        return;
    UserStatus status = m_channel.userStatus;
    wrapper->SetUserStatus(status);
    // The facade leaves this player inside the call and deletes it later:
    // nothing of this object is touched after it.
    wrapper->OnReconnecting();
}

// The status becomes PS_PLAYING before OnJoin, so DecodeWanted is already true when the facade
// hears of the join; the output threads start last.
void CHlsLivePlayer::StartPlaying(DWORD sessionId, const CJoinUrls& urls) {
    m_dwSessionId = sessionId;
    m_urls = urls;
    SpliceUrlPrefix();
    QV_LOG_INFO_THIS("m_strUrlPrefix=" << m_strUrlPrefix << ", m_strM3u8=" << m_strM3u8
                                       << ", m_strStreamurlPrefix=" << m_strStreamurlPrefix
                                       << ", m_strStreamurlM3u8=" << m_strStreamurlM3u8
                                       << ", m_strAudioonlyurlPrefix=" << m_strAudioonlyurlPrefix
                                       << ", m_strAudioonlyurlM3u8=" << m_strAudioonlyurlM3u8
                                       << ", m_strLowvideourlPrefix=" << m_strLowvideourlPrefix
                                       << ", m_strLowvideourlM3u8=" << m_strLowvideourlM3u8);
    m_playstatus = PS_PLAYING;
    m_statusTimer.Cancel();
    // A repeating half-second status timer replaces the 3-second connect time-out.
    m_statusTimer.Schedule(this, CTimeValueWrapper(0, 500000), 0);
    ScheduleOnce(m_playlistTimer, 0);
    if (m_decode.StartThread() != RV_OK)
        QV_LOG_ERROR_THIS("CreateTaskThread error ");
    if (m_channel.wrapper)
        m_channel.wrapper->OnJoin(RET_JOIN_OK, std::to_string(m_dwSessionId));
    StartThread();
}

int CHlsLivePlayer::Connect2WsSvr() {
    const int rv = m_channel.Connect(m_portConfig, this);
    if (rv == RV_OK)
        m_playstatus = PS_CONNECTING;
    return rv;
}

void CHlsLivePlayer::OnDisconnect(int reason, ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("Websocket inTransport=" << static_cast<void*>(transport) << ", reason=" << reason
                                              << ", m_playstatus=" << m_playstatus.load()
                                              << ", m_bLeaveNormal=" << m_bLeaveNormal.load());
    if (m_bLeaveNormal.load()) {
        QV_LOG_WARN_THIS("server already send close and leave normal...");
        return;
    }
    // After the join result (status above PS_CONNECTING) a loss goes to HandOver; before it, the
    // join counts as refused.
    if (m_playstatus.load() > PS_CONNECTING) {
        m_playstatus = PS_LOST;
    } else {
        m_playstatus = PS_JOIN_FAILED;
        m_nJoinResult = RET_JOIN_REFUSED;
    }
    // The status change is acted on later from the status timer, not inside this transport
    // callback.
    ScheduleOnce(m_statusTimer, 0);
}

void CHlsLivePlayer::OnSend(ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    // Reports from a transport other than the current one are dropped.
    if (transport != m_channel.transport.Get())
        return;
    QV_LOG_INFO_THIS("Websocket inTransport=" << static_cast<void*>(transport)
                                              << ", m_playstatus:" << m_playstatus.load());
    // The transport reports OnSend at the upgrade and again after every send
    // it had to hold back: only the first report of a connection opens.
    if (m_playstatus.load() != PS_CONNECTING || !m_channel.openOnce.Take())
        return;
    m_channel.SendOpenCommand(4);
}

void CHlsLivePlayer::OnReceive(CDataPackage& data, ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    if (transport != m_channel.transport.Get())
        return;
    HandleReply(data.FlattenPackage());
}

void CHlsLivePlayer::HandleReply(const std::string& msg) {
    static const std::string kJoin = "joinresult";
    static const std::string kMeta = "metadata";
    std::string json;
    // The names are tried in turn, and the first one that frames the message handles it; a
    // malformed frame is logged and dropped without trying the other name.
    for (const std::string* name : {&kJoin, &kMeta}) {
        const LiveReplyFrame frame = LiveSplitReply(msg, *name, json);
        if (frame == LiveReplyFrame::NotThisName)
            continue;
        if (frame == LiveReplyFrame::TooShort)
            QV_LOG_ERROR_THIS("bad message length < prefix + 4 ,strData=" << msg);
        else if (frame == LiveReplyFrame::NoBrackets)
            QV_LOG_ERROR_THIS("bad message no ({ or }) ,strData=" << msg);
        else if (name == &kJoin)
            HandleJoinResult(json);
        else
            HandleMetaData(json);
        return;
    }
    QV_LOG_ERROR_THIS("unknow message,strData=" << msg);
}

void CHlsLivePlayer::HandleJoinResult(const std::string& json) {
    // Only one join result is taken: after the first, the status is PS_JOIN_RESULT, so a duplicate
    // is logged and ignored.
    if (m_playstatus.load() != PS_CONNECTING) {
        QV_LOG_ERROR_THIS("error play status=" << m_playstatus.load());
        return;
    }
    QV_LOG_INFO_THIS("strData=" << json);
    m_playstatus = PS_JOIN_RESULT;
    m_channel.failover = true;
    CLiveJoinReply reply;
    if (!LiveParseJoinReply(json, reply)) {
        // The connect time-out (3 s) reports it.
        QV_LOG_ERROR_THIS("cJSON_Parse fail,strData=" << json);
        return;
    }
    // A stream URL or a low-video URL is required; a reply that carries only the audio-only URL
    // still fails the join.
    if (reply.result != 0 || (reply.streamUrl.empty() && reply.lowVideoUrl.empty())) {
        QV_LOG_ERROR_THIS("join fail ,result=" << static_cast<int>(reply.result)
                                               << ", strStreamurl=" << reply.streamUrl
                                               << ", strLowvideourl=" << reply.lowVideoUrl);
        QV_LOG_ERROR_THIS("module open error join fail,result=" << static_cast<int>(reply.result));
        m_playstatus = PS_JOIN_FAILED;
        m_nJoinResult = RET_JOIN_FAILED;
        ScheduleOnce(m_statusTimer, 0);
        return;
    }
    m_dwUserIdFromServer = reply.userId;
    StartPlaying(reply.sessionId, {reply.streamUrl, reply.audioOnlyUrl, reply.lowVideoUrl});
    // StartPlaying reported the join to the facade, which may have left.
    if (m_playstatus.load() != PS_PLAYING || !m_channel.transport)
        return;
    // The play command and the user status go out only after StartPlaying, and only if the facade
    // did not leave during OnJoin.
    const std::string play =
        LivePlayCommand(m_channel.confId, std::to_string(m_dwSessionId), get_tick_count());
    m_channel.SendText(play);
    QV_LOG_INFO_THIS("websocket join ok and send play data=" << play);
    SendUserStatus();
    QV_LOG_INFO_THIS("websocket send userstatus=" << m_channel.userStatus.Get());
}

void CHlsLivePlayer::HandleMetaData(const std::string& json) {
    const int status = m_playstatus.load();
    // Metadata is accepted from the join result onward, in PS_JOIN_RESULT or PS_PLAYING; at any
    // other status it is dropped.
    if (status != PS_JOIN_RESULT && status != PS_PLAYING) {
        QV_LOG_ERROR_THIS("error play status=" << status);
        return;
    }
    CLiveMetaData meta;
    if (!LiveParseMetaData(json, meta)) {
        QV_LOG_ERROR_THIS("cJSON_Parse fail,strData=" << json);
        return;
    }
    HandleMeta(meta);
}

void CHlsLivePlayer::HandleMeta(const CLiveMetaData& meta) {
    // The vod switch is reported to the wrapper through the first callback, and each top-level XML
    // element goes to HandleXmlData through the second.
    LiveForEachMetaElement(
        meta, m_bLiveDemand,
        [this](bool demand) {
            if (m_channel.wrapper)
                m_channel.wrapper->OnLiveDemand(demand ? TRUE : FALSE);
        },
        [this](const std::string& content, const TiXmlElement& element, DWORD timestamp) {
            HandleXmlData(content, element, timestamp);
        });
}

void CHlsLivePlayer::HandleXmlData(const std::string& content, const TiXmlElement& element, DWORD timestamp) {
    // Only the log shows 0xFFFFFFFF as 0; the timestamp passed to LiveModuleHandle is unchanged.
    QV_LOG_INFO_THIS("xml data, TimeStamp=" << (timestamp == 0xFFFFFFFF ? 0 : timestamp)
                                            << ", data=" << content);
    LiveModuleHandle(*this, element, timestamp);
}
