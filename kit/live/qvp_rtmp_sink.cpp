// QVPRtmpSink: the live event sink of one join. The core calls it on its own
// threads (the heartbeat thread; the HLS player also calls the audio and
// video handlers and the audio queue queries from its output threads). Each
// handler converts the core's texts there (invalid UTF-8 becomes empty), does
// at once only what must happen while the core's buffers are valid (PCM to the
// player, frames to the video view, the current page, the start of an
// annotation parse, the roster's clear, the CDN state), and queues the rest as
// one main-thread task through QVDispatchMainQueue. Queued tasks hold the
// manager weakly and the converted values, never the sink, so the bridge may
// delete the sink while they wait.
//
// Declared here only: the class implements a core interface and must not
// appear in an installed header or the deliverable's exports.
#include "kit/live/qvp_rtmp_sink.h"

#include <memory>
#include <string>
#include <vector>

#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qv_time_interval_log.h"
#include "kit/common/text/qv_text_codec.h"
#include "kit/common/records/qv_user_manager.h"
#include "kit/docview/qv_doc_view.h"
#include "kit/docview/qv_pv_anno_parse.h"
#include "kit/live/qvp_cdn_config.h"
#include "kit/live/qvp_log.h"
#include "kit/live/qvp_player_manager.h"
#include "os/dispatch_timer.h"
#include "os/graphics/image.h"
#include "os/notification_center.h"

#pragma GCC visibility push(hidden)
#include "core/live/rtmp_player_interface.h"
#pragma GCC visibility pop

// Reconnect state of one sink: a reconnect timer was started and no join
// answer has come since. Main thread only.
struct QVPRtmpStatus {
    bool isReconnectTimer = false;
};

namespace {

using ManagerRef = std::weak_ptr<QVPPlayerManager>;

// The core's text as the platform's: invalid UTF-8 becomes no text, which the
// handlers treat as empty.
std::string text(const std::string& in) {
    return qvIsValidUTF8(in) ? in : std::string();
}

void onMain(std::function<void()> task) {
    QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue(std::move(task));
}

std::shared_ptr<QVPPlayerManagerDelegate> delegateOf(QVPPlayerManager& manager) {
    return manager.delegate();
}

} // namespace

class QV_HIDDEN QVPRtmpSink final : public IRtmpPlayerSink {
public:
    explicit QVPRtmpSink(ManagerRef manager);
    ~QVPRtmpSink();
    QVPRtmpSink(const QVPRtmpSink&) = delete;
    QVPRtmpSink& operator=(const QVPRtmpSink&) = delete;

    // The join answer on the main thread, from the values alone.
    static void onJoinSuccess(int32_t result, const std::string& key, QVPPlayerManager& manager,
                              const std::shared_ptr<QVPRtmpStatus>& status,
                              const std::shared_ptr<QVPLivePlayerConfig>& config);
    static void reconnecting(QVPPlayerManager& manager, const std::shared_ptr<QVPRtmpStatus>& status,
                             const std::shared_ptr<QVPLivePlayerConfig>& config);

