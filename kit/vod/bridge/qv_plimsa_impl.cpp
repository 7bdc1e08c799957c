/*
 * Bridges the app to the core's player and download service. Each core call is wrapped in a task
 * holding a weak pointer to the bridge and queued on the bridge's heartbeat, so the calls run in
 * submission order. Most completion blocks are then posted back through the main dispatch queue. A
 * registered cast-heartbeat block calls heartBeat, which pumps OPHeartBeat while a player or VOD
 * environment flag is set. The queued init sets those flags and clearEnv clears them. The core
 * player and service are kept as untyped pointers and cast back through QVPlimsaCore. Sink
 * adapters are owned here and destroyed when replaced or when their owner object is destroyed.
 */
#include "kit/vod/bridge/qv_plimsa_impl.h"

#include <utility>

#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qvp_log.h"
#include "kit/heartbeat/qv_heartbeat.h"

#pragma GCC visibility push(hidden)
#include "core/api/live_entry_points.h"
#include "core/vod/offline_player.h"
#pragma GCC visibility pop

namespace {

// Every completion block goes through this, except destroyOfflinePlayer's, which is called
// directly in the queued task.
void onMain(std::function<void()> fn) {
    QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue(std::move(fn));
}

} // namespace

// The bridge's untyped core objects as the core's types.
struct QV_HIDDEN QVPlimsaCore {
    // The casts rely on these fields being set only from CreateOfflinePlayer, CreateOnlinePlayer
    // and CreateDownloadService.
    static IOfflinePlayer* player(const std::shared_ptr<QVPlimsaImpl>& self) {
        return static_cast<IOfflinePlayer*>(self->m_offlinePlay);
    }
    static IDownloadService* service(const std::shared_ptr<QVPlimsaImpl>& self) {
        return static_cast<IDownloadService*>(self->m_downService);
    }
};

namespace {

IOfflinePlayer* player(const std::shared_ptr<QVPlimsaImpl>& self) {
    return QVPlimsaCore::player(self);
}

IDownloadService* service(const std::shared_ptr<QVPlimsaImpl>& self) {
    return QVPlimsaCore::service(self);
}

} // namespace

std::shared_ptr<QVPlimsaImpl> QVPlimsaImpl::shareManage() {
    // A function-local static is built once, with thread-safe initialisation, and lives until
    // exit, so the shared bridge is never released; m_shared is true.
    static const std::shared_ptr<QVPlimsaImpl> shared = [] {
        std::shared_ptr<QVPlimsaImpl> bridge(new QVPlimsaImpl(true));
        // Heartbeating starts after the shared_ptr exists, because startHeartBeating calls
        // weak_from_this.
        bridge->startHeartBeating();
        return bridge;
    }();
    return shared;
}

std::shared_ptr<QVPlimsaImpl> QVPlimsaImpl::create() {
    std::shared_ptr<QVPlimsaImpl> bridge(new QVPlimsaImpl(false));
    bridge->startHeartBeating();
    return bridge;
}

QVPlimsaImpl::QVPlimsaImpl(bool shared) : m_shared(shared) {}

QVPlimsaImpl::~QVPlimsaImpl() {
    os::log("QVPlimsaImpl -- dealloc");
    // The callers destroy the core objects first; a block left registered
    // would only find the bridge gone on every tick.
    if (m_heartbeat && m_heartBeatBlock) {
        m_heartbeat->removeCastHeartbeat(m_heartBeatBlock);
    }
}

void QVPlimsaImpl::startHeartBeating() {
    // This makes repeated calls harmless: only the first call creates and registers a heartbeat.
    if (m_heartbeat) {
        return;
    }
    QVP_LOG("");
    m_heartbeat = std::make_shared<QVHeartbeat>();
    m_heartbeat->startHeartbeat();
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    // The heartbeat holds the block, so it captures the bridge weakly and does nothing once the
    // bridge is gone.
    m_heartBeatBlock = QVMakeHeartbeatBlock([weak] {
        if (auto self = weak.lock()) {
            self->heartBeat();
        }
    });
    m_heartbeat->setCastHeartbeat(m_heartBeatBlock);
}

