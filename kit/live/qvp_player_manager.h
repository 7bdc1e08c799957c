// QVPPlayerManager: the application's one entry to a live session. The
// application takes the shared manager (or makes several with
// QVPMultiPlayerManager), sets its delegate and views and joins by room number
// or webcast id. The join road (checks, the site's "config.json", the site
// login, the core's environment, player, word filter and join) runs on the
// main thread and queues every core call on the heartbeat through the bridge
// QVVelmora; the live sink turns the core's events into manager, view and
// delegate calls on the main thread.
//
// Threads: every operation on the main thread, except playAudio (the thread
// that delivers decoded audio), textFilter (any thread) and the accessors
// marked "any thread". Held through std::shared_ptr; queued work holds the
// manager weakly. Not copyable.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kit/addons/qv_player_manager_reward_interface.h"
#include "kit/common/records/qv_addon_records.h"
#include "kit/common/records/qv_double_teacher.h"
#include "kit/live/qvp_player_manager_delegate.h"
#include "kit/live/qvp_view_interfaces.h"
#include "kit/live/records/qvp_idc_config.h"
#include "kit/live/records/qvp_join_param.h"
#include "kit/live/records/qvp_live_player_config.h"

namespace os {
class DispatchTimer;
class NetworkMonitor;
struct Notification;
class View;
} // namespace os
class QVLiveVideoConfiguration;
class QVPAudioSendEngine;
class QVPCameraManager;
class QVPRtmpPublish;
class QVAudioUnitSteamer;
struct QVDocPage;
class QVDocView;
class IQVHongbaoImpl;
class IQVPraiseMedalImpl;
class QVLogReportTool;
class QVNotificationManager;
class QVPVAnnoParse;
class QVVelmora;
class QVWebAccess;
struct QVPRtmpStatus;
struct QVPLineSwitch;
namespace os {
class OperationQueue;
}

// An IDC entry: one server line of the room.
struct QVPIDCEntry {
    std::string idcKey;
    std::string idcName;
    std::string idcDescription;
};