    void OnJoin(RET_CODE code, const std::string& strIdcId) override;
    void OnAudio(DWORD timestamp, const BYTE* pcm, DWORD length, WORD level) override;
    int OnGetAudioQueueLen() override;
    int OnGetAudioDataSize() override;
    void OnVideo(DWORD timestamp, const BYTE* picture, DWORD length, DWORD width, DWORD height, BOOL flag) override;
    void OnVideoBegin() override;
    void OnVideoEnd() override;
    void OnPage(DWORD, const BYTE*, DWORD, DWORD, DWORD) override {}
    void OnPage(DWORD, const std::string&, DWORD, DWORD) override {}
    void OnPage(DWORD timestamp, const std::string& strFilePath, DWORD width, DWORD height,
                const std::string& strAnimationXml) override;
    void OnAnnotaion(DWORD timestamp, const char* xml) override;
    void OnAnimation(DWORD step) override;
    // Roster, chat, questions, votes and notices come with the interaction
    // step; these slots do nothing yet.
    void OnRoster(LONGLONG, const std::string&, DWORD, DWORD, DWORD, const std::string&, const std::string&,
                  const std::string&) override {}
    void OnRosterTotal(DWORD) override {}
    void OnChat(LONGLONG, const std::string&, LONGLONG, DWORD, const std::string&, const std::string&, DWORD,
                const std::string&, std::string, std::string) override {}
    void OnGroupChat(LONGLONG, const std::string&, LONGLONG, DWORD, const std::string&, const std::string&, DWORD,
                     const std::string&, std::string, std::string) override {}
    void OnChats(DWORD, CChat*) override {}
    void OnQA(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
              const std::string&, DWORD, DWORD, LONGLONG, BOOL) override {}
    void OnQAs(DWORD, CQa*) override {}
    void OnDocSwitch(DOCUMENT_TYPE type, const std::string& strName) override;
    void OnMute(BOOL) override {}
    void OnVote(const std::string&) override {}
    void OnChatEnable(BOOL) override {}
    void OnQaEnable(BOOL) override {}
    void OnBuffer(BOOL buffering) override;
    void OnReconnecting() override;
    void OnLeave(RET_CODE reason) override;
    void OnPublish(BOOL broadcasting) override;
    void OnPublicMsg(LONGLONG, BroadCastMsg) override {}
    void OnLiveText(const std::string&, const std::string&) override {}
    void OnRollCall(DWORD) override {}
    void OnLottery(DWORD, const std::string&) override {}
    void OnFileShare(DWORD, const std::string&, const std::string&) override {}
    void OnFileShareDl(BOOL, const std::string&, const std::string&) override {}
    void OnInvite(DWORD, BOOL) override {}
    void OnModuleFocus(DWORD) override {}
    void OnScreenStatus(BOOL) override {}
    void OnOpenUrl(const std::string&) override {}
    void OnHongBaoTipNotify(const std::string&) override {}
    void OnPraiseMedalNotify(const std::string&) override {}
    void OnCommonBroadMessage(const std::string&) override {}
    void OnChatcensor(const std::string&, const std::string&) override {}
    void OnLiveDemand(BOOL) override {}
    void OnGetUserInfoById(CUserInfo*, DWORD) override {}
    void OnLogNotice(const LONGLONG, const std::string&) override {}
    void OnDoubleTeacherStatusChange(const DoubleTeacherStatus&) override {}
    void OnReportDataTracking(const std::string&, const std::string&) override {}
    void OnUseCdn(BOOL bUseCdn, const std::string& strCdnLine, const std::string* lines, DWORD count) override;
    void OnPlayerType(DWORD playType) override;
    void OnSliceDownloadStart(const std::string& strSlice) override;
    void OnSliceDownloadEnd(const std::string& strSlice, DWORD size) override;
    void OnPagePngFile(const std::string& strPath) override;

private:
    ManagerRef m_playerManager;
    const std::shared_ptr<QVPLivePlayerConfig> m_livePlayerConfig;
    // Touched by the audio and video handlers only, one call at a time.
    QVTimeIntervalLog m_videoIntervalLog;
    QVTimeIntervalLog m_audioIntervalLog;
    uint64_t m_audioLevelSum = 0;
    uint64_t m_zeroLevelCount = 0;
    const std::shared_ptr<QVPRtmpStatus> m_rtmpStatus = std::make_shared<QVPRtmpStatus>();
};

IRtmpPlayerSink* QVPRtmpSinkCreate(std::weak_ptr<QVPPlayerManager> manager) {
    return new QVPRtmpSink(std::move(manager));
}

void QVPRtmpSinkDelete(IRtmpPlayerSink* sink) {
    delete static_cast<QVPRtmpSink*>(sink);
}

QVPRtmpSink::QVPRtmpSink(ManagerRef manager)
    : m_playerManager(std::move(manager)),
      m_livePlayerConfig([&] {
          auto m = m_playerManager.lock();
          return m ? m->livePlayerConfig() : std::make_shared<QVPLivePlayerConfig>();
      }()) {}

QVPRtmpSink::~QVPRtmpSink() {
    m_playerManager.reset();
    QVP_LOG("QVPRtmpSink dealloc");
}

// ---- Join answer and reconnects ----

void QVPRtmpSink::OnJoin(RET_CODE code, const std::string& strIdcId) {
    if (m_playerManager.expired()) {
        QVP_LOG("qvPlayerManager -- == nil");
        return;
    }
    const std::string key = text(strIdcId);
    auto weak = m_playerManager;
    auto status = m_rtmpStatus;
    auto config = m_livePlayerConfig;
    const int32_t result = static_cast<int32_t>(code);
    onMain([weak, key, status, config, result] {
        if (auto manager = weak.lock()) {
            onJoinSuccess(result, key, *manager, status, config);
        }
    });
}