void QVPlimsaImpl::removeHeartBeating() {
    // The shared bridge serves later players and the downloads for the rest
    // of the process, and startHeartBeating registers only once: its two
    // flags alone decide whether it pumps.
    if (m_shared || !m_heartbeat || !m_heartBeatBlock) {
        return;
    }
    m_heartbeat->removeCastHeartbeat(m_heartBeatBlock);
    // Clearing the block makes a second call return early and keeps the destructor from removing
    // it again.
    m_heartBeatBlock.reset();
    os::log("destory 删除心跳 vodimpl %p", static_cast<void*>(this));
}

void QVPlimsaImpl::heartBeat() {
    if (bNeedVodHeartbeat || bNeedPlayerHeartbeat) {
        OPHeartBeat();
    }
}

void QVPlimsaImpl::queue(std::function<void()> task) {
    // A task that is refused is dropped with a log entry, and its completion block never runs.
    if (!m_heartbeat || !m_heartbeat->addTask(std::move(task))) {
        QVP_LOG("heartbeat refused the task");
    }
}

std::chrono::system_clock::time_point QVPlimsaImpl::firstVideoDate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firstVideoDate;
}

void QVPlimsaImpl::initOfflinePlayEnv(bool hardwareDecode, int32_t serviceType, int32_t deviceType,
                                      bool isVod, int64_t pixelFormat) {
    if (!isVod) {
        // Counts player (non-VOD) environment inits; VOD inits do not change it.
        ++m_playerEnvGeneration;
    }
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    // Capturing by [=] copies the arguments, so they outlive this call.
    queue([=] {
        QVP_LOG("hardwareAccelerateDecode:%d serviceType:%d deviceType:%d", hardwareDecode ? 1 : 0,
                serviceType, deviceType);
        // Example: hardwareDecode false with pixelFormat 1 gives RGB24; pixelFormat 0 or 2 stays
        // RGB32; hardwareDecode true always gives H264.
        VideoRawType rawType = VIDEO_RAW_RGB32;
        if (hardwareDecode) {
            rawType = VIDEO_RAW_H264;
            os::log("qvH264");
        } else if (pixelFormat == 1) {
            rawType = VIDEO_RAW_RGB24;
            os::log("qvRGB24");
        } else {
            os::log("qvRGB32");
        }
        InitOfflinePlayEnv(TRUE, rawType, serviceType, AUDIO_16K_MONO, TRUE, static_cast<DWORD>(deviceType));
        // The flag is set only after InitOfflinePlayEnv returns, so the heartbeat does not pump
        // before the environment exists.
        if (auto self = weak.lock()) {
            (isVod ? self->bNeedVodHeartbeat : self->bNeedPlayerHeartbeat) = true;
        }
    });
}

void QVPlimsaImpl::clearEnv(bool isVod) {
    (isVod ? bNeedVodHeartbeat : bNeedPlayerHeartbeat) = false;
}

void QVPlimsaImpl::createOfflinePlayer(int64_t siteID, int64_t userID, const std::string& userName,
                                       const std::string& albAddress, const std::string& clientAPIURL,
                                       const std::string& userData) {
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        // Both create methods share m_offlinePlay, so whichever player is created first is kept,
        // and later creates are ignored until destroyOfflinePlayer clears the field.
        if (!self || self->m_offlinePlay) {
            return;
        }
        self->m_offlinePlay =
            CreateOfflinePlayer(siteID, userID, userName, albAddress, clientAPIURL, "", userData);
    });
}

