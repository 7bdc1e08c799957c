/*
 * Drives one recording's download through the shared bridge and keeps its row in the record store
 * in step with what the download service reports. Adds go through the manager's request, and the
 * result is posted to the delegate's onAddItemResult on the main queue. download(item) sets the
 * environment, marks the row 1, recreates the bridge's download service and starts it with a sink
 * whose callbacks forward to onStatus, OnProcess and OnRecordInfo. Those handlers map service
 * statuses to row states (1 started, 3 finished, 2 stopped, 4 failed) and to delegate calls. Every
 * callback and posted block holds the object weakly, so none of them keeps it alive.
 */
#include "kit/vod/downloads/vod_down_loader.h"

#include <chrono>
#include <filesystem>

#include "kit/common/qv_dispatch_queue.h"
#include "kit/vod/bridge/qv_plimsa_impl.h"
#include "kit/vod/bridge/vod_evn_manage.h"
#include "kit/vod/downloads/qv_vod_manager.h"
#include "kit/vod/downloads/vod_data_base.h"
#include "kit/vod/records/vod_globale_config.h"
#include "kit/vod/records/vod_param.h"
#include "kit/vod/records/vod_recording_id.h"
#include "os/application.h"
#include "os/dispatch_queue.h"
#include "os/log.h"
#include "os/notification_center.h"
#include "os/paths.h"
#include "os/user_defaults.h"

