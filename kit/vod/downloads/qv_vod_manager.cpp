/*
 * QVVodManager is one process-wide instance that ties together the web lookup, the item cache, the
 * download queue, the downloader and the player. A lookup's answer becomes a result code and a
 * downItem. A download lookup caches, queues and stores the item, and may start a download.
 * m_state is 0 when stopped, 1 when downloading and 2 when paused. The downloader's events come
 * back through a delegate that holds the manager weakly; each event updates the item found by
 * recording id and drives the queue on. The queue and the cache each have a mutex, while m_state
 * and m_downloadingItem are not locked.
 */
#include "kit/vod/downloads/qv_vod_manager.h"

#include <chrono>

#include "kit/common/qv_dictionary.h"
#include "kit/common/qv_param_keys.h"
#include "kit/common/text/qv_secret_redaction.h"
#include "kit/vod/downloads/vod_data_base.h"
#include "kit/vod/downloads/vod_manage.h"
#include "kit/vod/player/vod_player.h"
#include "kit/vod/records/vod_globale_config.h"
#include "kit/vod/records/vod_param.h"
#include "kit/vod/records/vod_recording_id.h"
#include "os/log.h"
#include "os/user_defaults.h"

namespace {

// Wall-clock seconds since the epoch as a double, stored as requestStartTime and requestEndTime.
double managerNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool answerHas(const nlohmann::json& answer, const char* key) {
    return answer.is_object() && answer.contains(key);
}

// out starts absent and stays so unless QVTakeValue fills it from the answer.
QVVodText managerText(const nlohmann::json& answer, const char* key) {
    QVVodText out;
    QVTakeValue(answer, key, out);
    return out;
}

} // namespace

std::shared_ptr<QVVodManager> QVVodManager::sharedInstance() {
    // Function-local static initialization runs setUp exactly once. The constructor is private,
    // hence new.
    static const std::shared_ptr<QVVodManager> shared = [] {
        std::shared_ptr<QVVodManager> manager(new QVVodManager());
        manager->setUp();
        return manager;
    }();
    return shared;
}

void QVVodManager::setUp() {
    m_isAutoRequestMore = false;
    // Every stored item is queued and cached, whatever its state; only items with state 0 are
    // picked later to start.
    for (const std::shared_ptr<downItem>& stored : VodManage::shareManage().getListDownItem()) {
        m_downloadQueue.push_back(stored);
        cacheItem(stored);
    }
}

// Settings.

void QVVodManager::setIsFlv(bool flv) {
    m_isFlv = flv;
    player()->flvEnabled = flv;
}

void QVVodManager::setIsHttps(bool https) {
    m_isHttps = https;
    // httpMode is the inverse of the https switch.
    VodGlobaleConfig::sharedInstance().httpMode = !https;
}

void QVVodManager::setAutoRequestMore(bool more) {
    m_isAutoRequestMore = more;
    VodGlobaleConfig::sharedInstance().vodTimeFlag = more;
}

void QVVodManager::setIsAutoDownload(bool on) {
    m_isAutoDownload = on;
    // Turning auto-download off only stops new starts; the current download goes on. Turning it on
    // starts the first new item when nothing is downloading.
    if (!on) {
        return;
    }
    if (m_downloadingItem) {
        os::log("setIsAutoDownload have downloading exist");
    } else {
        nextDownloading();
    }
}

void QVVodManager::setIsDocDownloadPng(bool png) {
    m_isDocDownloadPng = png;
    downloader()->isDocDownloadPng = png;
}

void QVVodManager::setPixelFormat(int64_t format) {
    m_pixelFormat = format;
    VodGlobaleConfig::sharedInstance().pixelFormat = static_cast<int>(format);
}

const std::shared_ptr<VodPlayer>& QVVodManager::player() {
    if (!m_player) {
        m_player = VodPlayer::init();
    }
    return m_player;
}

