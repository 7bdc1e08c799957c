// QVPlimsaImpl: the recorded-session bridge, the only path from kit/vod into
// the core's recorded-session entry points. It owns the core's recorded
// player and download service and the sink owners that receive their
// callbacks, and never calls the core on the caller's thread: each operation
// copies its arguments into one heartbeat task (one per 10 ms tick, in the
// order queued, in the FIFO every bridge shares), so the heartbeat thread is
// the core's main task thread. Completions are posted to the main thread,
// except destroyOfflinePlayer's, which runs on the heartbeat thread.
//
// One shared bridge (shareManage, never freed) serves the ordinary player
// object and the download path; each multi-instance player makes a private
// one (create). A bridge pumps the core (OPHeartBeat) on every tick while its
// player or download flag is set. The shared bridge keeps its periodic block
// for the whole process: removeHeartBeating ends only a private bridge's.
// Held through std::shared_ptr; tasks hold the bridge weakly. Core types stay
// out of this header.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/heartbeat/qv_heartbeat_delegate.h"
#include "kit/vod/bridge/vod_av_doc_sink.h"
#include "kit/vod/bridge/vod_down_sink.h"

class QVHeartbeat;

class QVPlimsaImpl : public std::enable_shared_from_this<QVPlimsaImpl> {
public:
    using IntBlock = std::function<void(int32_t)>;
    using VoidBlock = std::function<void()>;

    // The shared bridge, made on first call.
    static std::shared_ptr<QVPlimsaImpl> shareManage();
    // init: a private bridge with its periodic block registered.
    static std::shared_ptr<QVPlimsaImpl> create();
    ~QVPlimsaImpl();
    QVPlimsaImpl(const QVPlimsaImpl&) = delete;
    QVPlimsaImpl& operator=(const QVPlimsaImpl&) = delete;

    // Raw type: hardware decoding 255 (H.264 undecoded), else pixel format 1
    // gives 0 (RGB24) and any other 2 (RGB32). Sets the flag isVod selects
    // (YES: download, NO: player) once the core has it.
    void initOfflinePlayEnv(bool hardwareDecode, int32_t serviceType, int32_t deviceType, bool isVod,
                            int64_t pixelFormat);
    // At once, on the caller's thread.
    void clearEnv(bool isVod);
    // Counts the player set-ups asked for (isVod NO), on the caller's
    // thread: a delayed clearEnv of a destroyed player checks it so that it
    // does not stop the pumping of a player opened since.
    uint64_t playerEnvGeneration() const { return m_playerEnvGeneration; }

    // Both make a player only when the bridge has none.
    void createOfflinePlayer(int64_t siteID, int64_t userID, const std::string& userName,
                             const std::string& albAddress, const std::string& clientAPIURL,
                             const std::string& userData);
    void createOnlinePlayer(int64_t siteID, int64_t userID, const std::string& userName,
                            const std::string& albAddress, const std::string& cachePath,
                            const std::string& clientAPIURL, const std::string& reportUrl,
                            bool supportMultiInst, const std::string& userData);
    // Plays with a new sink owner for the delegate; the previous owner's
    // adapter is deleted once the core has taken the new one. The completion
    // gets Play's result on main; without a player nothing happens at all.
    void play(std::weak_ptr<VodAVDocSinkDelegate> delegate, const std::string& fileName,
              const std::string& recordID, const std::string& strID, int64_t hostID,
              const std::string& cdnList, bool forceFlv, int32_t cacheNum, IntBlock block);
    // Completions on main, only when a player exists.
    void pausePlay(VoidBlock block);
    void resumePlay(VoidBlock block);
    // Completions on main, always.
    void stopPlay(VoidBlock block);
    void seek(uint32_t position, VoidBlock block);
    // Codes 0 to 8 reach the core; the completion gets its result, else 1.
    void speedPlay(int32_t speed, IntBlock block);
    void closeVideo(bool close);
    void requestPagePngFile();
    // Destroys the player and deletes its sink adapter; the completion gets
    // 0 on the heartbeat thread.
    void destroyOfflinePlayer(IntBlock block);

    void createDownloadService(int64_t siteID, int64_t userID, const std::string& userName,
                               const std::string& albAddress, const std::string& clientAPIURL,
                               bool isDocDownloadPng);
    // Also deletes the adapters of the download sinks the service had.
    void destroyDownloadService();
    // A fresh sink owner per download; the completion gets Downlod's result
    // (1 without a service) on main.
    void download(const std::string& url, const std::string& saveFile, const std::string& downloadID,
                  std::weak_ptr<VodDownSinkDelegate> delegate, IntBlock block);
    // NO at once without a service (the completion is never called); else
    // queues Stop and the service's destruction, then completion(Stop's
    // result) on main.
    bool downloadStop(IntBlock block);

    void startHeartBeating();
    // Ends a private bridge's periodic block; the shared bridge keeps its own.
    void removeHeartBeating();
    // The periodic block's body (heartbeat thread).
    void heartBeat();
    void cancelHeartbeat() {}

    std::atomic<bool> bNeedPlayerHeartbeat{false};
    std::atomic<bool> bNeedVodHeartbeat{false};

    // When the last play task started.
    std::chrono::system_clock::time_point firstVideoDate() const;

private:
    friend struct QVPlimsaCore;
    explicit QVPlimsaImpl(bool shared);
    void queue(std::function<void()> task);
    // Heartbeat thread: Stop is done or the service is gone.
    void destroyDownSinks();

    const bool m_shared;
    std::shared_ptr<QVHeartbeat> m_heartbeat; // set once by startHeartBeating
    QVHeartbeatBlock m_heartBeatBlock;        // caller's thread (main)

    // Heartbeat thread only. The core objects are untyped here: a field of
    // a hidden core type in this exported class would export the type.
    void* m_offlinePlay = nullptr; // IOfflinePlayer

    std::shared_ptr<VodAVDocSink> m_psink;
    void* m_downService = nullptr; // IDownloadService
    std::shared_ptr<VodDownSink> m_downSink;
    // Sink owners of earlier downloads of the current service: a refused
    // Downlod leaves the running download on its own sink, so no adapter
    // goes before the service that may call it.
    std::vector<std::shared_ptr<VodDownSink>> m_oldDownSinks;
    std::atomic<uint64_t> m_playerEnvGeneration{0};
    // Read on the caller's thread by downloadStop, written on the heartbeat.
    std::atomic<bool> m_hasDownService{false};

    mutable std::mutex m_mutex;
    std::chrono::system_clock::time_point m_firstVideoDate; // guarded by m_mutex
};
