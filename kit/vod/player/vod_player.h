// VodPlayer: plays one looked-up recorded session (a downItem) online or
// offline. It drives the core's recorded player only through its bridge
// (the shared QVPlimsaImpl, or a private one for a multi-instance player),
// receives the core's callbacks as VodAVDocSinkDelegate messages, plays the
// PCM on a QVAudioUnitSteamer, shows video on its VodGLView, and reports to
// the application's VodPlayDelegate.
//
// Made with init() (ordinary: the shared bridge, a new PCM player at each
// open) or initMultInst() (a private bridge, one PCM player on its own audio
// unit, paused after its first frame until resume; inert after destroy).
// Held through std::shared_ptr; queued work holds it weakly. Every operation
// is called on the main thread. Delegate messages arrive on the main thread,
// except play status 3 (the heartbeat thread, from the bridge's destroy).
// OnGetAudioQueueLen is answered on the heartbeat thread from atomics and the
// PCM player's own bookkeeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/av/audio/qv_audio_player.h"
#include "kit/common/qv_notification_manager.h"
#include "kit/common/records/qv_connect_info.h"
#include "kit/docview/qv_doc_records.h"
#include "kit/docview/qv_pv_anno_parse.h"
#include "kit/vod/bridge/qv_plimsa_impl.h"
#include "kit/vod/bridge/vod_av_doc_sink.h"
#include "kit/vod/bridge/vod_worker_threads.h"
#include "kit/vod/downloads/down_item.h"
#include "kit/vod/player/qv_vod_doc_view.h"
#include "kit/vod/player/vod_gl_view.h"
#include "os/dispatch_queue.h"
#include "os/graphics/image.h"
#include "os/operation_queue.h"
#include "os/view/view.h"

// The application's delegate: an empty member is a message it does not answer.
struct VodPlayDelegate {
    // result 0: opened; duration in ms; one {"docName","pages"} per document.
    std::function<void(int32_t result, bool haveVideo, int32_t duration, const nlohmann::json& docInfos)>
        onInit;
    std::function<void(const nlohmann::json& docInfos)> onDocInfo;
    // 0 opened, 1 paused, 2 resumed, 3 stopped (heartbeat thread), 4 ended.
    std::function<void(uint32_t status)> onVodPlayStatus;
    std::function<void(int32_t position)> onPosition; // ms, at most once per second
    std::function<void(int32_t position)> onSeek;
    std::function<void(bool buffering)> OnBuffer;
    std::function<void()> onStop;
    std::function<void()> onVideoStart;
    std::function<void()> onVideoEnd;
    std::function<void(int64_t timeStamp, uint32_t height, uint32_t width)> onVideoParam;
    std::function<void(double ms)> onFirstVideoUsedTime;
    std::function<void(int32_t level)> onAudioLevel;
    std::function<void(const std::shared_ptr<QVRecordInfo>& info)> onRecordInfo;
    // Sent when onRecordInfo is not answered.
    std::function<void(const std::string& storage, const std::string& duration, const std::string& startTime)>
        onRecordInfoDuration;
    std::function<void(const std::vector<std::shared_ptr<QVVodBroadcastMessage>>& messages)>
        onVodReceiveBroadcastMessage;
    std::function<void(uint32_t layout, int32_t type)> onVodLayoutSet;
    std::function<void(int32_t timeStamp, uint32_t width, uint32_t height)> onPage;
    // An annotation of the current page, drawn.
    std::function<void(const std::shared_ptr<QVAnnoBase>& anno)> onPageAnno;
    // The page image under the document view's annotations (null without one).
    std::function<void(const std::shared_ptr<os::Image>& image)> onPageReturnDocPageAndAnnoRenderImage;