const std::shared_ptr<VodDownLoader>& QVVodManager::downloader() {
    if (!m_downloader) {
        m_downloader = VodDownLoader::init();
        // The closures hold the manager weakly, so a downloader that outlives the manager drops
        // its events.
        std::weak_ptr<QVVodManager> weak = weak_from_this();
        auto d = std::make_shared<VodDownLoadDelegate>();
        d->onDLStart = [weak](const std::string& id) {
            if (auto self = weak.lock()) {
                self->onDLStart(id);
            }
        };
        d->onDLPosition = [weak](const std::string& id, float percent) {
            if (auto self = weak.lock()) {
                self->onDLPosition(id, percent);
            }
        };
        d->onDLStop = [weak](const std::string& id) {
            if (auto self = weak.lock()) {
                self->onDLStop(id);
            }
        };
        d->onDLFinish = [weak](const std::string& id) {
            if (auto self = weak.lock()) {
                self->onDLFinish(id);
            }
        };
        d->onDLError = [weak](const std::string& id, int32_t status) {
            if (auto self = weak.lock()) {
                self->onDLError(id, status);
            }
        };
        d->onRecordInfo = [weak](const std::string& id, const std::shared_ptr<QVRecordInfo>& info) {
            if (auto self = weak.lock()) {
                self->onRecordInfo(id, info);
            }
        };
        // The manager also holds the delegate strongly, so it lives as long as the manager
        // whatever kind of reference the downloader's field is.
        m_downloaderDelegate = d;
        m_downloader->delegate = d;
        // Carries over a png setting made before the downloader existed.
        m_downloader->isDocDownloadPng = m_isDocDownloadPng;
    }
    return m_downloader;
}

std::vector<std::shared_ptr<downItem>> QVVodManager::downloadQueue() const {
    // m_queueMutex is locked from const methods through const_cast.
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(m_queueMutex));
    return m_downloadQueue;
}

// Lookups.

std::shared_ptr<downItem> QVVodManager::getCacheById(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    auto it = m_itemcaches.find(id);
    return it == m_itemcaches.end() ? nullptr : it->second;
}

std::shared_ptr<downItem> QVVodManager::getCacheByNumber(const std::string& number) const {
    // Room numbers and recording ids share one map, so a lookup by number is the same lookup.
    return getCacheById(number);
}

std::shared_ptr<downItem> QVVodManager::getCacheByParam(const VodParam& param) const {
    // The id is tried first and the room number second; an empty id goes straight to the number.
    if (!param.vodID.empty()) {
        if (auto found = getCacheById(param.vodID)) {
            return found;
        }
    }
    return getCacheByNumber(param.number);
}

std::shared_ptr<downItem> QVVodManager::getCacheByInfo(const QVConnectInfo& info) const {
    const std::string id = info.webcastID().value_or("");
    if (!id.empty()) {
        if (auto found = getCacheById(id)) {
            return found;
        }
    }
    return getCacheByNumber(info.roomNumber().value_or(""));
}

std::shared_ptr<downItem> QVVodManager::getDownItemFromDownloadQueue(const std::string& id) const {
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(m_queueMutex));
    for (const auto& queued : m_downloadQueue) {
        if (queued->strDownloadID == id) {
            return queued;
        }
    }
    return nullptr;
}

void QVVodManager::cacheItem(const std::shared_ptr<downItem>& item) {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // The item is stored under its non-empty room number and under its recording id; a later item
    // with the same key replaces the earlier one.
    if (item->number && !item->number->empty()) {
        m_itemcaches[*item->number] = item;
    }
    m_itemcaches[item->strDownloadID] = item;
}

void QVVodManager::uncacheItem(const downItem& item) {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    if (item.number && !item.number->empty()) {
        m_itemcaches.erase(*item.number);
    }
    m_itemcaches.erase(item.strDownloadID);
}