namespace {

// Every read and write here goes to this one record store instance.
VodDataBase& downloadStore() {
    return VodDataBase::shareMyDdataBase();
}

// Wall-clock seconds since the epoch as a double, used to stamp the start and end of a request on
// an item.
double downloaderNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

std::shared_ptr<VodDownLoader> VodDownLoader::shareDownLoader() {
    // A function-local static, so init runs once on the first call and the same instance is
    // returned afterwards; it has no delegate unless one is assigned to the field.
    static const std::shared_ptr<VodDownLoader> shared = init();
    return shared;
}

std::shared_ptr<VodDownLoader> VodDownLoader::init() {
    // The constructor is private, so make_shared cannot reach it and new is wrapped instead; setUp
    // must run after a shared_ptr owns the object, because weak_from_this is empty before that.
    std::shared_ptr<VodDownLoader> loader(new VodDownLoader());
    loader->setUp();
    return loader;
}

std::shared_ptr<VodDownLoader> VodDownLoader::initWithDelegate(std::weak_ptr<VodDownLoadDelegate> delegate) {
    auto loader = init();
    // The delegate is held weakly, and appDelegate locks it for each call, so events that arrive
    // after the delegate is gone are dropped.
    loader->delegate = std::move(delegate);
    return loader;
}

void VodDownLoader::setUp() {
    std::weak_ptr<VodDownLoader> weak = weak_from_this();
    // The observer is registered under this pointer, and the destructor removes it by the same
    // pointer; the block locks the weak pointer, so a termination after release does nothing.
    os::NotificationCenter::defaultCenter().addObserver(
        this, std::string(os::UIApplicationWillTerminateNotification), nullptr,
        [weak](const os::Notification&) {
            if (auto self = weak.lock()) {
                self->applicationWillTerminate();
            }
        });
    // The sink is created once and passed to every bridge download; its three callbacks forward
    // the service's events to the member handlers below.
    m_sinkDelegate = std::make_shared<VodDownSinkDelegate>();
    m_sinkDelegate->onStatus = [weak](const std::string& id, int32_t status) {
        if (auto self = weak.lock()) {
            self->onStatus(id, status);
        }
    };
    m_sinkDelegate->OnProcess = [weak](const std::string& id, uint8_t percent) {
        if (auto self = weak.lock()) {
            self->OnProcess(id, percent);
        }
    };
    m_sinkDelegate->OnRecordInfo = [weak](const std::string& id, const std::shared_ptr<QVRecordInfo>& info) {
        if (auto self = weak.lock()) {
            self->OnRecordInfo(id, info);
        }
    };
}

VodDownLoader::~VodDownLoader() {
    os::NotificationCenter::defaultCenter().removeObserver(this);
}

void VodDownLoader::setHttpAPIEnabled(bool enabled) {
    m_httpAPIEnabled = enabled;
    // The same flag goes into the global config and, inverted, into the manager: enabled true
    // means isHttps false.
    VodGlobaleConfig::sharedInstance().httpMode = enabled;
    QVVodManager::sharedInstance()->setIsHttps(!enabled);
}

void VodDownLoader::setVodTimeFlag(bool flag) {
    m_vodTimeFlag = flag;
    VodGlobaleConfig::sharedInstance().vodTimeFlag = flag;
    QVVodManager::sharedInstance()->setIsAutoRequestMore(flag);
}

void VodDownLoader::download(const std::shared_ptr<QVConnectInfo>& info, bool chat,
                             AddCompletion completion) {
    std::weak_ptr<VodDownLoader> weak = weak_from_this();
    // The lookup is requested with download true; only code 1 with a non-null item starts a
    // download, while the caller's completion receives every outcome, including failures, after
    // that start.
    QVVodManager::sharedInstance()->request(
        info, true, [weak, chat, completion](const std::shared_ptr<downItem>& item, unsigned long code) {
            if (auto self = weak.lock(); self && code == 1 && item) {
                self->download(item, chat);
            }
            if (completion) {
                completion(item, code);
            }
        });
}

bool VodDownLoader::download(const std::shared_ptr<downItem>& item, bool chat) {
    if (!item) {
        return false;
    }
    const std::string id = item->strDownloadID;
    // The id is checked before any folder or store use, because it becomes the folder name under
    // the downloads root.
    if (!qvVodIsSafeRecordingID(id)) {
        os::log("[VodDownLoader] refused to download a recording without a usable id");
        return false;
    }
    // A row already at state 3 is not downloaded again: the delegate gets onDLFinish at once,
    // without the delay used in onStatus, and the call still returns true.
    if (auto row = downloadStore().searchVodItem(id); row && row->state == 3) {
        os::log("DownloadId:%s have finished,so exit download", id.c_str());
        if (auto d = appDelegate(); d && d->onDLFinish) {
            d->onDLFinish(id);
        }
        return true;
    }
    // Creates the folder when it is missing; record.xml inside it is the bridge's target.
    const std::string folder = vodDownloadPath(id);
    os::log("start download : %s", item->description().c_str());
    VodEvnManage::shareManage().setVodEvn(*item, true);
    // The row is set to 1 before the bridge is called; if the core refuses, the completion moves
    // the row to 4 through failed.
    downloadStore().updataVodState(id, 1);
    auto bridge = QVPlimsaImpl::shareManage();
    // Any earlier service is torn down first, so the new one is created with this item's site,
    // user and address instead of reusing a previous set-up.
    bridge->destroyDownloadService();
    // The core speaks TLS and verifies it: the chat history stays on https.
    const std::string chatURL =
        chat ? "https://" + item->mDomain + "/clientapi/apichannel?sc=" + std::to_string(item->sc)
             : std::string();
    bridge->createDownloadService(item->llSiteID, item->llUserID, item->strUserName, item->strAlbAddress,
                                  chatURL, isDocDownloadPng);
    std::weak_ptr<VodDownLoader> weak = weak_from_this();
    bridge->download(
        item->strURL.value_or(""), folder + "/record.xml", id, m_sinkDelegate, [weak, id](int32_t result) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // A non-zero result means the core did not start: onAddItemResult gets 13 with a null
            // item, then failed writes state 4 and reports onDLError with 0.
            if (result != 0) {
                // Nothing runs: report it as now, then end it as a
                // failure so that a queue moves on.
                os::log("[VodDownLoader] the core refused the download of %s: %d", id.c_str(), result);
                self->receviceMsg(13, nullptr);
                self->failed(id, 0);
                return;
            }
            // Only a zero result marks the object as downloading, and applicationWillTerminate
            // relies on this flag.
            self->m_isDownloading = true;
        });
    downloadStore().updataVodState(id, 1);
    // The id is set synchronously, before the bridge's completion, so it is current even while the
    // start is still pending.
    m_currentDownloadId = id;
    return true;
}

void VodDownLoader::start(const std::optional<std::string>& recordingID, bool chat) {
    // A missing id, or a recording with no row, does nothing and reports nothing to the delegate.
    if (!recordingID) {
        return;
    }
    auto row = downloadStore().searchVodItem(*recordingID);
    if (!row) {
        return;
    }
    if (row->state == 3) {
        os::log("DownloadId:%s have finished,so exit download", recordingID->c_str());
        if (auto d = appDelegate(); d && d->onDLFinish) {
            d->onDLFinish(*recordingID);
        }
        return;
    }
    // The stored row supplies the domain, site, user and URL for the download.
    download(row, chat);
}

bool VodDownLoader::stop(const std::string& recordingID) {
    os::log("downloader stop1");
    std::weak_ptr<VodDownLoader> weak = weak_from_this();
    // downloadStop returns whether a stop was queued; the completion ignores its code, clears
    // m_isDownloading and reports onDLStop.
    const bool stopping = QVPlimsaImpl::shareManage()->downloadStop([weak, recordingID](int32_t) {
        if (auto self = weak.lock()) {
            self->m_isDownloading = false;
            if (auto d = self->appDelegate(); d && d->onDLStop) {
                d->onDLStop(recordingID);
            }
        }
    });
    // Only a queued stop records the id and writes state 2; otherwise the row is left as it is.
    if (stopping) {
        m_currentDownloadId = recordingID;
        os::log("downloader stop2");
        downloadStore().updataVodState(recordingID, 2);
    }
    return stopping;
}