    // Chat and Q&A history. OnChat and OnChatCensor of a playing recording
    // arrive on the sink's parse queue; every other message on main.
    std::function<void(const std::vector<std::shared_ptr<VodChatInfo>>& chats)> OnChat;
    std::function<void(const std::vector<nlohmann::json>& censors)> OnChatCensor;
    std::function<void(const std::vector<std::shared_ptr<VodChatInfo>>& chats, bool more, int32_t page)>
        vodRecChatList;
    // One attribute dictionary per question.
    std::function<void(const std::vector<nlohmann::json>& questions, bool more, int32_t page)> vodRecQaList;
    std::function<void(int32_t page)> vodRecChatListFailedCurrentPageIndex;
    std::function<void(int32_t page)> vodRecQaListFailedcurrentPageIndex;
};

// What the audio-queue question needs, shared with the sink delegate so that
// the heartbeat thread never holds the player itself.
struct VodAudioQueueState {
    std::atomic<bool> destroyedMultiInstance{false};
    mutable std::mutex mutex;
    std::weak_ptr<QVAudioUnitSteamer> player; // guarded by mutex
    int32_t length() const;
};

class VodPlayer : public std::enable_shared_from_this<VodPlayer> {
public:
    static std::shared_ptr<VodPlayer> init();
    static std::shared_ptr<VodPlayer> initMultInst();
    ~VodPlayer();
    VodPlayer(const VodPlayer&) = delete;
    VodPlayer& operator=(const VodPlayer&) = delete;

    // Opening (playItem must be set). The audio-only flag is not used.
    void OnlinePlay(bool chatPost, bool audioOnly);
    // Plays the downloaded folder of playItem's recording id; an id that is
    // not a single path component is refused and nothing reaches the core.
    void OfflinePlay(bool chatPost);

    // Controls.
    void pause();
    void resume();
    void pauseOffline(std::function<void()> completion);
    void resumeOffline(std::function<void()> completion);
    void stop();
    void destroy();
    int32_t seekTo(int32_t position);
    void SpeedPlay(int32_t value);
    void closeVideo(bool close);
    void closeAudio(bool close);
    bool adjustSpeakerVolumeTo(float volume);
    float currentSpeakerVolume();
    void reconnect();
    void resetAudioPlayer() {}
    void onAudioLevel(int32_t) {}

    // Audio and video output.
    std::shared_ptr<QVAudioUnitSteamer> vodAudioPlayer();
    void onVideoRender(uint32_t timeStamp, const QVVodData& data, uint32_t length, int32_t width,
                       int32_t height);
    void postionHandler(uint32_t timeStamp);
    void renderPlayerFirstVideoData();
    void renderPlayerLastVideoData();
    void cleanQueuedBuffersData();
    std::shared_ptr<os::Image> convertBitmapRGBA8ToUIImage(const QVVodData& data, int32_t width,
                                                           int32_t height);
    static QVVodData copyFrameData(const uint8_t* data, int32_t linesize, int32_t width, int32_t height);
    static std::shared_ptr<os::Image> imageWithImage(const std::shared_ptr<os::Image>& image, os::Size size);
    // Origin (0.001, 0.001), the size fitted into vodDocShowView's bounds.
    os::Rect adjustMovieGLView(double ratio) const;

    // Documents: the view is held weakly and brought to the current page at
    // once; the page snapshot is answered through the delegate.
    void setDocView(const std::shared_ptr<QVVodDocView>& view);
    void setDocSwfView(const std::shared_ptr<QVVodDocView>& view);
    std::shared_ptr<QVVodDocView> docView() const { return m_docView.lock(); }
    std::shared_ptr<QVVodDocView> docSwfView() const { return m_docSwfView.lock(); }
    void setQVDocModeType(int64_t type);
    int64_t qVDocModeType() const { return m_qVDocModeType; }
    void getDocPageAndAnnoRenderImage();
    const std::shared_ptr<QVDocPage>& swfPageData() const { return m_swfPageData; }
    int32_t swfAnimationStep() const { return m_swfAnimationStep; }
    const std::shared_ptr<QVPVAnnoParse>& annoParse() const { return m_annoParse; }
    // The document and page ids a page file's name carries ("3_12.swf": 3, 12).
    static std::pair<uint32_t, uint32_t> docAndPageOfFile(const std::string& path);