void QVPlimsaImpl::createOnlinePlayer(int64_t siteID, int64_t userID, const std::string& userName,
                                      const std::string& albAddress, const std::string& cachePath,
                                      const std::string& clientAPIURL, const std::string& reportUrl,
                                      bool supportMultiInst, const std::string& userData) {
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        if (!self || self->m_offlinePlay) {
            return;
        }
        self->m_offlinePlay = CreateOnlinePlayer(siteID, userID, userName, albAddress, cachePath,
                                                 clientAPIURL, reportUrl, supportMultiInst, userData);
    });
}

void QVPlimsaImpl::play(std::weak_ptr<VodAVDocSinkDelegate> delegate, const std::string& fileName,
                        const std::string& recordID, const std::string& strID, int64_t hostID,
                        const std::string& cdnList, bool forceFlv, int32_t cacheNum, IntBlock block) {
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        QVP_LOG("strFileName:%s strRecordID:%s strID:%s llHostid:%lld strCdnList:%s bForceFlv:%d cacheNum:%d",
                fileName.c_str(), recordID.c_str(), strID.c_str(), static_cast<long long>(hostID),
                cdnList.c_str(), forceFlv ? 1 : 0, cacheNum);
        auto self = weak.lock();
        if (!self || !self->m_offlinePlay) {
            return;
        }
        auto sink = VodAVDocSink::create();
        sink->setDelegate(delegate);
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            // The timestamp is taken under m_mutex because firstVideoDate reads it from outside
            // the queue.
            self->m_firstVideoDate = std::chrono::system_clock::now();
        }
        // The new adapter goes to the core first: the player keeps calling
        // the previous one until Play has swapped it (a same-file Play only
        // swaps the sink), so the previous owner is destroyed after it.
        const int result = player(self)->Play(fileName, sink->psink(), FALSE, recordID, strID, hostID, FALSE,
                                              cdnList, forceFlv ? TRUE : FALSE, cacheNum);
        if (result == RV_ERROR_INVALID_ARG) {
            // Refused before the player took the new sink: it still holds
            // the previous one, which must stay.
            sink->destroy();
        } else {
            if (self->m_psink) {
                self->m_psink->destroy();
            }
            self->m_psink = std::move(sink);
        }
        if (block) {
            // The Play result is passed to the block on the main queue.
            onMain([block, result] { block(result); });
        }
    });
}

void QVPlimsaImpl::pausePlay(VoidBlock block) {
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        // Unlike stopPlay and seek, a missing player or bridge here skips the block entirely.
        if (!self || !self->m_offlinePlay) {
            return;
        }
        QVP_LOG("Pause %d", player(self)->Pause());
        if (block) {
            onMain(block);
        }
    });
}

void QVPlimsaImpl::resumePlay(VoidBlock block) {
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        if (!self || !self->m_offlinePlay) {
            return;
        }
        QVP_LOG("Resume %d", player(self)->Resume());
        if (block) {
            onMain(block);
        }
    });
}

void QVPlimsaImpl::stopPlay(VoidBlock block) {
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        if (self && self->m_offlinePlay) {
            player(self)->Stop();
        }
        // The block runs even when there was no player or bridge to stop.
        if (block) {
            onMain(block);
        }
    });
}

void QVPlimsaImpl::seek(uint32_t position, VoidBlock block) {
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        if (self && self->m_offlinePlay) {
            QVP_LOG("Seek position:%u result:%d", position, player(self)->Seek(position));
        }
        if (block) {
            onMain(block);
        }
    });
}

void QVPlimsaImpl::speedPlay(int32_t speed, IntBlock block) {
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        // 1 is what the block receives when the call is refused.
        int result = 1;
        // The unsigned cast turns negatives into large values, so only 0 to 8 pass. Example: -1 is
        // rejected.
        if (self && self->m_offlinePlay && static_cast<uint32_t>(speed) < 9) {
            result = player(self)->SpeedPlay(static_cast<IOfflinePlayer::SpeedValue>(speed));
        }
        if (block) {
            onMain([block, result] { block(result); });
        }
    });
}