void QVPRtmpSink::onJoinSuccess(int32_t result, const std::string& key, QVPPlayerManager& m,
                                const std::shared_ptr<QVPRtmpStatus>& status,
                                const std::shared_ptr<QVPLivePlayerConfig>& config) {
    QVP_LOG("join Result : %d  idc: %s ", result, key.c_str());
    if (m.m_firstJoinIdcId.empty()) {
        m.m_firstJoinIdcId = key;
        QVP_LOG("firstJoinIdcId : %s", key.c_str());
        m.setCanAutoChangedIDCArrayWithFirstJoinIdcId(key);
        m.m_currentIdcKey = key;
    }
    const bool autoSwitching = m.m_autoChangeIDCConfig && m.m_autoChangeIDCConfig->enableAutoChangeIDC();
    bool joined = false;
    if (autoSwitching && m.m_livePlayStatus && (result == 9 || result == 10) && !m.isUsingCDN()) {
        if (m.m_joinErrorStartAutoChangedIdc) {
            QVP_LOG("auto changed idc onJoin: %d,changed next idc", result);
            m.cleanAutoChangedICDTimerAndData();
            m.joinConnectFailedStartCheckBufferTimer();
            return;
        }
    } else if (result == 6) {
        os::NotificationCenter::defaultCenter().postNotification("QVNotificationResetAVCCofig");
        if (auto self = m.selfUserInfo()) {
            QVUserManager::sharedInstance().addUser(self);
        }
        m.m_currentIdcKey = key;
        if (autoSwitching && m.m_isAutoChangeIDC && !m.isUsingCDN()) {
            m.addChangedIDCTime();
        }
        joined = true;
    }
    m.cleanAutoChangedICDTimerAndData();
    const bool autoChanged = autoSwitching && m.m_isAutoChangeIDC;
    m.reportJoinResult(result, key, autoChanged);
    char line[256];
    std::snprintf(line, sizeof line, autoChanged ? "自动优选网络回调result:%d,节点: %s" : "加入直播回调result:%d,节点: %s",
                  result, key.c_str());
    m.testMessageNoti(line, 2);
    m.m_isAutoChangeIDC = false;
    m.m_joinErrorStartAutoChangedIdc = false;
    if (m.m_timer) {
        m.m_timer->cancel();
        m.m_timer.reset();
    }
    config->lastInviteType.store(-1);
    status->isReconnectTimer = false;
    if (joined && config->isReconnectResetNeeded) {
        QVP_LOG("join reset OnReconnect");
        config->isReconnectResetNeeded = false;
        if (config->isMicOpenBefreReconnect) {
            QVP_LOG("join close mic");
            config->isMicOpenBefreReconnect = false;
            m.acceptMediaInvitation(false, 1);
            if (auto d = delegateOf(m); d && d->playerManagerReconnectTimeoutMicAutoClose) {
                d->playerManagerReconnectTimeoutMicAutoClose(m);
            }
        }
        if (config->isCameraOpenBefreReconnect) {
            QVP_LOG("join close camera");
            config->isCameraOpenBefreReconnect = false;
            m.acceptMediaInvitation(false, 2);
            if (auto d = delegateOf(m); d && d->playerManagerReconnectTimeoutCameraAutoClose) {
                d->playerManagerReconnectTimeoutCameraAutoClose(m);
            }
        }
    }
}

void QVPRtmpSink::OnReconnecting() {
    QVP_LOG("");
    if (m_playerManager.expired()) {
        QVP_LOG("qvPlayerManager1 -- == nil");
        return;
    }
    auto weak = m_playerManager;
    auto status = m_rtmpStatus;
    auto config = m_livePlayerConfig;
    onMain([weak, status, config] {
        if (auto manager = weak.lock()) {
            reconnecting(*manager, status, config);
        }
    });
}