void QVVodManager::saveCache(const std::shared_ptr<downItem>& item) {
    if (!item) {
        os::log("item is nil , save cache failed");
        return;
    }
    // An item already queued keeps its entry, and only the room number is copied over. The item
    // passed in is then neither cached nor queued.
    if (auto queued = getDownItemFromDownloadQueue(item->strDownloadID)) {
        os::log("downloadqueue exist item:%s", queued->description().c_str());
        queued->number = item->number;
        return;
    }
    cacheItem(item);
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_downloadQueue.push_back(item);
}

// The web-API lookup.

unsigned long QVVodManager::lookupCode(const nlohmann::json& answer,
                                       const std::optional<os::URLError>& error) {
    // With no error the code is 0, so only the answer decides.
    const long code = error ? error->code : 0;
    // Connection and host failures, or a domain error in the answer, come first as 19. The other
    // listed error codes give 14, a time-out gives 20, and an empty-nickname or number error in
    // the answer gives 21 or 3. Only then does the answer's "result" count, 0 when absent. For
    // example, a time-out with "result": 1 still gives 20.
    if (code == -1006 || code == os::URLErrorCannotConnectToHost || code == os::URLErrorCannotFindHost ||
        answerHas(answer, "QVVodWebaccessDomainError")) {
        return 19;
    }
    if (code == -1009 || code == -1020) {
        return 14;
    }
    if (code == os::URLErrorTimedOut) {
        return 20;
    }
    if (answerHas(answer, "QVVodWebaccessNikeNameEmpty")) {
        return 21;
    }
    if (answerHas(answer, "QVVodWebaccessNumberError")) {
        return 3;
    }
    int64_t result = 0;
    if (answer.is_object()) {
        QVTakeValue(answer, "result", result);
    }
    // A negative result wraps to a large unsigned value; e.g. -1 becomes ULONG_MAX.
    return static_cast<unsigned long>(result);
}

std::string QVVodManager::albAddress(const std::string& connectSvr, const std::string& albPort) {
    size_t pieces = 1;
    for (char c : connectSvr) {
        pieces += c == ':';
    }
    const size_t colon = connectSvr.find(':');
    std::string address;
    if (pieces == 2 && connectSvr.substr(0, colon).find("http") != std::string::npos) {
        address = connectSvr;
    } else if (!albPort.empty()) {
        address = connectSvr + ":" + albPort;
    } else {
        address = connectSvr;
    }
    // rfind from position 0 is a starts-with test; "https" passes it as well.
    if (address.rfind("http", 0) != 0) {
        address = "http://" + address;
    }
    return address;
}

std::shared_ptr<downItem> QVVodManager::itemFromAnswer(const nlohmann::json& answer,
                                                       const QVConnectInfo& info) {
    auto item = std::make_shared<downItem>();
    if (answerHas(answer, "vodId")) {
        QVTakeValue(answer, "vodId", item->strDownloadID);
    }
    if (answerHas(answer, "vodUserReportUrl")) {
        item->vodUserReportUrl = managerText(answer, "vodUserReportUrl");
    }
    item->mDomain = info.domain().value_or("");
    item->number = info.roomNumber();
    QVTakeValue(answer, "userId", item->llUserID);
    item->tid = managerText(answer, "tid").value_or("");
    QVTakeValue(answer, "siteId", item->llSiteID);
    item->name = managerText(answer, "vodSubject");
    item->userData = info.userData;
    item->albport = managerText(answer, "albPort");
    item->strAlbAddress =
        albAddress(managerText(answer, "connectSvr").value_or(""), item->albport.value_or(""));
    QVTakeValue(answer, "loop", item->loopFlag);
    // The answer's sc takes precedence over the connect info's service type.
    if (answerHas(answer, "sc")) {
        QVTakeValue(answer, "sc", item->sc);
    } else {
        item->sc = info.serviceType;
    }
    item->strURL = managerText(answer, "xmlUrl");
    item->vodDescription = managerText(answer, "description");
    item->speakerInfo = managerText(answer, "speakerInfo");
    item->scheduleInfo = managerText(answer, "scheduleInfo");
    item->strUserName = info.nickName;
    return item;
}

