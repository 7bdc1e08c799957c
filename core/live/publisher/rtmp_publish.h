// CRtmpPublish: the speaker publisher. It finds its server (handed over by
// the facade or asked of the load balancer), opens its own RTMP session to
// "<conference>_webvoice", publishes the viewer's microphone and camera there
// and plays "webvoice" on the same session, whose audio (the other speakers)
// it decodes, mixes and hands to the application.
//
// Owned by the live player facade (or by whoever opened it without one) and
// deleted on the core's main task thread, where everything of its control
// side runs: Start, Stop, the RTMP session's and the balancer's callbacks,
// its timer, the sending of bodies and the two-way audio. SendAudio and
// SendVideo come on the application's capture threads and
// GetCurrentAudioLevel on any thread. Start creates an audio and a video
// task thread for encoding; Stop flips the status to none under m_mediaLock
// before it stops and joins them, so a capture thread either posted its work
// before (the queue then ends it unrun) or sees the stopped status; encoders
// and buffers are freed only after the join. Work that comes back to the
// main task thread carries an alive watch and the start generation, so it is
// dropped when the publisher is gone or was stopped since.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/live/common/join/live_balancer_ping.h"
#include "core/live/rtmp_publish_interface.h"
#include "core/media/codec/audio/audio_util.h"
#include "core/media/framing/h264_framing.h"
#include "core/media/rtmp/rtmp_cli_session.h"
#include "core/play/live_alive_token.h"
#include "core/play/live_types.h"

class ILivePlayerHost;
class CThreadWrapper;
class IMsgQueue;
class AudioEncoder;
class IUniAudioDecoder;
class IUniVideoEnecoder;

