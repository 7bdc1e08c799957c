// QVVelmora: the live core bridge, the one object through which a live
// session manager reaches the core. It owns the core's live player and the
// live event sink, and never calls the core on the caller's thread: each
// operation copies its arguments into a one-shot heartbeat task (one task per
// 10 ms tick, in the order queued), where the core's entry points and the
// player's operations run. The heartbeat's tick thread thereby becomes the
// core's main task thread. While a live sink exists the bridge pumps the core
// (OPHeartBeat) on every tick.
//
// Made by the manager (create()) and held through std::shared_ptr; tasks hold
// it weakly (strongly for leave and destroyRtmpPlayer). Operations are called
// on the main thread; filterText runs on the caller's thread. Completions run
// on the main thread (joins, player creation, CDN line) or on the heartbeat
// thread (pause status, speaker creation and teardown). Core types stay out of this header: the player is a
// private pointer and the operations take plain integers and texts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/heartbeat/qv_heartbeat_delegate.h"

class IRtmpPlayer;
class QVHeartbeat;
class QVPPlayerManager;

class QVVelmora : public std::enable_shared_from_this<QVVelmora> {
public:
    using BoolBlock = std::function<void(bool)>;
    // The CDN line change: no error (nullopt) or the core's result code.
    using ErrorBlock = std::function<void(std::optional<int32_t> errorCode, const std::string& description)>;

    // A bridge on the process-wide heartbeat, pumping from its first join.
    static std::shared_ptr<QVVelmora> create();
    // A bridge on another tick source (tests).
    static std::shared_ptr<QVVelmora> create(std::shared_ptr<QVHeartbeatDelegate> source);
    ~QVVelmora();
    QVVelmora(const QVVelmora&) = delete;
    QVVelmora& operator=(const QVVelmora&) = delete;

    void startHeartBeating();
    // Every tick, on the heartbeat thread: OPHeartBeat while a live sink exists.
    void heartBeat();
    void removeHeartBeating();

    // hardwareDecode: H.264 left undecoded; else pixelFormat 1 RGB24, other RGB32.
    void initOfflinePlayEnv(bool hardwareDecode, int32_t serviceType, int32_t deviceType,
                            int64_t pixelFormat);
    // Destroys a player left from before, then creates one. The completion
    // (main thread) tells whether a player exists afterwards.
    bool createRtmpPlayer(int64_t siteID, int64_t userID, const std::string& userName,
                          const std::string& albAddress, const std::string& cacheDir,
                          const std::string& reportUrl, bool docByData, bool supportMultiInst,
                          BoolBlock block);
    // Joins with a new live sink for the manager. On a rejoin of the same
    // player the session is left first, since the core refuses a second join
    // and would keep calling the old sink. The completion (main thread) tells
    // whether the core accepted the call; the answer comes through the sink.
    bool joinWithServiceType(int32_t serviceType, const std::string& confID, const std::string& name,
                             const std::string& userAppData, bool useHttp, bool forceFlv,
                             std::weak_ptr<QVPPlayerManager> manager, BoolBlock block);
    bool dtJoinWithServiceType(int32_t serviceType, const std::string& mainConfID,
                               const std::string& mainConfName, const std::string& subConfID,
                               const std::string& subConfName, int32_t doubleTeacherStatus,
                               const std::string& groupID, const std::string& groupName,
                               const std::string& userAppData, bool useHttp, bool forceFlv,
                               std::weak_ptr<QVPPlayerManager> manager, BoolBlock block);
    bool switchRate(int32_t rate);
    bool leave();
    bool chatToAll(const std::string& content, const std::string& richText, const std::string& msgID,
                   const std::string& toSubclass, const std::string& toGroup);
    bool chat(const std::string& content, const std::string& richText, const std::string& msgID,
              int32_t receiverChatID, const std::string& toSubClass, const std::string& toGroup);
    bool question(const std::string& questionID, const std::string& content);
    bool sameQuestion(const std::string& questionID);
    bool voteSubmit(const std::string& xml);
    bool closeAudio(bool close);
    bool closeVideo(bool close);
    void pauseStream();
    void resumeStream();
    // The completion runs on the heartbeat thread.
    void pauseStreamStatus(BoolBlock block);
    bool requestPagePngFile();
    bool handleInvite(uint32_t type, bool accept);
    bool handleRollCall(bool accept);
    bool handUp(bool raised);
    bool dlFileShare(const std::string& fileID, const std::string& savePath);
    bool setIdcId(const std::string& idcID);
    // The completion (main thread) gets no error for result 0, else the
    // result with the description "操作失败"; none without a player.
    bool setCDNLine(const std::string& line, ErrorBlock completion);
    bool getUserInfoById(const std::vector<int64_t>& userIDs);
    bool changeUserName(const std::string& name);
    void setPortConfig(uint16_t httpPort, uint16_t websocketPort);
    // Has no behaviour: the completion is never called.
    void getPortConfig(std::function<void(uint16_t, uint16_t)> completion);
    // An absent or empty address is stored and creates no filter.
    void createSensiviteTextFilter(const std::optional<std::string>& url);
    // Destroys the filter when an address (even an empty one) was stored.
    void destroySensiviteTextFilter();
    // On the caller's thread, before returning: the filtered text, or the
    // text itself when there is no filter or the result is empty or not UTF-8.
    void filterText(const std::string& text, const std::function<void(const std::string&)>& block);
    // Destroys the player and runs afterDestroyed on the heartbeat thread;
    // then, on the main thread, deletes the live sink, which ends the pumping.
    // A speaker publisher still there is torn down first (see destroySpeaker).
    void destroyRtmpPlayer(std::function<void()> afterDestroyed = nullptr);