void QVVodManager::writeLoginDefaults(const QVConnectInfo& info, const downItem& item) {
    os::UserDefaults& defaults = os::UserDefaults::standard();
    defaults.setString(info.nickName, QVParamUsername);
    // Only present names and non-zero ids are written, so earlier stored values are otherwise
    // kept.
    if (info.webcastID()) {
        defaults.setString(*info.webcastID(), QVParamWebcastID);
    }
    if (item.name) {
        defaults.setString(*item.name, QVParamSubject);
    }
    if (item.llUserID != 0) {
        defaults.setString(std::to_string(item.llUserID), QVParamUserID);
    }
    if (item.llSiteID != 0) {
        defaults.setString(std::to_string(item.llSiteID), QVParamSiteID);
    }
}

void QVVodManager::request(const std::shared_ptr<QVConnectInfo>& info, bool download, Completion completion) {
    // A null info is looked up as an empty QVConnectInfo.
    const std::shared_ptr<QVConnectInfo> record = info ? info : std::make_shared<QVConnectInfo>();
    if (download) {
        // A cached item answers a download lookup at once with code 1, and no web request is made.
        if (auto cached = getCacheByInfo(*record)) {
            os::log("get downItem vodId (%s) number (%s) from caches", cached->strDownloadID.c_str(),
                    cached->number.value_or("(null)").c_str());
            if (completion) {
                completion(cached, 1);
            }
            return;
        }
    }
    // One QVWebAccess is created lazily and reused for every later lookup.
    if (!m_webaccess) {
        m_webaccess = QVWebAccess::create();
    }
    const double start = managerNow();
    m_webaccess->setHttpsAPI(m_isHttps);
    std::weak_ptr<QVVodManager> weak = weak_from_this();
    m_webaccess->accessWithParam(
        record, download,
        [weak, record, download, start, completion](const nlohmann::json& answer,
                                                    const std::optional<os::URLError>& error) {
            auto self = weak.lock();
            // If the manager is gone, the completion is never called.
            if (!self) {
                return;
            }
            os::log("resultDic%s", QVRedactJsonSecrets(answer).dump().c_str());
            const double end = managerNow();
            const unsigned long code = lookupCode(answer, error);
            os::log("error.code :%ld", error ? error->code : 0L);
            // 1 is the only success code; every other code completes with a null item.
            if (code != 1) {
                if (completion) {
                    completion(nullptr, code);
                }
                return;
            }
            auto item = itemFromAnswer(answer, *record);
            item->requestStartTime = start;
            item->requestEndTime = end;
            writeLoginDefaults(*record, *item);
            if (download) {
                if (!qvVodIsSafeRecordingID(item->strDownloadID)) {
                    // Never queued: its folder would be the whole download root.
                    os::log("[QVVodManager] lookup answer without a usable recording id: not queued");
                } else {
                    self->saveCache(item);
                    VodDataBase::shareMyDdataBase().insertVodItem(*item);
                    // Starts only when nothing is downloading, and nextDownloading starts only
                    // when auto-download is on.
                    if (!self->m_downloadingItem) {
                        self->nextDownloading();
                    } else {
                        os::log("request have downloading exist");
                    }
                }
            }
            // The completion waits for the record XML fetch, whose outcome is ignored: the item is
            // passed with code 1 either way.
            if (self->m_isAutoRequestMore) {
                item->requestMoreInfo(
                    [item, completion](bool, const QVVodText&, const QVVodText&, const QVVodText&) {
                        if (completion) {
                            completion(item, 1);
                        }
                    });
                return;
            }
            if (completion) {
                completion(item, 1);
            }
        });
}

void QVVodManager::requestParam(const std::shared_ptr<VodParam>& param, bool enqueue, Completion completion) {
    const auto info = param ? param->getConnectInfo() : std::make_shared<QVConnectInfo>();
    // Counts as a download when the param's downFlag is non-zero or enqueue is set.
    const bool download = (param && param->downFlag != 0) || enqueue;
    request(info, download, [completion](const std::shared_ptr<downItem>& item, unsigned long code) {
        if (completion) {
            completion(item, code);
        }
    });
}