    // Looks the session up through the manager (download NO) and plays the
    // item online with the chat history on; the completion (when given)
    // gets the item and the lookup's code. A destroyed multi-instance player
    // does nothing and never completes.
    void play(const std::shared_ptr<QVConnectInfo>& param, bool audioOnly,
              std::function<void(const std::shared_ptr<downItem>& item, unsigned long code)> completion);

    // Chat and Q&A history (vod_player_history.cpp). The chat file comes from
    // this player's own last open: online its address derived then, offline
    // the downloaded "chat.xml"; a failed online fetch asks the client API
    // for the page instead. Client-API requests run on tracked worker threads
    // (http) or URL sessions (https, verified); a failure is reported only
    // while the page index it was made for is still current.
    void getChatListWithPageIndex(int32_t page);
    void getQaListWithPageIndex(int32_t page);
    void getChatAndQalistAction();
    void getChatlistAction();
    void getQalistAction();
    std::string chatListContent() const;
    std::string QaListContent() const;
    void requestEx(const std::string& body);
    void handlerChatData(const std::string& data);
    // "QuorvaneVodDownloads/<id>" under the documents directory, made when
    // missing; empty for an unsafe id.
    static std::string vodDownloadPath(const std::string& downloadID);
    int32_t chatPageIndex() const { return m_chatPageIndex; }
    int32_t qaPageIndex() const { return m_qaPageIndex; }

    // The "onLine" folder of the documents directory, made when missing.
    static std::string cachePathByDownloadId(const std::string& downloadID);

    // The sink adapter's side (main thread unless said otherwise); public for
    // callers that feed one callback alone.
    const std::shared_ptr<VodAVDocSinkDelegate>& sinkDelegate() const { return m_sinkDelegate; }

    // Application-set properties (main thread).
    std::weak_ptr<VodPlayDelegate> delegate;
    std::shared_ptr<downItem> playItem;
    std::shared_ptr<VodGLView> mVideoView;
    std::shared_ptr<os::View> vodDocShowView;
    bool flvEnabled = false;
    int32_t cacheNum = 1;
    unsigned long sessionCategoryOption() const { return m_sessionCategoryOption; }
    void setSessionCategoryOption(unsigned long option);
    bool hardwareAccelerate() const;
    void setHardwareAccelerate(bool on);

    // Read-only state.
    bool multiEnable() const { return m_multiEnable; }
    bool isDestroy() const { return m_isDestroy; }
    bool playing() const { return m_playing; }
    bool isOnlinePlay() const { return m_isOnlinePlay; }
    bool isOfflinePlay() const { return m_isOfflinePlay; }
    bool isRunningByInterrupt() const { return m_isRunningByInterrupt; }
    int32_t vwidth() const { return m_vwidth; }
    int32_t vheight() const { return m_vheight; }
    int32_t softCacheCount() const { return m_softCacheCount; }
    int32_t recordLayout() const { return m_recordLayout; }
    // The chat-file address derived at the last open that had one.
    const std::string& chatXMLURL() const { return m_chatXMLURL; }
    const std::shared_ptr<QVPlimsaImpl>& plimsaImpl() const { return m_plimsaImpl; }
    const std::shared_ptr<QVAudioUnitSteamer>& audioUnitSteamer() const { return m_audioUnitSteamer; }

private:
    explicit VodPlayer(bool multi);
    void setUp();
    void makeSinkDelegate();
    // The destroyed-multi-instance guard: true (and a log line) when the
    // operation must do nothing.
    bool guarded(const char* function) const;
    std::shared_ptr<VodPlayDelegate> appDelegate() const { return delegate.lock(); }
    void reportStatus(uint32_t status);
    void setChatXML();
    void environment();
    std::string clientAPIURL(bool chatPost) const;
    void enableBackgroundMode();
    void registerObservers();
    void startAudio(bool resumeIt);
    void close(bool destroying);
    void handleInterruption(const os::Notification& notification);
    void applicationDidBecomeActive();