void QVPlimsaImpl::closeVideo(bool close) {
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        if (self && self->m_offlinePlay) {
            player(self)->CloseVideo(close ? 1 : 0);
        }
    });
}

void QVPlimsaImpl::requestPagePngFile() {
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        if (self && self->m_offlinePlay) {
            player(self)->RequestPagePngFile();
        }
    });
}

void QVPlimsaImpl::destroyOfflinePlayer(IntBlock block) {
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        if (auto self = weak.lock()) {
            QVP_LOG("mOfflinePlay:%d", self->m_offlinePlay ? 1 : 0);
            if (self->m_offlinePlay) {
                // std::exchange clears the field before destroying the player, so later queued
                // tasks see no player.
                DestroyOfflinePlayer(
                    static_cast<IOfflinePlayer*>(std::exchange(self->m_offlinePlay, nullptr)));
            }
            if (self->m_psink) {
                std::exchange(self->m_psink, nullptr)->destroy();
            }
        }
        if (block) {
            // The block runs on the heartbeat's queue rather than the main queue, always with 0,
            // even when the bridge is gone.
            block(0);
        }
    });
}

void QVPlimsaImpl::createDownloadService(int64_t siteID, int64_t userID, const std::string& userName,
                                         const std::string& albAddress, const std::string& clientAPIURL,
                                         bool isDocDownloadPng) {
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->m_downService = CreateDownloadService(siteID, userID, userName, albAddress, clientAPIURL,
                                                    isDocDownloadPng ? TRUE : FALSE);
        // This flag mirrors the pointer so downloadStop can check for a service without queueing.
        self->m_hasDownService = self->m_downService != nullptr;
    });
}

void QVPlimsaImpl::destroyDownSinks() {
    // Sinks of earlier downloads are kept until the service goes, because the service may still
    // call them.
    for (auto& sink : m_oldDownSinks) {
        sink->destroy();
    }
    m_oldDownSinks.clear();
    // The owner itself stays until the next download.
    if (m_downSink) {
        m_downSink->destroy();
    }
}

void QVPlimsaImpl::destroyDownloadService() {
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        if (!self || !self->m_downService) {
            return;
        }
        // The pointer is cleared before DestroyDownloadService, so tasks queued later see no
        // service.
        DestroyDownloadService(static_cast<IDownloadService*>(std::exchange(self->m_downService, nullptr)));
        self->m_hasDownService = false;
        // No sink of the service can be called any more.
        self->destroyDownSinks();
    });
}

void QVPlimsaImpl::download(const std::string& url, const std::string& saveFile,
                            const std::string& downloadID, std::weak_ptr<VodDownSinkDelegate> delegate,
                            IntBlock block) {
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        int result = 1;
        if (self && self->m_downService) {
            auto sink = VodDownSink::create();
            sink->setDelegate(delegate);
            if (self->m_downSink) {
                // The previous sink is kept rather than destroyed, since the service may still
                // report to it.
                self->m_oldDownSinks.push_back(std::move(self->m_downSink));
            }
            self->m_downSink = sink;
            // This sink becomes current before the call, so the service's callbacks reach it.
            result = service(self)->Downlod(url.c_str(), saveFile.c_str(), downloadID.c_str(), sink->psink());
        }
        if (block) {
            onMain([block, result] { block(result); });
        }
    });
}

bool QVPlimsaImpl::downloadStop(IntBlock block) {
    // This is checked on the caller's side: true only means a stop was queued, not that it
    // succeeded.
    if (!m_hasDownService) {
        QVP_LOG("downService is NULL");
        return false;
    }
    std::weak_ptr<QVPlimsaImpl> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        if (!self || !self->m_downService) {
            return;
        }
        const int result = service(self)->Stop();
        // destroyDownloadService queues another task behind this one, so the block may get the
        // Stop result before the service is destroyed.
        self->destroyDownloadService();
        if (block) {
            onMain([block, result] { block(result); });
        }
    });
    return true;
}