// Playback.

void QVVodManager::play(const std::shared_ptr<downItem>& item, bool online) {
    os::log("strDownloadID : %s,isOnline : %d", item ? item->strDownloadID.c_str() : "(null)", online);
    m_item = item;
    // The player is created here if needed, and the item is set on it before either play call.
    player()->playItem = item;
    if (online) {
        player()->OnlinePlay(true, false);
    } else {
        player()->OfflinePlay(true);
    }
}

void QVVodManager::cleanPlayer() {
    if (m_player) {
        m_player->stop();
    }
    // Resetting makes the next player() build a fresh player.
    m_player.reset();
}

// The queue.

bool QVVodManager::insertQueue(const std::shared_ptr<downItem>& item, long index) {
    if (!item) {
        return false;
    }
    os::log("downItem : %s,index : %ld", item->description().c_str(), index);
    if (!qvVodIsSafeRecordingID(item->strDownloadID)) {
        os::log("[QVVodManager] insertQueue refused: not a recording id");
        return false;
    }
    // The store insert comes first, so if it fails the queue and cache are left unchanged.
    if (!VodDataBase::shareMyDdataBase().insertVodItem(*item)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // Appends for -1, any other negative index, or an index past the end. With three items,
        // index 3 appends and index 1 inserts before the second item.
        if (index == -1 || index < 0 || static_cast<size_t>(index) >= m_downloadQueue.size()) {
            m_downloadQueue.push_back(item);
        } else {
            m_downloadQueue.insert(m_downloadQueue.begin() + index, item);
        }
    }
    cacheItem(item);
    return true;
}

bool QVVodManager::startQueue() {
    if (m_state == 1) {
        os::log("queue is downloading");
        return false;
    }
    if (m_state == 2) {
        os::log("pause to start");
        // Paused without a current item, it returns true and the state stays 2.
        if (m_downloadingItem) {
            m_state = 1;
            m_downloadingItem->state = 1;
            downloader()->download(m_downloadingItem, true);
        }
        return true;
    }
    os::log("stop to start, next!");
    // From stopped, it takes the first new item whether or not auto-download is on.
    startNextDownloading();
    return true;
}

void QVVodManager::stopQueue(std::function<void(long)> block) {
    os::log("stopQueue");
    // The block is kept even when nothing is stopped, and runs with 1 on the next onDLStop.
    m_sblock = std::move(block);
    if (m_state != 0) {
        m_state = 0;
        m_pausing = false;
        if (m_downloadingItem) {
            downloader()->stop(m_downloadingItem->strDownloadID);
        }
        // The current item is cleared now; with m_state at 0, the coming onDLStop does not move
        // the queue on.
        m_downloadingItem.reset();
    } else {
        os::log("[QVVodManager] stop : no downloading item");
    }
}

void QVVodManager::pauseQueue(std::function<void()> block) {
    os::log("pauseQueue");
    m_pblock = std::move(block);
    if (m_state == 1) {
        m_state = 2;
        if (m_downloadingItem && downloader()->stop(m_downloadingItem->strDownloadID)) {
            // m_pausing is set only when the downloader accepted the stop; onDLStop uses it to
            // keep the item for startQueue.
            m_pausing = true;
        }
    } else {
        os::log("[QVVodManager] pause : no downloading item");
    }
}