class QVPPlayerManager : public QVPPlayerManagerCalls,
                         public IQVPPlayerManagerReward,
                         public std::enable_shared_from_this<QVPPlayerManager> {
public:
    // The process-wide manager, made once (any thread); also fills the views'
    // shared-manager slot.
    static std::shared_ptr<QVPPlayerManager> sharedManager();
    // The end of a multi-instance manager runs leave and then invalidate.
    ~QVPPlayerManager() override;

    // --- Delegates (held weakly) ---
    std::shared_ptr<QVPPlayerManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<QVPPlayerManagerDelegate> delegate);
    std::shared_ptr<QVHongbaoImplDelegate> hongbaoDelegate() const { return m_hongbaoDelegate.lock(); }
    // A delegate set while the red-envelope service is on hears so at once.
    void setHongbaoDelegate(std::weak_ptr<QVHongbaoImplDelegate> delegate);
    std::shared_ptr<QVBroadcastPraiseDelegate> praiseMedalDelegate() const {
        return m_praiseMedalDelegate.lock();
    }
    void setPraiseMedalDelegate(std::weak_ptr<QVBroadcastPraiseDelegate> delegate) {
        m_praiseMedalDelegate = std::move(delegate);
    }
    std::shared_ptr<QVEventHandleProtocol> eventHandleProtocol() const {
        return m_eventHandleProtocol.lock();
    }
    // Stores the handler and hands it the login parameters when they are in.
    void setEventHandleProtocol(std::weak_ptr<QVEventHandleProtocol> handler);
    void updateEventHandleParams();

    // --- Views (held weakly) ---
    std::shared_ptr<QVDocView> docView() const { return m_docView.lock(); }
    // Shows the current page on the view when there is one.
    void setDocView(std::weak_ptr<QVDocView> view);
    // Any thread: the sink renders frames into it on the core thread.
    std::shared_ptr<QVPVideoRenderTarget> videoView() const;
    void setVideoView(std::weak_ptr<QVPVideoRenderTarget> view);

    // --- Interaction views (held weakly; each is handed the manager at once;
    // any thread may read them) ---
    std::shared_ptr<QVPChatViewTarget> chatView() const;
    void setChatView(std::weak_ptr<QVPChatViewTarget> view);
    std::shared_ptr<QVPQaViewTarget> qaView() const;
    void setQaView(std::weak_ptr<QVPQaViewTarget> view);
    std::shared_ptr<QVPInvestigationViewTarget> investigationView() const;
    void setInvestigationView(std::weak_ptr<QVPInvestigationViewTarget> view);

    // --- Join road ---
    // Starts the join; false (and the result reported) when a check fails.
    bool joinWithParam(const std::shared_ptr<QVPJoinParam>& param);
    void requestConfigJsonWithDomain(const std::string& domain, std::function<void()> completionHandler);
    void requestJoinWithParam(const std::shared_ptr<QVPJoinParam>& param);
    void handleLiveInfoDict(const nlohmann::json& answer, const QVPJoinParam& param);
    // Reports a join result of the manager's own to the delegate, always
    // later on the main queue.
    void join_result_throw(int64_t code) { join_result_throw(code, false); }
    void join_result_throw(int64_t code, bool autoChangedIDC);
    void onDoubleTeacherStatusChange(int64_t status);
    // The login failure code's join result (its own number when unmapped).
    static int64_t EnumDvToPlayer(unsigned long loginCode);
    // "ablServer" as the core gets it: kept as received.
    static std::string normalizedAlbAddress(const std::string& ablServer);
    // Reads a "config.json" body into the line settings for the join domain;
    // a body that is not a JSON object changes nothing (false).
    static bool readConfigJson(const std::string& body, const std::string& domain, QVPIDCConfig& config);

    // --- Document page (any thread) ---
    // The current page; an empty one is made on first use.
    std::shared_ptr<QVDocPage> swfPageData();
    void setSwfPageData(std::shared_ptr<QVDocPage> page);
    int32_t swfAnimationStep() const { return m_swfAnimationStep.load(); }
    void setSwfAnimationStep(int32_t step) { m_swfAnimationStep.store(step); }
    const std::shared_ptr<QVPVAnnoParse>& annoParse() const { return m_annoParse; }
    // Asks the core for a picture of the page with its annotations.
    void getDocPageAndAnnoRenderImage();

    // --- Session calls ---
    std::shared_ptr<QVPUserInfo> selfUserInfo() const override;
    bool chatWithAll(const QVPChatMessage& message) override;
    bool chatWithUser(uint32_t receiverChatID, const QVPChatMessage& message) override;
    std::string textFilter(const std::string& text) override;
    bool askQuestion(const std::string& questionID, const std::string& content) override;
    bool submitInvestigation(const QVPInvestigation& investigation) override;
    // The vote submission XML, its values escaped.
    std::string convertFromInvestigation(const QVPInvestigation& investigation) const;
    // The site's word-filter service; the answer comes on its thread.
    static void classTextFilter(const std::string& text, std::function<void(const std::string&)> block);
    bool sameQuestion(const std::string& questionID);
    bool handup(bool raised);
    bool replyRollCall(bool accept);
    bool changeuserName(const std::string& name);
    bool enableAudio(bool enable);
    bool enableVideo(bool enable);
    bool swfitchRate(int64_t rate);
    void pauseStream();
    void resumeStream();
    // The answer comes on the heartbeat thread.
    void pauseStreamStatus(std::function<void(bool)> block);
    bool getUserInfoById(const std::vector<int64_t>& userIDs);
    // The thread that delivers decoded audio.
    void playAudio(const uint8_t* pcm, uint32_t length, uint64_t timestamp);
    bool adjustSpeakerVolumeTo(float volume);
    float currentSpeakerVolume();
    // Any thread: the PCM player's queued buffers and bytes (0 without one).
    uint32_t audioQueueLength();
    uint32_t audioQueueByteSize();
    void acceptMediaInvitation(bool accept, int64_t type);
    bool leave();
    void leaveClearIDCAndReport();
    void invalidate();
    void reconnect() {}
    void resetAudioHelper() {}
    void uploadLog();
    static void redirectLogToFile();

    // --- State ---
    bool isMultiInst() const { return m_isMultiInst; }
    bool isBackgroundAudioMode() const { return m_isBackgroundAudioMode; }
    bool livePlayStatus() const { return m_livePlayStatus.load(); }
    void setLivePlayStatus(bool value) { m_livePlayStatus.store(value); }
    bool isUsingCDN() const { return m_isUsingCDN.load(); }
    std::vector<std::string> usingCDNList() const;
    int64_t playerTypeValue() const { return m_playerTypeValue.load(); }
    int64_t playerType() const { return m_playerType.load(); }
    int64_t currentPlayerType() const { return m_currentPlayerType.load(); }
    // Any thread.
    std::string currentIdcKey() const;
    const std::string& firstJoinIdcId() const { return m_firstJoinIdcId; }
    // Any thread.
    std::vector<QVPIDCEntry> IDCArray() const { return getIDCArray(); }
    const std::string& audioCodingType() const { return m_audioCodingType; }
    const nlohmann::json& paramDic() const { return m_paramDic; }
    const nlohmann::json& liveInfoDict() const { return m_liveInfoDict; }
    std::shared_ptr<QVDTJoinParams> dtJoinParams() const;
    std::shared_ptr<QVLoginParams> loginParams() const { return m_loginParams; }
    const std::shared_ptr<QVPIDCConfig>& autoChangeIDCConfig() const { return m_autoChangeIDCConfig; }
    const std::shared_ptr<QVPLivePlayerConfig>& livePlayerConfig() const { return m_livePlayerConfig; }
    std::shared_ptr<QVLogReportTool> logReportTool() const { return m_logReportTool; }
    int64_t sendUserId() const { return m_sendUserId.load(); }
    bool isCancel() const { return m_isCancel; }
    // The cache folder handed to the core at the last join.
    const std::string& cacheDirectory() const { return m_cacheDirectory; }

    // --- Server and CDN lines (main thread unless noted) ---
    // The room's lines from the login answer (any thread).
    std::vector<QVPIDCEntry> getIDCArray() const;
    // The lines automatic switching may use, else all of them (any thread).
    std::vector<QVPIDCEntry> getCanAutoChangedIDCArray() const;
    // Applies the line on the buffer-check queue, whatever the switching
    // settings; true at once.
    bool setCurrentIDC(const std::string& idcKey);
    // No error (nullopt), or the code (-1 bad line, -2 no CDN or not in the
    // list; else the core's) with its description. Caller's thread.
    using CDNCompletion =
        std::function<void(std::optional<int32_t> errorCode, const std::string& description)>;
    void setCurrentCDN(const std::string& cdnLine, CDNCompletion completion);
    // Leaves and rejoins with the HLS player; false where not allowed (main
    // thread or the buffer-check queue; the rejoin runs on the main thread).
    bool autoChangedToHLSPlayer();
    // Rejoins over the next line of the room; false when none is left.
    bool retryJoinRtmpIDC();
    // On the buffer-check queue: an automatic change (isAuto) is refused
    // unless switching is on, the broadcast plays and no CDN is used.
    void changedCurrentIDC(const std::string& idcKey, bool isAuto);
    void testMessageNotiOnBufferCode(const std::string& text) { testMessageNoti(text, 6); }
    bool isBuffering() const;
    // The line-switching clocks: the stall tick (1 s), the count window
    // (30 s), the unit of "waitingTimes" (1 s), the change window (300 s)
    // and the clock it is measured on. Tests shorten them; set before a join.
    struct LineSwitchTiming {
        std::chrono::nanoseconds tick{std::chrono::seconds(1)};
        std::chrono::nanoseconds window{std::chrono::seconds(30)};
        std::chrono::nanoseconds waitingUnit{std::chrono::seconds(1)};
        std::chrono::nanoseconds changeWindow{std::chrono::seconds(300)};
        std::function<std::chrono::steady_clock::time_point()> now;
    };
    void setLineSwitchTiming(LineSwitchTiming timing);

    // --- Network watch and log reports ---
    // Sends an online log event while log upload is on and a reporter exists
    // (any thread: the event is stamped at once and sent from the main
    // thread). No type means "info".
    void onlineReportLogWithText(const std::string& text, const std::optional<std::string>& type,
                                 int64_t code);
    // The event's time: UTC+8 (the site's zone), "yyyy-MM-dd HH:mm:ss".
    static std::string onlineReportTime(std::time_t when);
    // Levels 0 to 3 only.
    void setLogLevel(int64_t level);
    // The core's log level on the caller's thread: the level on a terminal,
    // 3 otherwise.
    static void process_player_set_log_level(int32_t level);
    static std::string hexStringFromString(const std::string& text);
    void reSetTrafficMonitoring();
    std::map<std::string, std::string> getTrafficMonitoring();
    // The application's state notifications (any thread).
    void applicationDidBecomeActive() { m_isBackground.store(false); }
    void applicationDidEnterBackground() { m_isBackground.store(true); }
    bool isBackground() const { return m_isBackground.load(); }
    // The network watch, from the join to leave: the monitor's change
    // notifications and the application's state notifications.
    void _setUpNetworkObserver();
    void _stopNetworkObserver();
    // The monitor's change notification (any thread): the status read then
    // is compared on the main thread, where a change among 0, 1 and 2 runs
    // _netChanged.
    void _reachabilityChanged(const os::Notification& notification);
    void _updateInterfaceWithReachability(int64_t status);
    // The monitor, made at the first join (null before, or without a
    // routing socket), and the last status it gave.
    const std::shared_ptr<os::NetworkMonitor>& internetReachability() const { return m_internetReachability; }
    int64_t networkStatus() const { return m_networkStatu; }
    // The network changed: ends a stall, forgets the first line and tells
    // the core (on the main queue, from any thread).
    void _netChanged();

    // --- Settings ---
    // Host of the online log-report server; without one no reporter is made.
    void setLogReportHost(std::optional<std::string> host) { m_logReportHost = std::move(host); }
    // The reconnect timer's tick (default 1 s; tests shorten it).
    void setReconnectTickInterval(std::chrono::nanoseconds interval) { m_reconnectTickInterval = interval; }

    // --- Hooks of line switching and speaker publishing that the join road,
    // the sink and leave call by name. ---
    // Line switching (qvp_player_manager_lines.cpp): the settings trace, the
    // lines open to switching, the failed-join start, the change record, the
    // clean-up and the stall report, each posted to the buffer-check queue.
    void addIDCConfigLog();
    void setCanAutoChangedIDCArrayWithFirstJoinIdcId(const std::string& idcId);
    void joinConnectFailedStartCheckBufferTimer();
    void addChangedIDCTime();
    void cleanAutoChangedICDTimerAndData();
    void playerManagerIsBuffering(bool buffering);
    // The core's player kind; 0 to 3 is also the kind in use (playerType).
    void setPlayerTypeValue(int64_t value);
    // An online log line: logged, queued on the session's log reporter (when
    // there is one) with the code, and handed to testMessageToDemoShowNoti,
    // which shows nothing: it is the place where a demo would show the line.
    void testMessageNoti(const std::string& text, int64_t code);
    void testMessageToDemoShowNoti(const std::string& text);
    // Speaker step (qvp_player_manager_speaker.cpp): the camera manager's
    // resetAVCConfig, and the engine's stop with the manager's holder.
    void cameraManagerResetAVCConfig();
    void audioSendEngineStopWithRtmpPublish();

    // --- Add-ons: red envelopes, praise and medals, rewards (main thread;
    // qvp_player_manager_addons.cpp). The add-on classes are looked up by
    // name (os::ClassRegistry); without them each call gives its absent
    // answer: creation the empty text, every other call false, a reward
    // nothing. ---
    // Configuration at join from the login answer ("redPacketApi").
    void initRedPacket(const nlohmann::json& answer, const std::string& alb, int64_t siteId, int64_t userID,
                       int64_t serviceType);
    void iniPraiseMedal(const nlohmann::json& answer, const std::string& alb, int64_t siteId, int64_t userID,
                        int64_t serviceType);
    // The conference id of a double-teacher class that changed rooms.
    void updateRedPacketconfiID(const std::string& confID);
    // The red-envelope client, made once when its add-on is loaded (else
    // null, looked up again on the next call).
    std::shared_ptr<IQVHongbaoImpl> hongbaoImplObject();
    std::shared_ptr<IQVPraiseMedalImpl> praiseMedalImplObject();
    bool isHongbaoEnable() const { return m_isHongbaoEnable; }
    std::string createRandomHongbao(uint32_t sum, uint32_t count, uint32_t timeLimit, bool fixed,
                                    const std::string& comment);
    std::string createHongbaoForSomeBody(uint32_t sum, uint32_t timeLimit, int64_t receiveUserID,
                                         const std::string& receiveUserName, const std::string& comment);
    bool grabHongbao(const std::string& hongbaoID);
    bool queryHongbaoList();
    bool querySelfGrabList();
    bool queryBalance();
    bool queryHongbaoGrabList(const std::string& hongbaoID);
    // Praise type 0 is praise ("favour"), any other value a medal.
    bool GetPraiseInfo(int64_t type, int64_t llUserID);
    bool SetPraiseInfo(int64_t type, uint32_t total);
    bool SendPraise(int64_t type, int64_t userID, const std::string& strToUserName,
                    const std::string& strComment);
    bool GetPraiseTotal(int64_t type);
    bool GetPraiseRecvList(int64_t type, uint32_t dwMaxUser);
    // Kept as decimal text: -1 (false) while none or an empty text is kept.
    int32_t favour() const;
    void setFavour(int32_t favour);
    int32_t medal() const;
    void setMedal(int32_t medal);
    bool praiseEnabled() const;
    void setPraiseEnabled(bool enabled);
    bool medalEnabled() const;
    void setMedalEnabled(bool enabled);
    // Places a reward order through the reward add-on; its answer reaches
    // the delegate's didReceiveRewardDic.
    void reward(uint32_t count, const std::string& comment, int32_t type, uint64_t expireTime,
                const std::optional<std::string>& extra) override;

    // --- Speaker publishing of microphone and camera (main thread unless
    // noted; qvp_player_manager_speaker.cpp) ---
    void activateMicrophone(bool activate);
    void activateCamera(bool activate);
    // The publisher from the bridge (the core's, untyped, or null) for the
    // microphone or the camera: the start callback runs now when the
    // publisher is ready, else when it reports readiness.
    void createSpeakerQuickAudioBlock(void* publisher, bool active);
    void createSpeakerQuickCameraBlock(void* publisher, bool active);
    void active_mic_action(void* publisher);
    void active_camera_action(void* publisher);
    // Clears the holders, stops what no one else records for, drops the
    // camera manager and has the bridge destroy the publisher.
    void _destroySpeaker();
    // The publisher left (any thread): the teardown is queued on the main
    // thread, where every change of the speaker state runs.
    void OnPublishLeave();
    // The speaker sink's readiness report, on the main thread.
    void onSpeakerPublishInit(int32_t result);
    // The microphone level 0 to 9 of the publisher (any thread).
    int getCurrentAudioMicLevel();
    bool isVideoStatu() const { return m_isCameraUsing; }
    bool isMicUsing() const { return m_isMicUsing; }
    bool isCameraUsing() const { return m_isCameraUsing; }
    bool isLodOpen() const { return m_isLodOpen; }
    void rotateCamera();
    void setCameraOrientationValue(int64_t orientation);
    // NO: 1 (portrait), YES: 3 (landscape).
    void setCameraOrientation(bool landscape);
    // A live-on-demand stream opened (YES: the invitations are withdrawn) or
    // closed.
    void onLodOpen(bool open);
    // While a live-on-demand stream is open, declines the invitation (YES);
    // otherwise NO.
    bool onInvite(int32_t type, bool isOpen);
    // The shared audio session set up for speaking.
    void enableBackgroundMode();
    // Made on first use (cameraManager: any thread).
    std::shared_ptr<QVPCameraManager> cameraManager();
    std::shared_ptr<QVPAudioSendEngine> audioSendEngine() const { return m_audioSendEngine; }
    const std::shared_ptr<QVPRtmpPublish>& audioRtmpPublish() const { return m_audioRtmpPublish; }
    std::shared_ptr<QVLiveVideoConfiguration> videoConfiguration();
    // The camera preview's host view, held weakly: the application owns it,
    // and a released view is neither kept alive nor handed to the camera.
    // setPreviewVideoView sets both names; setPreview only the second.
    std::shared_ptr<os::View> previewVideoView() const;
    void setPreviewVideoView(const std::shared_ptr<os::View>& view);
    std::shared_ptr<os::View> preview() const;
    void setPreview(const std::shared_ptr<os::View>& view);
    // The crop mode of the published video, also set on videoConfiguration.
    uint64_t videoPublishCrop() const { return m_videoPublishCrop; }
    void setVideoPublishCrop(uint64_t crop);
    // The camera's beauty filter: passed on to the camera manager (a running
    // capture) and set on videoConfiguration (the next capture).
    bool beautifyFace() const { return m_beautifyFace; }
    void setBeautifyFace(bool on);

