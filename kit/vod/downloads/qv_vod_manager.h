// QVVodManager: the application's entry to recorded sessions outside the
// player object. It looks a recording up on the site web API and builds a
// downItem from the answer, keeps every known item in one lookup (by
// recording id and by room number) and in an ordered download queue, drives
// one download at a time through its own VodDownLoader, keeps the record
// store in step, reports download progress to its delegate and hands items
// to a VodPlayer for online or offline play.
//
// Queue state: 0 stopped, 1 running, 2 paused. Any start enters 1 (startQueue
// from 0, startDownload); the walk finding nothing returns to 0; a stop
// reported in state 1 moves on to the next new item (auto-download on),
// while the stop that stopQueue or pauseQueue asked for starts nothing. The
// stop a pause caused runs the pause block and keeps its item as
// downloadingItem so that startQueue resumes it. Removing the item being
// downloaded stops it first and removes it after the stop.
//
// One instance per process (sharedInstance); every operation and callback
// runs on the main thread. The queue array is also guarded by a mutex, the
// item lookup is a mutex-guarded map.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/common/records/qv_web_access.h"
#include "kit/vod/bridge/vod_av_doc_sink.h"
#include "kit/vod/downloads/down_item.h"
#include "kit/vod/downloads/vod_down_loader.h"

class QVVodManager;
class VodParam;
class VodPlayer;

// Every member optional; main thread; the manager comes first.
struct QVVodManagerDelegate {
    std::function<void(QVVodManager&, const std::shared_ptr<downItem>&)> downloadBegin;
    std::function<void(QVVodManager&, const std::shared_ptr<downItem>&, float percent)> downloadProgress;
    std::function<void(QVVodManager&, const std::shared_ptr<downItem>&)> downloadStop;
    std::function<void(QVVodManager&, const std::shared_ptr<downItem>&)> downloadFinished;
    // 1 write failure, 0 other failure, 2 another download runs.
    std::function<void(QVVodManager&, const std::shared_ptr<downItem>&, long code)> downloadError;
    std::function<void(QVVodManager&, const std::string& recordingID, const std::shared_ptr<QVRecordInfo>&)>
        onRecordInfo;
};

class QVVodManager : public std::enable_shared_from_this<QVVodManager> {
public:
    using Completion = std::function<void(const std::shared_ptr<downItem>& item, unsigned long code)>;

    // Made on first call: the queue is filled with every stored row.
    static std::shared_ptr<QVVodManager> sharedInstance();
    QVVodManager(const QVVodManager&) = delete;
    QVVodManager& operator=(const QVVodManager&) = delete;

    // Settings.
    bool isFlv() const { return m_isFlv; }
    void setIsFlv(bool flv);
    bool isHttps() const { return m_isHttps; }
    void setIsHttps(bool https);
    bool isAutoRequestMore() const { return m_isAutoRequestMore; }
    void setAutoRequestMore(bool more);
    void setIsAutoRequestMore(bool more) { m_isAutoRequestMore = more; }
    bool isAutoDownload() const { return m_isAutoDownload; }
    void setIsAutoDownload(bool on);
    bool isDocDownloadPng() const { return m_isDocDownloadPng; }
    void setIsDocDownloadPng(bool png);
    int64_t pixelFormat() const { return m_pixelFormat; }
    void setPixelFormat(int64_t format);
    bool isqueue = false;
    uint64_t state() const { return m_state; }
    void setState(uint64_t state) { m_state = state; }
    std::weak_ptr<QVVodManagerDelegate> delegate;

    const std::shared_ptr<VodPlayer>& player();
    const std::shared_ptr<VodDownLoader>& downloader();
    const std::shared_ptr<downItem>& downloadingItem() const { return m_downloadingItem; }
    std::vector<std::shared_ptr<downItem>> downloadQueue() const;
    const std::shared_ptr<downItem>& item() const { return m_item; }