void QVVodManager::cleanQueue() {
    os::log("cleanQueue");
    if (m_state == 1) {
        stopQueue(nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_downloadQueue.clear();
    }
    // The next downloader() call builds a new downloader with a new delegate.
    m_downloader.reset();
}

void QVVodManager::startDownload(const std::string& recordingID) {
    if (recordingID.empty()) {
        os::log("startDownload is empty");
        return;
    }
    auto found = getCacheById(recordingID);
    if (!found) {
        os::log("startDownload downloadId:%s itemcaches no data", recordingID.c_str());
        return;
    }
    if (m_downloadingItem) {
        // Only one download runs at a time; a second start reports error code 2 for the item that
        // was asked for.
        downloadCallbackError(2, found);
        os::log("startDownload downloadId:%s have exist!", recordingID.c_str());
        return;
    }
    if (!qvVodIsSafeRecordingID(found->strDownloadID)) {
        os::log("[QVVodManager] startDownload refused: not a recording id");
        return;
    }
    // The item is marked and taken as current before download() is called, so events during the
    // call find it.
    found->state = 1;
    m_downloadingItem = found;
    m_state = 1;
    downloader()->download(found, true);
    if (auto d = appDelegate(); d && d->downloadBegin) {
        d->downloadBegin(*this, found);
    }
}

void QVVodManager::stopDownload(const std::string& recordingID) {
    os::log("stopItem downloadId:%s", recordingID.c_str());
    auto found = getCacheById(recordingID);
    if (!found) {
        os::log("[QVVodManager] stopItem  %s : is not in queue", recordingID.c_str());
        return;
    }
    // Only the current download is stopped; a merely queued item is left as it is.
    if (m_downloadingItem && found->strDownloadID == m_downloadingItem->strDownloadID) {
        downloader()->stop(recordingID);
    }
}

bool QVVodManager::removeOnDisk(const std::string& recordingID, bool onDatabase) {
    os::log("removeOnDisk : %s ,ondatabase : %d", recordingID.c_str(), onDatabase);
    if (m_downloadingItem && m_downloadingItem->strDownloadID == recordingID &&
        downloader()->isDownloading() && downloader()->stop(recordingID)) {
        // The core would write on into the removed folder: remove after the stop.
        m_pendingRemovals[recordingID] = onDatabase;
        return true;
    }
    return removeNow(recordingID, onDatabase);
}

bool QVVodManager::removeNow(const std::string& recordingID, bool onDatabase) {
    if (auto queued = getDownItemFromDownloadQueue(recordingID)) {
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            // Removes by pointer equality, so only this exact item leaves the queue.
            std::erase(m_downloadQueue, queued);
        }
        uncacheItem(*queued);
    }
    if (m_downloadingItem && m_downloadingItem->strDownloadID == recordingID) {
        m_downloadingItem.reset();
    }
    // The queue, the cache and the current item are cleared first; then the downloader removes the
    // files, and the row too when onDatabase is set.
    return downloader()->remove(recordingID, onDatabase);
}

std::shared_ptr<downItem> QVVodManager::firstNewItem() const {
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(m_queueMutex));
    for (const auto& queued : m_downloadQueue) {
        if (queued->state == 0) {
            return queued;
        }
    }
    return nullptr;
}

std::shared_ptr<downItem> QVVodManager::nextDownloadItem() const {
    // With auto-download off, nothing is picked.
    return m_isAutoDownload ? firstNewItem() : nullptr;
}

void QVVodManager::nextDownloading() {
    if (auto next = nextDownloadItem()) {
        startDownload(next->strDownloadID);
        return;
    }
    os::log("nextDownloading nextItem is nil !! downloadQueue length = %zu", downloadQueue().size());
    // The state returns to stopped only if no download is running.
    if (!m_downloadingItem) {
        m_state = 0;
    }
}

void QVVodManager::startNextDownloading() {
    if (auto next = firstNewItem()) {
        startDownload(next->strDownloadID);
        return;
    }
    os::log("startNextDownloading nextItem is nil !! downloadQueue length = %zu", downloadQueue().size());
    if (!m_downloadingItem) {
        m_state = 0;
    }
}

// The downloader's events.