void QVPRtmpSink::reconnecting(QVPPlayerManager& m, const std::shared_ptr<QVPRtmpStatus>& status,
                               const std::shared_ptr<QVPLivePlayerConfig>& config) {
    m.cameraManagerResetAVCConfig();
    if (!status->isReconnectTimer) {
        config->isReconnectResetNeeded = false;
        status->isReconnectTimer = true;
        if (m.m_timer) {
            m.m_timer->cancel();
        }
        auto timer = os::DispatchTimer::create(os::DispatchQueue::main());
        m.m_timer = timer;
        ManagerRef weak = m.weak_from_this();
        auto ticks = std::make_shared<int>(0);
        std::weak_ptr<os::DispatchTimer> weakTimer = timer;
        timer->setTimer(m.m_reconnectTickInterval, m.m_reconnectTickInterval);
        timer->setEventHandler([weak, weakTimer, ticks, config] {
            QVP_LOG("thread:%p", static_cast<void*>(&os::RunLoop::main()));
            auto manager = weak.lock();
            if (!manager) {
                if (auto t = weakTimer.lock()) {
                    t->cancel();
                }
                return;
            }
            if (++*ticks != 10) {
                return;
            }
            if (auto d = delegateOf(*manager); d && d->didReceiveMediaInvitation) {
                d->didReceiveMediaInvitation(*manager, 2, false);
            }
            if (auto d = delegateOf(*manager); d && d->didReceiveMediaInvitation) {
                d->didReceiveMediaInvitation(*manager, 1, false);
            }
            QVP_LOG("OnReconnect Time out");
            config->isReconnectResetNeeded = true;
            if (manager->m_timer) {
                manager->m_timer->cancel();
                manager->m_timer.reset();
            }
        });
        timer->resume();
    }
    if (auto d = delegateOf(m); d && d->playerManagerWillReconnect) {
        d->playerManagerWillReconnect(m);
    }
}

void QVPRtmpSink::OnLeave(RET_CODE reason) {
    QVP_LOG("~~~  reason : %d", static_cast<int>(reason));
    const std::string line = "收到离开直播通知,reason=" + std::to_string(static_cast<int>(reason));
    QVUserManager::sharedInstance().clear();
    auto weak = m_playerManager;
    const int32_t why = static_cast<int32_t>(reason);
    onMain([weak, line, why] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        m->testMessageNoti(line, 2);
        m->leaveClearIDCAndReport();
        if (auto d = delegateOf(*m); d && d->didSelfLeaveFor) {
            d->didSelfLeaveFor(*m, why);
        }
    });
}

void QVPRtmpSink::OnBuffer(BOOL buffering) {
    QVP_LOG("isBuffering : %d", buffering ? 1 : 0);
    auto weak = m_playerManager;
    const bool b = buffering != FALSE;
    onMain([weak, b] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        if (auto d = delegateOf(*m); d && d->playerManagerWillBuffer) {
            d->playerManagerWillBuffer(*m, b);
        }
        m->playerManagerIsBuffering(b);
    });
}

void QVPRtmpSink::OnPublish(BOOL broadcasting) {
    QVP_LOG("~~~  bPlaying : %d", broadcasting ? 1 : 0);
    auto weak = m_playerManager;
    const bool playing = broadcasting != FALSE;
    onMain([weak, playing] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        m->setLivePlayStatus(playing);
        if (auto d = delegateOf(*m); d && d->isPaused) {
            d->isPaused(*m, !playing);
        }
    });
}

// ---- Media ----

void QVPRtmpSink::OnAudio(DWORD timestamp, const BYTE* pcm, DWORD length, WORD level) {
    m_audioLevelSum += level;
    if (level == 0) {
        ++m_zeroLevelCount;
    }
    m_audioIntervalLog.logCount([&](int64_t n) {
        QVP_LOG("receive stamp: %u, avarage level: %.02f, zero level: %.02f, recNum:%ld",
                static_cast<unsigned>(timestamp),
                static_cast<double>(static_cast<float>(m_audioLevelSum) / static_cast<float>(n)),
                static_cast<double>(m_zeroLevelCount), static_cast<long>(n));
        m_audioLevelSum = 0;
        m_zeroLevelCount = 0;
    });
    auto manager = m_playerManager.lock();
    if (!manager || !pcm) {
        return;
    }
    manager->playAudio(pcm, length, timestamp);
    // The core's buffer is valid only during this call: the delegate gets a
    // copy owned by the task, exactly `length` bytes.
    auto block = std::make_shared<const std::vector<uint8_t>>(pcm, pcm + length);
    ManagerRef weak = manager;
    onMain([weak, block, level] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        if (auto d = delegateOf(*m); d && d->didReceiveAudioData) {
            d->didReceiveAudioData(*m, block->data(), static_cast<uint32_t>(block->size()), level);
        }
    });
}