protected:
    explicit QVPPlayerManager(bool isMultiInst);

private:
    friend class QVPRtmpSink;
    friend struct QVPPlayerManagerFriend;

    // Speaker step: clears the holders under the engine's and the camera
    // manager's locks (heartbeat thread, before the bridge destroys the
    // publisher).
    static void releaseSpeakerHolders(const std::weak_ptr<QVPPlayerManager>& manager,
                                      const std::shared_ptr<QVPAudioSendEngine>& engine,
                                      const std::shared_ptr<QVPRtmpPublish>& holder);
    void requestSpeaker(uint32_t avType, std::function<void(void* publisher)> completion);

    // The join road after "config.json" and after the login.
    void afterConfigJson(const std::shared_ptr<QVPJoinParam>& param);
    void joinCompletion(unsigned long code, const nlohmann::json& answer);
    void prepareCacheDirectory();
    void setCurrentIdcKey(const std::string& key);
    // Line switching on the buffer-check queue (qvp_player_manager_lines.cpp).
    void onBufferCheckQueue(std::function<void(QVPPlayerManager&, QVPLineSwitch&)> work);
    void checkBufferTimers(QVPLineSwitch& s);
    void startCheckBufferTimerAtOnce(QVPLineSwitch& s, bool atOnce);
    void startThirtySecondsTimer(QVPLineSwitch& s);
    void startPreSecondsTimer(QVPLineSwitch& s);
    void changedNextIDC(QVPLineSwitch& s);
    void autoChangedCurrentIDC(QVPLineSwitch& s, const std::string& idcKey);
    bool switchingAllowed(const QVPLineSwitch& s) const;
    void rejoinWithHLS();
    void clearChangedIDCDates();
    // The monitor's change, on the posting thread, without holding the
    // manager there.
    static void reachabilityChanged(const std::weak_ptr<QVPPlayerManager>& manager, const void* monitor,
                                    const os::Notification& notification);
    void sendOnlineReport(const std::string& text, const std::optional<std::string>& type, int64_t code,
                          std::time_t when);
    std::shared_ptr<QVAudioUnitSteamer> audioHelper() const;
    void setAudioHelper(std::shared_ptr<QVAudioUnitSteamer> helper);
    void reportJoinResult(int64_t code, const std::optional<std::string>& key, bool autoChangedIDC);
    // Removes the chat history file (through the store when one is there).
    static void deleteHistoryFile();

    const std::shared_ptr<QVVelmora> m_bridge;
    const bool m_isMultiInst;
    bool m_isBackgroundAudioMode = false;
    const std::shared_ptr<QVPVAnnoParse> m_annoParse;
    const std::shared_ptr<QVNotificationManager> m_notificationManager;
    const std::shared_ptr<QVPLivePlayerConfig> m_livePlayerConfig;

    // Main thread only.
    bool m_isCancel = false;
    bool m_isHongbaoEnable = false;
    bool m_isLodOpen = false;
    std::atomic<bool> m_isBackground{false};
    std::shared_ptr<os::NetworkMonitor> m_internetReachability;
    std::atomic<const void*> m_reachabilitySender{nullptr}; // the monitor, for the notification's thread
    int64_t m_networkStatu = 0;
    std::vector<QVPIDCEntry> m_idcRetryArray;
    bool m_hasIdcRetryArray = false;
    std::string m_audioCodingType;
    std::shared_ptr<QVPJoinParam> m_joinParam;
    nlohmann::json m_paramDic;
    nlohmann::json m_liveInfoDict;
    std::shared_ptr<QVWebAccess> m_webaccess;
    std::shared_ptr<QVPIDCConfig> m_autoChangeIDCConfig;
    std::shared_ptr<QVLogReportTool> m_logReportTool;
    std::shared_ptr<QVLoginParams> m_loginParams;
    std::string m_firstJoinIdcId;
    std::string m_cacheDirectory;
    std::shared_ptr<os::DispatchTimer> m_timer; // the reconnect timer
    std::optional<std::string> m_logReportHost;
    std::chrono::nanoseconds m_reconnectTickInterval{std::chrono::seconds(1)};
    std::weak_ptr<QVDocView> m_docView;
    std::weak_ptr<QVHongbaoImplDelegate> m_hongbaoDelegate;
    std::weak_ptr<QVBroadcastPraiseDelegate> m_praiseMedalDelegate;
    std::weak_ptr<QVEventHandleProtocol> m_eventHandleProtocol;
    // Add-ons. The praise values are kept as their decimal text.
    std::shared_ptr<IQVHongbaoImpl> m_hongbaoImplObject;
    std::shared_ptr<IQVPraiseMedalImpl> m_praiseMedalImplObject;
    std::string m_favourText;
    std::string m_medalText;
    std::string m_praiseEnabledText;
    std::string m_medalEnabledText;

    // Read by core-thread handlers while main-thread calls replace them.
    mutable std::mutex m_mutex;
    std::weak_ptr<QVPPlayerManagerDelegate> m_delegate;            // guarded by m_mutex
    std::weak_ptr<QVPVideoRenderTarget> m_videoView;               // guarded by m_mutex
    std::shared_ptr<QVDocPage> m_swfPageData;                      // guarded by m_mutex
    std::vector<std::string> m_usingCDNList;                       // guarded by m_mutex
    std::shared_ptr<QVAudioUnitSteamer> m_audioHelper;             // guarded by m_mutex
    std::shared_ptr<QVDTJoinParams> m_dtJoinParams;                // guarded by m_mutex
    std::shared_ptr<QVPUserInfo> m_selfUserInfo;                   // guarded by m_mutex
    std::weak_ptr<QVPChatViewTarget> m_chatView;                   // guarded by m_mutex
    std::weak_ptr<QVPQaViewTarget> m_qaView;                       // guarded by m_mutex
    std::weak_ptr<QVPInvestigationViewTarget> m_investigationView; // guarded by m_mutex
    std::vector<QVPIDCEntry> m_IDCArray;                           // guarded by m_mutex
    std::vector<QVPIDCEntry> m_autoChangedIDCArray;                // guarded by m_mutex
    bool m_hasAutoChangedIDCArray = false;                         // guarded by m_mutex
    std::string m_currentIdcKey;                                   // guarded by m_mutex
    // Line-switching state shared by the main thread and the buffer-check
    // queue.
    std::atomic<bool> m_livePlayStatus{false};
    std::atomic<bool> m_isAutoChangeIDC{false};
    std::atomic<bool> m_joinErrorStartAutoChangedIdc{false};
    std::atomic<int64_t> m_currentPlayerType{0};
    std::atomic<int64_t> m_playerType{0};
    // One queue per notice kind keeps each kind's parses in arrival order.
    const std::shared_ptr<os::OperationQueue> m_voteParseQueue;
    const std::shared_ptr<os::OperationQueue> m_hongbaoParseQueue;
    const std::shared_ptr<os::OperationQueue> m_praiseParseQueue;
    const std::shared_ptr<QVPLineSwitch> m_lineSwitch;
    std::atomic<int32_t> m_swfAnimationStep{0};
    std::atomic<bool> m_isUsingCDN{false};
    std::atomic<int64_t> m_playerTypeValue{0};
    std::atomic<int64_t> m_sendUserId{0};

    // Speaker step. Main thread, except where noted.
    bool m_isMicUsing = false;
    bool m_isCameraUsing = false;
    std::function<void()> m_activeCameraBlock;
    std::function<void()> m_activeMicBlock;
    const std::shared_ptr<QVPAudioSendEngine> m_audioSendEngine;
    const std::shared_ptr<QVPRtmpPublish> m_audioRtmpPublish;
    std::shared_ptr<QVLiveVideoConfiguration> m_videoConfiguration;
    std::shared_ptr<QVPCameraManager> m_cameraManager; // guarded by m_mutex (the heartbeat thread reads it)
    std::weak_ptr<os::View> m_previewVideoView;        // guarded by m_mutex
    std::weak_ptr<os::View> m_preview;                 // guarded by m_mutex
    uint64_t m_videoPublishCrop = 0;
    bool m_beautifyFace = false;
};

// Makes managers for several sessions at once: each has its own cache folder,
// its own PCM player and the core's multi-instance option.
class QVPMultiPlayerManager : public QVPPlayerManager {
public:
    static std::shared_ptr<QVPPlayerManager> create();

private:
    QVPMultiPlayerManager() : QVPPlayerManager(true) {}
};