void QVVodManager::onDLPosition(const std::string& id, float percent) {
    os::log("onDLPosition:%s percent:%%%0.2f", id.c_str(), percent);
    auto found = getCacheById(id);
    if (found) {
        // The downloader reports 0 to 100, and the item keeps a fraction; e.g. 45.6 becomes 0.456
        // and its text "45".
        found->setPercent(percent / 100);
    }
    // The app delegate is told even when the id is not cached, in which case it receives a null
    // item.
    if (auto d = appDelegate(); d && d->downloadProgress) {
        d->downloadProgress(*this, found, percent);
    }
}

void QVVodManager::onDLStart(const std::string& id) {
    os::log("onDLStart %s", id.c_str());
    auto found = getCacheById(id);
    if (!found) {
        return;
    }
    found->state = 1;
    if (auto d = appDelegate(); d && d->downloadBegin) {
        d->downloadBegin(*this, found);
    }
}

void QVVodManager::onDLStop(const std::string& id) {
    os::log("onDLStop %s", id.c_str());
    if (m_sblock) {
        // The block is moved out and cleared before it runs, so it runs once and may set a new
        // one.
        auto block = std::move(m_sblock);
        m_sblock = nullptr;
        block(1);
    }
    auto found = getCacheById(id);
    if (found) {
        found->state = 2;
    }
    // Counts as paused only if pauseQueue's stop was accepted and the state is still 2; any other
    // stop drops the current item.
    const bool paused = m_pausing && m_state == 2;
    m_pausing = false;
    if (paused) {
        // The paused item stays in the queue's hands for startQueue.
        if (m_pblock) {
            m_pblock();
        }
    } else {
        m_downloadingItem.reset();
    }
    // A removal that removeOnDisk deferred runs here, after the core has stopped writing.
    if (auto pending = m_pendingRemovals.find(id); pending != m_pendingRemovals.end()) {
        const bool onDatabase = pending->second;
        m_pendingRemovals.erase(pending);
        removeNow(id, onDatabase);
    }
    // A stop from stopDownload leaves m_state at 1, so the queue goes on with the next new item; a
    // stop or pause of the queue does not.
    if (m_state == 1) {
        nextDownloading();
    }
    if (found) {
        if (auto d = appDelegate(); d && d->downloadStop) {
            d->downloadStop(*this, found);
        }
    }
}

void QVVodManager::onDLFinish(const std::string& id) {
    os::log("onDLFinish %s, autoDownload Next : %s", id.c_str(), m_isAutoDownload ? "YES" : "NO");
    auto found = getCacheById(id);
    if (found) {
        found->state = 3;
        if (auto d = appDelegate(); d && d->downloadFinished) {
            d->downloadFinished(*this, found);
        }
    }
    if (m_downloadingItem && m_downloadingItem->strDownloadID == id) {
        m_downloadingItem.reset();
    }
    // Moves on even when the finished id was not the current item.
    nextDownloading();
}

void QVVodManager::onDLError(const std::string& id, int32_t status) {
    os::log("onDLError:Status: %s", id.c_str());
    auto found = getCacheById(id);
    if (m_downloadingItem) {
        m_downloadingItem->state = 4;
    }
    if (found) {
        found->state = 4;
    }
    m_downloadingItem.reset();
    // A non-zero status stops the queue and reports code 1. A zero status goes on with the next
    // item and then reports code 0.
    if (status != 0) {
        os::log("下载错误:磁盘空间不足");
        m_state = 0;
        downloadCallbackError(1, found);
        return;
    }
    os::log("下载错误:网络错误,继续下载队列中其他点播");
    nextDownloading();
    downloadCallbackError(0, found);
}

void QVVodManager::onRecordInfo(const std::string& id, const std::shared_ptr<QVRecordInfo>& info) {
    if (auto d = appDelegate(); d && d->onRecordInfo) {
        d->onRecordInfo(*this, id, info);
    }
}

// The codes come from this file: 0 and 1 from onDLError, and 2 when a start is refused while busy.
void QVVodManager::downloadCallbackError(long code, const std::shared_ptr<downItem>& item) {
    if (auto d = appDelegate(); d && d->downloadError) {
        d->downloadError(*this, item, code);
    }
}