bool VodDownLoader::remove(const std::string& recordingID, bool onDatabase) {
    // An empty folder means the id was rejected, and nothing on disk or in the store is touched.
    const std::string folder = qvVodDownloadFolder(recordingID);
    if (folder.empty()) {
        os::log("[VodDownLoader] remove refused: not a recording id");
        return false;
    }
    std::error_code ec;
    // removed is true only when the folder existed, remove_all deleted at least one entry and no
    // error was set; a folder that is already gone counts as false.
    const bool removed =
        std::filesystem::exists(folder, ec) && std::filesystem::remove_all(folder, ec) > 0 && !ec;
    // With onDatabase set, the result needs both the folder and the row deleted; without it, the
    // row is kept but reset to state 0 and size "0", and only the folder's removal decides the
    // result.
    if (onDatabase) {
        const bool deleted = downloadStore().deleteVod(recordingID);
        os::log("delete 文件删除:%d,sql删除%d", removed, deleted);
        return removed && deleted;
    }
    const bool reset = downloadStore().updataVodState(recordingID, 0) &&
                       downloadStore().updataVodDownLoadSize(recordingID, "0");
    os::log("delete 文件删除:%d, resetState : %d", removed, reset);
    return removed;
}

bool VodDownLoader::deleteItem(const std::string& recordingID) {
    // Hands the whole removal to the manager; no store or folder work is done here.
    return QVVodManager::sharedInstance()->removeOnDisk(recordingID);
}

void VodDownLoader::addItem(const std::string& domain, const std::string& number,
                            const std::string& loginName, const std::string& nickName,
                            const std::string& vodPassword, const std::string& loginPassword,
                            int32_t downFlag, const std::string& serType, bool /*isBox*/, bool oldVersion,
                            const std::string& kToken, int64_t customUserID) {
    // Copies the arguments into a VodParam, which builds the connect info passed to the lookup.
    VodParam param;
    param.domain = domain;
    param.number = number;
    param.loginName = loginName;
    param.nickName = nickName;
    param.vodPassword = vodPassword;
    param.loginPassword = loginPassword;
    param.serviceType = serType;
    param.oldVersion = oldVersion;
    param.thirdToken = kToken;
    param.customUserID = customUserID;
    addWithInfo(param.getConnectInfo(), downFlag);
}

void VodDownLoader::addItem(const std::string& domain, const std::string& number,
                            const std::string& loginName, const std::string& vodPassword,
                            const std::string& loginPassword, const std::string& vodid, int32_t downFlag,
                            const std::string& serType, bool oldVersion, const std::string& kToken,
                            int64_t customUserID) {
    VodParam param;
    param.domain = domain;
    param.number = number;
    param.loginName = loginName;
    // This form has no nick name argument, so the login name is used as the nick name.
    param.nickName = loginName;
    param.vodPassword = vodPassword;
    param.loginPassword = loginPassword;
    param.vodID = vodid;
    param.serviceType = serType;
    param.oldVersion = oldVersion;
    param.thirdToken = kToken;
    param.customUserID = customUserID;
    addWithInfo(param.getConnectInfo(), downFlag);
}

void VodDownLoader::addItem(const std::string& domain, const std::string& number,
                            const std::string& loginName, const std::string& vodPassword,
                            const std::string& loginPassword, int32_t downFlag, const std::string& serType,
                            bool oldVersion, const std::string& kToken, int64_t customUserID) {
    // Forwards to the form above with an empty vodid.
    addItem(domain, number, loginName, vodPassword, loginPassword, std::string(), downFlag, serType,
            oldVersion, kToken, customUserID);
}

void VodDownLoader::addItem(const std::shared_ptr<VodParam>& param) {
    // A null param is only logged; onAddItemResult is not called.
    if (!param) {
        os::log("[VodDownLoader] addItem: no parameters");
        return;
    }
    addWithInfo(param->getConnectInfo(), param->downFlag);
}

void VodDownLoader::addWithInfo(const std::shared_ptr<QVConnectInfo>& info, int32_t downFlag) {
    // start is captured before the request and set on the item when the answer arrives, next to
    // the end stamp, so their difference is the lookup's duration in seconds.
    const double start = downloaderNow();
    std::weak_ptr<VodDownLoader> weak = weak_from_this();
    QVVodManager::sharedInstance()->request(
        info, downFlag != 0, [weak, start](const std::shared_ptr<downItem>& item, unsigned long code) {
            if (item) {
                item->requestStartTime = start;
                item->requestEndTime = downloaderNow();
            }
            if (auto self = weak.lock()) {
                self->receviceMsg(static_cast<int32_t>(code), item);
            }
        });
}

