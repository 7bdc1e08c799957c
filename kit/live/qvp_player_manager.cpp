/*
 * Core of QVPPlayerManager: creating the shared and multi-instance managers, building their
 * collaborators, and teardown. It also holds the mutex-guarded accessors for the delegate, views,
 * page and PCM helper, which core-thread handlers read while main-thread calls replace them. View
 * setters store under the lock, then hand the view a weak reference to the manager outside it. The
 * rest is small helpers: audio queue sizes, online test messages, log upload and removal of the
 * chat history file.
 */
#include "kit/live/qvp_player_manager.h"

#include <filesystem>
#include <mutex>

#include "kit/av/audio/qv_audio_player.h"
#include "kit/common/diagnosis/qv_diagnosis_info.h"
#include "kit/common/diagnosis/qv_log_report_tool.h"
#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qv_notification_manager.h"
#include "kit/common/qvp_log.h"
#include "kit/docview/qv_doc_view.h"
#include "kit/docview/qv_pv_anno_parse.h"
#include "kit/live/bridge/qv_velmora.h"
#include "kit/live/speaker/qvp_audio_send_engine.h"
#include "kit/live/speaker/qvp_rtmp_publish.h"
#include "os/application.h"
#include "os/dispatch_timer.h"
#include "os/notification_center.h"
#include "os/operation_queue.h"
#include "os/paths.h"

// Made in qvp_player_manager_lines.cpp, where the line-switching state lives.
std::shared_ptr<QVPLineSwitch> QVPMakeLineSwitch();

// call_once gives a single construction even when first calls race, and registers the manager as
// the shared calls target before any caller receives it.
std::shared_ptr<QVPPlayerManager> QVPPlayerManager::sharedManager() {
    static std::once_flag once;
    // Never destroyed: the shared manager lives until the process ends.
    static std::shared_ptr<QVPPlayerManager>* instance = nullptr;
    std::call_once(once, [] {
        // The constructor is protected, so std::make_shared cannot reach it and a raw new goes
        // into the shared_ptr.
        instance = new std::shared_ptr<QVPPlayerManager>(new QVPPlayerManager(false));
        QVPSetSharedPlayerManagerCalls(*instance);
    });
    return *instance;
}

std::shared_ptr<QVPPlayerManager> QVPMultiPlayerManager::create() {
    return std::shared_ptr<QVPPlayerManager>(new QVPMultiPlayerManager());
}

QVPPlayerManager::QVPPlayerManager(bool isMultiInst)
    : m_bridge(QVVelmora::create()), m_isMultiInst(isMultiInst),
      m_annoParse(std::make_shared<QVPVAnnoParse>()),
      m_notificationManager(std::make_shared<QVNotificationManager>()),
      m_livePlayerConfig(std::make_shared<QVPLivePlayerConfig>()),
      m_autoChangeIDCConfig(std::make_shared<QVPIDCConfig>()),
      m_voteParseQueue(std::make_shared<os::OperationQueue>("QVPVoteParseQueue")),
      m_hongbaoParseQueue(std::make_shared<os::OperationQueue>("QVPHongbaoParseQueue")),
      m_praiseParseQueue(std::make_shared<os::OperationQueue>("QVPPraiseParseQueue")),
      m_lineSwitch(QVPMakeLineSwitch()), m_audioSendEngine(QVPAudioSendEngine::shareAuidoSendEngine()),
      m_audioRtmpPublish(std::make_shared<QVPRtmpPublish>()) {
    os::log("Velmora version : %s", "4.1.5");
    // The background-audio setting is read once here; later changes to it are not seen.
    m_isBackgroundAudioMode = os::Application::shared().backgroundAudio();
    // Also tells a loaded praise add-on.
    setFavour(-1);
    setMedal(-1);
}

QVPPlayerManager::~QVPPlayerManager() {
    QVP_LOG("QVPPlayerManager -- dealloc");
    // Only a multi-instance manager ends; nothing here hands out a reference
    // to it, so the queued work that holds it weakly just finds it gone.
    leave();
    invalidate();
    // Drops every registration keyed by this pointer so no notification reaches the freed object.
    os::NotificationCenter::defaultCenter().removeObserver(this);
}

// Null once the delegate has been released.
std::shared_ptr<QVPPlayerManagerDelegate> QVPPlayerManager::delegate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delegate.lock();
}

void QVPPlayerManager::setDelegate(std::weak_ptr<QVPPlayerManagerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delegate = std::move(delegate);
}

void QVPPlayerManager::setEventHandleProtocol(std::weak_ptr<QVEventHandleProtocol> handler) {
    m_eventHandleProtocol = std::move(handler);
    updateEventHandleParams();
}

// Does nothing until all three exist: a live handler, the login parameters and the handler's
// callback. It is called both when the handler is set and when the parameters arrive, so whichever
// comes last delivers them.
void QVPPlayerManager::updateEventHandleParams() {
    auto handler = m_eventHandleProtocol.lock();
    if (handler && m_loginParams && handler->updateEventHandleParam) {
        handler->updateEventHandleParam(m_loginParams);
    }
}

std::shared_ptr<QVPVideoRenderTarget> QVPPlayerManager::videoView() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_videoView.lock();
}