int QVPRtmpSink::OnGetAudioQueueLen() {
    auto manager = m_playerManager.lock();
    return manager ? static_cast<int>(manager->audioQueueLength()) : 0;
}

int QVPRtmpSink::OnGetAudioDataSize() {
    auto manager = m_playerManager.lock();
    return manager ? static_cast<int>(manager->audioQueueByteSize()) : 0;
}

void QVPRtmpSink::OnVideo(DWORD timestamp, const BYTE* picture, DWORD length, DWORD width, DWORD height,
                          BOOL flag) {
    m_videoIntervalLog.logCount([&](int64_t n) {
        QVP_LOG("receive stamp: %u, recNum:%ld width: %d height: %d", static_cast<unsigned>(timestamp),
                static_cast<long>(n), static_cast<int>(width), static_cast<int>(height));
    });
    auto manager = m_playerManager.lock();
    if (!manager) {
        return;
    }
    // The view copies the frame before it returns; the sink never does.
    if (auto view = manager->videoView(); view && picture) {
        view->renderVideo(picture, width, height, length, flag != FALSE, timestamp);
    }
    ManagerRef weak = manager;
    onMain([weak, width, height] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        uint32_t w = width;
        uint32_t h = height;
        if (w == 0 && h == 0) {
            if (auto view = m->videoView()) {
                w = view->width();
                h = view->height();
            }
        }
        if (auto d = delegateOf(*m); d && d->didReceiveVideoData) {
            d->didReceiveVideoData(*m, nullptr, h, w);
        }
    });
}

void QVPRtmpSink::OnVideoBegin() {
    QVP_LOG("");
    auto weak = m_playerManager;
    onMain([weak] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        if (auto d = delegateOf(*m); d && d->playerManagerDidVideoBegin) {
            d->playerManagerDidVideoBegin(*m);
        }
    });
}

void QVPRtmpSink::OnVideoEnd() {
    QVP_LOG("");
    auto weak = m_playerManager;
    onMain([weak] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        if (auto d = delegateOf(*m); d && d->playerManagerDidVideoEnd) {
            d->playerManagerDidVideoEnd(*m);
        }
    });
}

// ---- Documents ----

void QVPRtmpSink::OnPage(DWORD timestamp, const std::string& strFilePath, DWORD width, DWORD height,
                         const std::string& strAnimationXml) {
    const std::string path = text(strFilePath);
    QVP_LOG("name: %s", path.c_str());
    auto page = std::make_shared<QVDocPage>();
    // Kept whole: the page record is 32-bit, and a size cut to 16 bits would
    // turn a large page negative and never draw it.
    page->pageWidth = static_cast<int32_t>(width);
    page->pageHeight = static_cast<int32_t>(height);
    page->filePath = path;
    page->aniCfg = text(strAnimationXml);
    auto manager = m_playerManager.lock();
    if (!manager) {
        return;
    }
    // Set here, so that annotations the core sends next on this thread are
    // parsed against the new page.
    manager->setSwfPageData(page);
    manager->setSwfAnimationStep(0);
    ManagerRef weak = manager;
    onMain([weak, page, timestamp, width, height] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        if (auto d = delegateOf(*m); d && d->timeStamp) {
            d->timeStamp(*m, timestamp, width, height);
        }
        QVP_LOG("swfPageData: %s", m->swfPageData()->filePath.c_str());
        if (auto view = m->docView()) {
            view->switchPage(page, 0);
        }
    });
}

void QVPRtmpSink::OnAnimation(DWORD step) {
    QVP_LOG("id : %u", static_cast<unsigned>(step));
    auto weak = m_playerManager;
    onMain([weak, step] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        m->setSwfAnimationStep(static_cast<int32_t>(step));
        if (auto view = m->docView()) {
            view->goToAnimationStep(static_cast<int32_t>(step));
        }
    });
}