bool VodDownLoader::addItemToDataBase(const downItem& item) {
    return downloadStore().insertVodItem(item);
}

void VodDownLoader::receviceMsg(int32_t code, const std::shared_ptr<downItem>& item) {
    std::weak_ptr<VodDownLoader> weak = weak_from_this();
    // Posting to the main queue makes the delegate hear onAddItemResult on the main thread,
    // whichever thread the request completes on.
    QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue([weak, code, item] {
        if (auto self = weak.lock()) {
            if (auto d = self->appDelegate(); d && d->onAddItemResult) {
                d->onAddItemResult(code, item);
            }
        }
    });
}

std::string VodDownLoader::vodDownloadPath(const std::string& recordingID) {
    const std::string folder = qvVodDownloadFolder(recordingID);
    // An empty folder from a rejected id is returned as it is, and nothing is created.
    if (!folder.empty() && !os::paths::fileExists(folder)) {
        os::paths::createDirectories(folder);
    }
    return folder;
}

void VodDownLoader::setAutoDownloading(bool on) {
    // The key stores the inverse, so a key that was never written reads false and means on.
    os::UserDefaults::standard().setBool(!on, "autodownload");
}

bool VodDownLoader::isAutoDownloading() {
    return !os::UserDefaults::standard().boolForKey("autodownload");
}

void VodDownLoader::destroyDownloadService() {
    QVPlimsaImpl::shareManage()->destroyDownloadService();
}

void VodDownLoader::applicationWillTerminate() {
    // Only an active download is marked 2 at termination; otherwise the stored id's row is left
    // alone.
    if (m_isDownloading) {
        downloadStore().updataVodState(m_currentDownloadId, 2);
    }
}

void VodDownLoader::failed(const std::string& recordingID, int32_t code) {
    // The row gets state 4, then the service is destroyed and the flag cleared before onDLError,
    // so a handler that starts the next item finds no service left running.
    downloadStore().updataVodState(recordingID, 4);
    destroyDownloadService();
    m_isDownloading = false;
    if (auto d = appDelegate(); d && d->onDLError) {
        d->onDLError(recordingID, code);
    }
}

void VodDownLoader::onStatus(const std::string& recordingID, int32_t status) {
    // Maps the service's statuses: 1 start, 2 finished, 32 a failure reported with 1, 0 and 3
    // failures reported with 0; any other value is ignored.
    switch (status) {
    case 1:
        downloadStore().updataVodState(recordingID, 1);
        if (auto d = appDelegate(); d && d->onDLStart) {
            d->onDLStart(recordingID);
        }
        m_currentDownloadId = recordingID;
        break;
    case 2: {
        os::log("~~~~ download finish");
        downloadStore().updataVodState(recordingID, 3);
        destroyDownloadService();
        m_isDownloading = false;
        std::weak_ptr<VodDownLoader> weak = weak_from_this();
        // onDLFinish waits kFinishDelayMs (500 ms) on the main queue; by then the row is already 3
        // and the service destroyed.
        os::DispatchQueue::main()->asyncAfter(std::chrono::milliseconds(kFinishDelayMs), [weak, recordingID] {
            if (auto self = weak.lock()) {
                if (auto d = self->appDelegate(); d && d->onDLFinish) {
                    d->onDLFinish(recordingID);
                }
            }
        });
        break;
    }
    case 32:
        failed(recordingID, 1);
        break;
    case 0: // not allowed, or the permission query failed: nothing runs
        os::log("[VodDownLoader] download of %s refused by the service", recordingID.c_str());
        failed(recordingID, 0);
        break;
    case 3:
        failed(recordingID, 0);
        break;
    default:
        break;
    }
}

void VodDownLoader::OnProcess(const std::string& recordingID, uint8_t percent) {
    // The percent, from 0 to 100, is stored as a string in the size column, the same column remove
    // resets to "0".
    downloadStore().updataVodDownLoadSize(recordingID, std::to_string(percent));
    if (auto d = appDelegate(); d && d->onDLPosition) {
        d->onDLPosition(recordingID, static_cast<float>(percent));
    }
}

void VodDownLoader::OnRecordInfo(const std::string& recordingID, const std::shared_ptr<QVRecordInfo>& info) {
    if (auto d = appDelegate(); d && d->onRecordInfo) {
        d->onRecordInfo(recordingID, info);
    }
}