    // --- Speaker (the publisher is the core's IQvRtmpPublish, untyped) ---
    using PublisherBlock = std::function<void(void* publisher)>;
    // Without a publisher: a new speaker sink for the manager and
    // CreateSpeakerQuick keyed by the player; with one, nothing is made. The
    // completion (heartbeat thread) gets the publisher, null when the core
    // refused. releaseHolders runs on the heartbeat thread before that
    // publisher is destroyed, whoever destroys it (destroySpeaker, a new
    // player, destroyRtmpPlayer): it must clear every reference a capture
    // thread may still send to.
    void createSpeakerQuick(int32_t pixelForm, uint32_t avType, const std::string& audioType,
                            std::weak_ptr<QVPPlayerManager> manager, PublisherBlock block,
                            std::function<void()> releaseHolders);
    // The completion (heartbeat thread) runs before the publisher is
    // destroyed; then the speaker sink is deleted.
    void destroySpeaker(std::function<void()> completion = nullptr);
    void netChange();

    // Whether a live sink exists (the pumping condition). Any thread.
    bool hasRtmpSink() const;

private:
    explicit QVVelmora(std::shared_ptr<QVHeartbeatDelegate> source);
    // Queues fn(bridge, player) with the bridge held weakly; without a bridge
    // or a player the task logs "rtmpPlayer is NULL" (under the operation's
    // name) and runs `otherwise`.
    void queue(std::function<void()> task);
    // The sink goes to `call` as the core's IRtmpPlayerSink*.
    bool join(std::function<int(IRtmpPlayer*, void* sink)> call, std::weak_ptr<QVPPlayerManager> manager,
              BoolBlock block, const char* function);
    void setRtmpSink(void* sink);
    void* takeRtmpSink();

    std::shared_ptr<QVHeartbeat> m_heartbeat;
    QVHeartbeatBlock m_heartBeatBlock;
    // Heartbeat thread only.
    IRtmpPlayer* m_rtmpPlayer = nullptr;
    std::optional<std::string> m_sensitiveWordUrl;
    // The live sink (QVPRtmpSinkCreate's IRtmpPlayerSink, kept untyped so that
    // the core's interface is not first declared, and so exported, here).
    // Made by a join task on the heartbeat thread, deleted there by the next
    // join or on the main thread after the player is destroyed.
    mutable std::mutex m_sinkMutex;
    void* m_rtmpSink = nullptr; // guarded by m_sinkMutex

    // Speaker, heartbeat thread only: the core publisher and its sink
    // (QVPQuickSpeakerSinkCreate's, untyped), the holders' release and the
    // manager that asked for them.
    // Runs releaseHolders, destroys the publisher and deletes the sink; when
    // `managerLost`, the manager's own teardown follows on the main thread.
    void tearDownSpeaker(bool managerLost);
    void* m_rtmpPublisher = nullptr;
    void* m_quickSpeakerSink = nullptr;
    std::function<void()> m_releaseSpeakerHolders;
    std::weak_ptr<QVPPlayerManager> m_speakerManager;
};