    // Sink callbacks.
    void OnInit(int32_t result, bool haveVideo, uint32_t totalLength, const nlohmann::json& docs, int32_t n);
    void onAudio(uint32_t timeStamp, const QVVodData& data, uint32_t length, uint16_t level);
    void onVideo(uint32_t timeStamp, const QVVodData& data, uint32_t length);
    void onVideoParam(uint32_t timeStamp, uint32_t height, uint32_t width, bool realSize);
    void OnFirstFrameNfy();
    void onStop();
    void onVodLayoutSet(uint32_t layout, int32_t type);
    void onPage(uint32_t timeStamp, uint32_t width, uint32_t height);
    void onPageStrAnimations(uint32_t timeStamp, const QVVodData& data, uint32_t width, uint32_t height,
                             const std::string& animations);
    void vodGoToAnimationStep(int32_t step);
    void vodDrawAnno(const std::string& xml);
    void OnPagePngFile(const std::string& path);
    // History (vod_player_history.cpp).
    void wireChatCallbacks();
    struct HistoryRequest;
    HistoryRequest historyRequest(const std::string& body) const;
    void parseHistoryAnswer(const std::string& answer);
    void reportHistoryFailure(const std::string& body);

    std::shared_ptr<QVPlimsaImpl> m_plimsaImpl;
    std::shared_ptr<VodAVDocSinkDelegate> m_sinkDelegate;
    QVNotificationManager m_notificationManager;
    std::shared_ptr<os::DispatchQueue> m_softVideoQueue;

    const bool m_multiEnable;
    std::atomic<bool> m_isDestroy{false}; // read on the heartbeat thread
    bool m_playing = false;
    bool m_isOnlinePlay = false;
    bool m_isOfflinePlay = false;
    bool m_isRunningByInterrupt = false;
    unsigned long m_sessionCategoryOption = 13;
    int32_t m_recordLayout = -1;
    std::string m_chatXMLURL;

    // Documents (main thread).
    std::weak_ptr<QVVodDocView> m_docView;
    std::weak_ptr<QVVodDocView> m_docSwfView;
    std::shared_ptr<QVDocPage> m_swfPageData;
    int32_t m_swfAnimationStep = 0;
    int64_t m_qVDocModeType = 0;
    std::shared_ptr<QVPVAnnoParse> m_annoParse;

    // Media (main thread unless said otherwise).
    std::shared_ptr<QVAudioUnitSteamer> m_audioUnitSteamer;
    // mAudioPlay: the PCM player in use, read on the heartbeat thread.
    std::shared_ptr<VodAudioQueueState> m_audioQueue = std::make_shared<VodAudioQueueState>();
    int32_t m_vwidth = 0;
    int32_t m_vheight = 0;
    int32_t m_softCacheCount = 0;
    int32_t m_position = 0;
    bool m_firstAVData = false;
    double m_playStartTime = 0;
    bool m_isComputeFirstVideoDate = false;
    uint32_t m_lastTimeStamp = 0;
    QVVodData m_lastData;
    uint32_t m_lastLength = 0;
    uint32_t m_firstTimeStamp = 0;
    QVVodData m_firstData;
    uint32_t m_firstLength = 0;
    int32_t m_firstWidth = 0;
    int32_t m_firstHeight = 0;
    int64_t m_lastFrameTime = 0;
    int64_t m_frameCount = 0;

    // History.
    std::atomic<int32_t> m_chatPageIndex{0};
    std::atomic<int32_t> m_qaPageIndex{0};
    std::shared_ptr<os::OperationQueue> m_chatXMLOpq;
    // Declared last: destroyed first, joining the worker threads (which hold
    // the player only weakly) before any other member goes.
    std::unique_ptr<VodWorkerThreads> m_historyThreads = std::make_unique<VodWorkerThreads>();
};