void QVPRtmpSink::OnAnnotaion(DWORD timestamp, const char* xml) {
    const std::string annotations = xml ? text(xml) : std::string();
    QVP_LOG("strAnnoXML:%s", annotations.c_str());
    auto manager = m_playerManager.lock();
    if (!manager || annotations.empty()) {
        return;
    }
    ManagerRef weak = manager;
    manager->annoParse()->parseAnnoXml(
        annotations, 1, manager->swfPageData(),
        [weak, timestamp](const std::shared_ptr<QVAnnoBase>& anno, const std::shared_ptr<QVDocPage>& page) {
            auto m = weak.lock();
            if (!m) {
                return;
            }
            if (page != m->swfPageData()) {
                QVP_LOG("page != m_playerManager.swfPageData");
                return;
            }
            if (auto view = m->docView()) {
                view->drawPageAnno(anno);
            }
            if (auto d = delegateOf(*m); d && d->annoTimeStamp) {
                d->annoTimeStamp(*m, timestamp);
            }
        });
}

void QVPRtmpSink::OnDocSwitch(DOCUMENT_TYPE /*type*/, const std::string& strName) {
    const bool closed = text(strName).empty();
    QVP_LOG("%s", closed ? "OnDocSwitch close" : "OnDocSwitch switch");
    auto weak = m_playerManager;
    onMain([weak, closed] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        auto d = delegateOf(*m);
        if (closed && d && d->playerManagerDidDocumentClose) {
            d->playerManagerDidDocumentClose(*m);
        } else if (!closed && d && d->playerManagerDidDocumentSwitch) {
            d->playerManagerDidDocumentSwitch(*m);
        }
    });
}

void QVPRtmpSink::OnPagePngFile(const std::string& strPath) {
    const std::string path = text(strPath);
    QVP_LOG("OnPagePngFile %s", path.c_str());
    auto weak = m_playerManager;
    onMain([weak, path] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        std::shared_ptr<os::Image> picture;
        auto view = m->docView();
        if (view) {
            view->docPageImage = path.empty() ? nullptr : os::Image::withContentsOfFile(path);
            picture = view->getDocPageAndAnnoRenderIamge();
        }
        if (auto d = delegateOf(*m); d && d->docPageAndAnnoRenderImage) {
            d->docPageAndAnnoRenderImage(*m, picture);
        }
    });
}

// ---- Lines and player kind ----

void QVPRtmpSink::OnUseCdn(BOOL bUseCdn, const std::string& strCdnLine, const std::string* lines, DWORD count) {
    QVP_LOG("bUseCdn:%d strCdnLine:%s dwCdnCount:%ld", bUseCdn ? 1 : 0, strCdnLine.c_str(), static_cast<long>(count));
    auto config = std::make_shared<QVPCDNConfig>();
    config->isUseCdn = bUseCdn != FALSE;
    config->usingCdnLine = text(strCdnLine);
    std::vector<std::string> all;
    for (DWORD i = 0; lines && i < count; ++i) {
        all.push_back(text(lines[i]));
    }
    config->cdnLineArray = all;
    auto manager = m_playerManager.lock();
    if (!manager) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(manager->m_mutex);
        manager->m_usingCDNList = all;
    }
    manager->m_isUsingCDN.store(config->isUseCdn);
    ManagerRef weak = manager;
    onMain([weak, config] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        if (auto d = delegateOf(*m); d && d->onCDNConfig) {
            d->onCDNConfig(*m, config);
        }
    });
}

void QVPRtmpSink::OnPlayerType(DWORD playType) {
    QVP_LOG("dwPlayerType:%d", static_cast<int>(playType));
    if (auto manager = m_playerManager.lock()) {
        manager->setPlayerTypeValue(playType);
        manager->testMessageNoti("当前使用的播放模式:" + std::to_string(playType), 1);
    }
}

void QVPRtmpSink::OnSliceDownloadStart(const std::string& strSlice) {
    if (auto manager = m_playerManager.lock()) {
        manager->testMessageToDemoShowNoti("切片开始下载:" + text(strSlice));
    }
}

void QVPRtmpSink::OnSliceDownloadEnd(const std::string& strSlice, DWORD size) {
    if (auto manager = m_playerManager.lock()) {
        manager->testMessageToDemoShowNoti("切片开始结束:" + text(strSlice) + " 切片大小：" + std::to_string(size));
    }
}