void QVPPlayerManager::setVideoView(std::weak_ptr<QVPVideoRenderTarget> view) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_videoView = std::move(view);
}

std::shared_ptr<QVPChatViewTarget> QVPPlayerManager::chatView() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chatView.lock();
}

// The lock is released before setPlayerManager, so a view that calls back into these accessors
// does not deadlock on the non-recursive mutex; view is copied rather than moved because it is
// used after.
void QVPPlayerManager::setChatView(std::weak_ptr<QVPChatViewTarget> view) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chatView = view;
    }
    if (auto v = view.lock()) {
        v->setPlayerManager(weak_from_this());
    }
}

std::shared_ptr<QVPQaViewTarget> QVPPlayerManager::qaView() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_qaView.lock();
}

void QVPPlayerManager::setQaView(std::weak_ptr<QVPQaViewTarget> view) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_qaView = view;
    }
    if (auto v = view.lock()) {
        v->setPlayerManager(weak_from_this());
    }
}

std::shared_ptr<QVPInvestigationViewTarget> QVPPlayerManager::investigationView() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_investigationView.lock();
}

void QVPPlayerManager::setInvestigationView(std::weak_ptr<QVPInvestigationViewTarget> view) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_investigationView = view;
    }
    if (auto v = view.lock()) {
        v->setPlayerManager(weak_from_this());
    }
}

// The page is read under the lock but the switch runs later on the main queue, holding the view
// weakly so a view released meanwhile is skipped; the animation step is taken now.
void QVPPlayerManager::setDocView(std::weak_ptr<QVDocView> view) {
    m_docView = std::move(view);
    std::shared_ptr<QVDocPage> page;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        page = m_swfPageData;
    }
    auto shown = m_docView.lock();
    if (shown && page) {
        std::weak_ptr<QVDocView> weakView = shown;
        const int32_t step = swfAnimationStep();
        QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue([weakView, page, step] {
            QVP_LOG("OnPage refresh doc %s", page->filePath.c_str());
            if (auto v = weakView.lock()) {
                v->switchPage(page, step);
            }
        });
    } else {
        // Logs both pointers so the null one shows which is missing.
        QVP_LOG("doc null OnPage %p %p", static_cast<void*>(shown.get()), static_cast<void*>(page.get()));
    }
}

// Created under the lock, so concurrent first callers share one page.
std::shared_ptr<QVDocPage> QVPPlayerManager::swfPageData() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_swfPageData) {
        m_swfPageData = std::make_shared<QVDocPage>();
    }
    return m_swfPageData;
}

void QVPPlayerManager::setSwfPageData(std::shared_ptr<QVDocPage> page) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_swfPageData = std::move(page);
}

void QVPPlayerManager::getDocPageAndAnnoRenderImage() {
    m_bridge->requestPagePngFile();
}

std::vector<std::string> QVPPlayerManager::usingCDNList() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_usingCDNList;
}

std::shared_ptr<QVDTJoinParams> QVPPlayerManager::dtJoinParams() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dtJoinParams;
}

std::shared_ptr<QVPUserInfo> QVPPlayerManager::selfUserInfo() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_selfUserInfo;
}

std::shared_ptr<QVAudioUnitSteamer> QVPPlayerManager::audioHelper() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_audioHelper;
}

void QVPPlayerManager::setAudioHelper(std::shared_ptr<QVAudioUnitSteamer> helper) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_audioHelper = std::move(helper);
}

// Copies the helper out first, so the lock is not held while the helper is asked.
uint32_t QVPPlayerManager::audioQueueLength() {
    auto helper = audioHelper();
    return helper ? helper->unprocessdNumber() : 0;
}

uint32_t QVPPlayerManager::audioQueueByteSize() {
    auto helper = audioHelper();
    return helper ? helper->unprocessdByteSize() : 0;
}

void QVPPlayerManager::testMessageNoti(const std::string& text, int64_t code) {
    QVP_LOG("%s", text.c_str());
    // No type is passed, so the event is sent as "info".
    onlineReportLogWithText(text, std::nullopt, code);
    testMessageToDemoShowNoti("[online] " + text);
}

void QVPPlayerManager::testMessageToDemoShowNoti(const std::string& /*text*/) {}

void QVPPlayerManager::uploadLog() {
    auto& info = QVDiagnosisInfo::shareInstance();
    info.setDescStr("iOS Velmora 4.1.5 Auto Upload");
    info.ReportDiagonseEx();
}

void QVPPlayerManager::redirectLogToFile() {
    QVDiagnosisInfo::shareInstance().redirectNSlogToDocumentFolder();
}

// When a history store has installed its delete hook, the store removes the file itself. Otherwise
// the file "quorvane.db" in the documents folder is removed, and the error_code overload keeps a
// missing file from throwing.
void QVPPlayerManager::deleteHistoryFile() {
    if (QVPHistoryStoreDeleteFile deleteDBFile = QVPHistoryStoreDeleteFileHook()) {
        deleteDBFile();
        return;
    }
    // No store is loaded, so nothing holds the file open.
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(os::paths::documentsDirectory()) / "quorvane.db", ec);
}