    // Lookups.
    std::shared_ptr<downItem> getCacheById(const std::string& id) const;
    std::shared_ptr<downItem> getCacheByNumber(const std::string& number) const;
    std::shared_ptr<downItem> getCacheByParam(const VodParam& param) const;
    std::shared_ptr<downItem> getCacheByInfo(const QVConnectInfo& info) const;
    std::shared_ptr<downItem> getDownItemFromDownloadQueue(const std::string& id) const;
    void saveCache(const std::shared_ptr<downItem>& item);

    // The web-API lookup; the completion runs once on the main thread.
    void request(const std::shared_ptr<QVConnectInfo>& info, bool download, Completion completion);
    void requestParam(const std::shared_ptr<VodParam>& param, bool enqueue, Completion completion);

    // Playback.
    void play(const std::shared_ptr<downItem>& item, bool online);
    void cleanPlayer();

    // The download queue.
    bool insertQueue(const std::shared_ptr<downItem>& item, long index);
    bool startQueue();
    void stopQueue(std::function<void(long)> block);
    void pauseQueue(std::function<void()> block);
    void downloadNext() { nextDownloading(); }
    void cleanQueue();
    void startDownload(const std::string& recordingID);
    void stopDownload(const std::string& recordingID);
    bool removeOnDisk(const std::string& recordingID) { return removeOnDisk(recordingID, true); }
    // YES when removed, or, for the item being downloaded, when its stop was
    // asked for: the removal follows its onDLStop.
    bool removeOnDisk(const std::string& recordingID, bool onDatabase);
    void nextDownloading();
    void startNextDownloading();
    std::shared_ptr<downItem> nextDownloadItem() const;

    // The downloader's events.
    void onDLStart(const std::string& id);
    void onDLPosition(const std::string& id, float percent);
    void onDLStop(const std::string& id);
    void onDLFinish(const std::string& id);
    void onDLError(const std::string& id, int32_t status);
    void onRecordInfo(const std::string& id, const std::shared_ptr<QVRecordInfo>& info);
    void downloadCallbackError(long code, const std::shared_ptr<downItem>& item);

    // The lookup's result code for an answer and a transport error.
    static unsigned long lookupCode(const nlohmann::json& answer, const std::optional<os::URLError>& error);
    // The load-balancer address for "connectSvr" and "albPort".
    static std::string albAddress(const std::string& connectSvr, const std::string& albPort);
    // A downItem from a successful answer and the join record.
    static std::shared_ptr<downItem> itemFromAnswer(const nlohmann::json& answer, const QVConnectInfo& info);
    // The user defaults of the last login.
    static void writeLoginDefaults(const QVConnectInfo& info, const downItem& item);

private:
    QVVodManager() = default;
    void setUp();
    std::shared_ptr<QVVodManagerDelegate> appDelegate() const { return delegate.lock(); }
    void cacheItem(const std::shared_ptr<downItem>& item);
    void uncacheItem(const downItem& item);
    bool removeNow(const std::string& recordingID, bool onDatabase);
    std::shared_ptr<downItem> firstNewItem() const;

    std::mutex m_queueMutex; // guards m_downloadQueue
    bool m_isFlv = false;
    bool m_isHttps = false;
    bool m_isAutoRequestMore = false;
    bool m_isAutoDownload = false;
    bool m_isDocDownloadPng = false;
    std::shared_ptr<VodPlayer> m_player;
    int64_t m_pixelFormat = 0;
    uint64_t m_state = 0;
    std::shared_ptr<VodDownLoader> m_downloader;
    std::shared_ptr<VodDownLoadDelegate> m_downloaderDelegate;
    std::shared_ptr<downItem> m_downloadingItem;
    std::vector<std::shared_ptr<downItem>> m_downloadQueue; // guarded by m_queueMutex
    std::shared_ptr<downItem> m_item;
    std::function<void(long)> m_sblock;
    std::function<void()> m_pblock;
    bool m_pausing = false; // a stop asked by pauseQueue is outstanding
    std::shared_ptr<QVWebAccess> m_webaccess;
    mutable std::mutex m_cacheMutex;
    std::map<std::string, std::shared_ptr<downItem>> m_itemcaches; // guarded by m_cacheMutex
    // Removals waiting for the stop of their download: id -> onDatabase.
    std::map<std::string, bool> m_pendingRemovals;
};