class CRtmpPublish : public IQvRtmpPublish,
                     public IZKRtmpCliSessionSink,
                     public CTimerWrapperSink,
                     public ILiveBalancerPingSink {
public:
    enum PublishStatus : int {
        PUBLISH_STATUS_NONE = 0,
        PUBLISH_STATUS_START = 1,
        PUBLISH_STATUS_PING = 2,
        PUBLISH_STATUS_CONNECTING = 3,
        PUBLISH_STATUS_CONNECTED = 4,
        PUBLISH_STATUS_PUBLISHED = 5,
        PUBLISH_STATUS_PLAY = 6,
        PUBLISH_STATUS_STOP = 7,
        PUBLISH_STATUS_RECONNECT = 8,
    };
    // Bytes of PCM per encoded chunk: 60 ms of 16 kHz mono.
    static constexpr DWORD kAudioChunkBytes = 1920;
    static constexpr DWORD kMaxAudioSendBuffer = 10;
    // Video bodies that may wait for the session; beyond, everything but the
    // latest configuration body goes and sending resumes at a key frame.
    static constexpr size_t kMaxVideoSendList = 300;
    static constexpr DWORD kForceKeyMs = 5000;
    static constexpr DWORD kChannelTimeoutMs = 10000;

    CRtmpPublish(const std::string& strAlbAddress, const std::string& strServerAddress, LONGLONG llSiteID,
                 LONGLONG llUserID, const std::string& strUserName, ServiceType serviceType,
                 const std::string& strConfID, const std::string& strConfName,
                 const std::string& strUserAppData, VideoRawType nVideoTypePlay, BYTE bIsAac,
                 AudioSampleSizeType nAudioType, VideoRawType nVideoSendType);
    ~CRtmpPublish() override;
    CRtmpPublish(const CRtmpPublish&) = delete;
    CRtmpPublish& operator=(const CRtmpPublish&) = delete;

    // IQvRtmpPublish.
    int SendAudio(const BYTE* pcm, DWORD length) override;
    int SendVideo(const BYTE* data, DWORD length, DWORD width, DWORD height) override;
    int GetCurrentAudioLevel() override { return m_wCurrentAudioLevel.load(); }
    // 0; 10001 (status not none, no sink, AV type outside 1 to 3, no task
    // thread); 10008 without a server and a balancer address; 10004 when
    // audio is asked for and no encoder exists for the session's codec.
    int Start(IQvRtmpPublishSink* pSink, DWORD dwAVType) override;
    // Stops everything and returns to none, reporting nothing: the owner may
    // start it again. 0.
    int Stop() override;

    // Main task thread.
    void RegisterWrapper(ILivePlayerHost* wrapper, const std::string& strServerAddress);
    void ChangePublishStatus(BYTE bAudio, BYTE bClose);
    int CloseAudio(BYTE bClose);
    int CloseVideo(BYTE bClose);

    // CTimerWrapperSink, ILiveBalancerPingSink.
    void OnTimer(CTimerWrapper* timer) override;
    void OnPingFailed(int nResult, const std::string& text) override;
    void OnPingAnswer(const CPingResult& answer, const std::string& text) override;
    // IZKRtmpCliSessionSink.
    void OnConnect(int nResult) override;
    void OnPlay(int nResult) override;
    void OnPublish(int nResult, const std::string strStreamName) override;
    void OnRecvAVData(CDataPackage& data, BYTE bAudio, unsigned int timestamp) override;
    void OnStop(int nReason) override;
    void OnMetaData(CRtmpNotify* notify, unsigned int timestamp) override;

    // Views for the owner and tests.
    int GetStatus() const { return m_publishstatus.load(); }
    BYTE IsAac() const { return m_bIsAac; }
    BYTE IsAudioClosed() const { return m_bCloseAudio; }
    const std::string& GetConnectUrl() const { return m_strConnectUrl; }
    const std::string& GetPingUrl() const { return m_strPingUrl; }
    DWORD GetTimeBase() const { return m_dwTimeBase; }
    size_t GetChannelCount() const { return m_audioChannelList.size(); }
    DWORD GetFrameRate() const { return m_dwFrameRate.load(); }
    DWORD GetRecvAudioNum() const { return m_dwRecvAudioNum; }
    DWORD GetSendVideoNum() const { return m_dwSendVideoNum; }
    DWORD GetSendAudioNum() const { return m_dwSendAudioNum; }
    // The sequence numbers waiting in a receive channel, in order (empty
    // when there is no such channel).
    std::vector<DWORD> GetWaitingSeqs(DWORD channelId) const;

    // The pixel format the encoder front reads for a send type, or -1.
    static int EncodePixelFormat(DWORD sendType);
    // The start of the first start code (3 or 4 bytes) at data: 0 and the
    // unit behind it up to the next start code or the end; else 10001.
    static int FindFirstNalu(const BYTE* data, DWORD len, DWORD& begin, DWORD& nalLen);

    class CAudioMsg;
    class CVideoMsg;
    class CVideoSendMsg;
    struct CAudioData;
    struct CAudioChannel;

private:
    friend class CAudioMsg;
    friend class CVideoMsg;
    friend class CVideoSendMsg;

    struct CVideoEncodeEntry {
        bool key = false;
        DWORD width = 0;
        DWORD height = 0;
        std::string picture;
    };
    struct CVideoSendEntry {
        AVCPackageType type = AVC_KEY_FRAME;
        std::string body;
    };

    // Control (rtmp_publish.cpp).
    void Ping();
    void Connect2RtmpSvr();
    void ReportInit(int code);
    void ReportLeave(int reason);
    void SendStreamCommand(const char* name, const char* value);
    void PrintStatus(DWORD now);
    // Outgoing audio (rtmp_publish_audio.cpp).
    int EncodeAndPostAudio(const std::string& chunk);
    void SendAudioPackage(const std::string& frame, WORD level);
    // Outgoing video (rtmp_publish_video.cpp).
    int EncodeAndPostVideo();
    int ParseNal_l(const BYTE* data, DWORD len, DWORD width, DWORD height);
    void PostVideoSend_l(std::string payload, DWORD width, DWORD height, AVCPackageType type);
    void SendVideoPackage(const std::string& payload, DWORD tick, DWORD width, DWORD height,
                          AVCPackageType type);
    // Two-way audio (rtmp_publish_receive.cpp).
    DWORD GetAudioNum();
    void HandleAudio();
    void HandleDrop();
    void ClearChannels();
    // True while work stamped with this generation may still run.
    bool Current(DWORD generation) const {
        return m_publishstatus.load() == PUBLISH_STATUS_PLAY && m_generation.load() == generation;
    }
    DWORD Timestamp(DWORD tick) const { return m_dwTimeBase + (tick - m_dwPublishTick); }

    // ---- control: main task thread ----
    std::string m_strAlbAddr;
    std::string m_strServerAddr;
    std::string m_strConfID;
    std::string m_strConfName;
    LONGLONG m_llSiteID;
    LONGLONG m_llUserID;
    ServiceType m_serviceType;
    std::string m_strUserName;
    std::string m_strUserAppData;
    const BYTE m_bIsAac;
    BYTE m_bCloseAudio = 0;
    BYTE m_bCloseVideo = 0;
    BYTE m_bFailover = 0;
    ILivePlayerHost* m_pWrapper = nullptr; // not owned
    IQvRtmpPublishSink* m_pSink = nullptr; // not owned
    CTimerWrapper m_timer;
    DWORD m_dwLastPrintTime = 0;
    CLiveBalancerPing m_ping{this};
    CSmartPointer<IZKRtmpCliSession> m_rtmpSession;
    std::string m_strConnectUrl;
    std::string m_strPingUrl;
    DWORD m_dwTimeBase = 0;
    DWORD m_dwPublishTick = 0;
    IMsgQueue* m_pMainMsgQueue = nullptr; // the constructing thread's queue
    CLiveAliveToken m_alive;
    CEnsureSingleThread m_est; // the thread that made the publisher: the main task thread

    // ---- shared with the capture and task threads ----
    mutable CMutexWrapper m_mediaLock;
    std::atomic<int> m_publishstatus{PUBLISH_STATUS_NONE}; // written under m_mediaLock
    std::atomic<DWORD> m_generation{0};                    // bumped by Stop under m_mediaLock
    BYTE m_bIsPublishAudio = 0;                            // guarded by m_mediaLock
    BYTE m_bIsPublishVideo = 0;                            // guarded by m_mediaLock
    CThreadWrapper* m_pAudioThread = nullptr;              // guarded by m_mediaLock; owned
    CThreadWrapper* m_pVideoThread = nullptr;              // guarded by m_mediaLock; owned
    std::string m_strPcmBuffer;                            // guarded by m_mediaLock
    DWORD m_dwAudioFrameLen = 0;                           // guarded by m_mediaLock
    AudioEncoder* m_pAudioEncoder = nullptr;               // guarded by m_mediaLock; used by the audio thread
    std::deque<CVideoEncodeEntry> m_videoEncodeList;       // guarded by m_mediaLock
    DWORD m_dwLastForceKeyTime = 0xFFFFFFFF;               // guarded by m_mediaLock
    std::string m_strAVCConfig;                            // guarded by m_mediaLock
    CTs2FlvH264 m_ts2flv;                                  // guarded by m_mediaLock
    std::atomic<WORD> m_wCurrentAudioLevel{0};
    std::atomic<DWORD> m_dwFrameRate{15};
    std::atomic<DWORD> m_dwGetAudioNum{0};
    std::atomic<DWORD> m_dwGetVideoNum{0};
    const int m_VideoTypeSend;
    const int m_nEncodePixelFormat;

    // ---- video task thread (freed by Stop after the join) ----
    IUniVideoEnecoder* m_pVideoEncoder = nullptr;
    DWORD m_dwEncodeWidth = 0;
    DWORD m_dwEncodeHeight = 0;

    // ---- sending: main task thread ----
    DWORD m_dwAudioSeq = 0;
    DWORD m_dwVideoSeq = 0;
    std::deque<std::string> m_audioSendBuffer;
    std::deque<CVideoSendEntry> m_videoSendList;
    bool m_bVideoWaitKey = false; // the send list overflowed: inter frames wait for a key frame
    DWORD m_dwSendAudioNum = 0;
    DWORD m_dwSendVideoNum = 0;
    DWORD m_dwLastSendVideoNum = 0;

    // ---- two-way audio: main task thread ----
    DWORD m_dwOutSampleRate = 16000;
    DWORD m_dwOutChannels = 1;
    std::vector<std::unique_ptr<CAudioChannel>> m_audioChannelList;
    CodecUtil m_codecUtil;
    DWORD m_dwRecvAudioNum = 0;
    DWORD m_dwPostAudioNum = 0;
};
