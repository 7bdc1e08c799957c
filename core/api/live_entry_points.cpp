/*
 * Implements the exported entry points declared in the header. Each entry point except FilterText
 * and OPHeartBeat first passes OnMainTaskThread, then either creates through
 * COffLinePlayInstantce::GetInstance or acts on the existing singleton through Singleton(),
 * asserting it is there. Two pieces of state are shared across calls: the word filter pointer,
 * written only on the main task thread under an exclusive lock and read by FilterText under a
 * shared lock from any thread, and the heartbeat clock statics, which CreateRtmpPlayer resets and
 * OPHeartBeat reads. DestroyAll tears things down in a fixed order: the singleton, then the
 * filter, then a flush of pending thread work, then the thread manager.
 */
#include "core/api/live_entry_points.h"

#include <list>
#include <mutex>
#include <shared_mutex>

#include "core/live/writer_first_lock.h"

#include "core/api/offline_play_instance.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/live/key_text.h"
#include "core/live/live_player_wrapper.h"
#include "core/net/dns_manager.h"

// The one word filter; null when none.
SensiviteTextFilter::CKeyText* s_word_filter = nullptr; // guarded by s_word_filter_lock
namespace {

// FilterText reads the filter on the application's threads; creation and
// destruction on the main task thread take this exclusively.
CWriterFirstLock s_word_filter_lock;

// OPHeartBeat's clock, set on its first call and again on the first call
// after a player is created: beats stop between sessions, and the pause
// before a join is no late beat. Main task thread only.
bool s_heartStarted = false;
// Tick taken right after the last main pass, so the next gap counts only the time the application
// spent between beats.
DWORD s_lastHeartBeat = 0;
// Tick of the last "heartbeat print" line; that line is written at most once per 30 s.
DWORD s_lastPrintTime = 0;

// The entry points act only on the main task thread.
bool OnMainTaskThread(const char* entry) {
    // Peek only looks the manager up; after DestroyAll it is null, so every entry point refuses
    // until InitOfflinePlayEnv builds a new one.
    CThreadManager* manager = CThreadManager::Peek();
    if (manager && manager->GetMainThread() && manager->GetCurrentThread() == manager->GetMainThread())
        return true;
    // Callers turn the false into a null return or RV_ERROR_NOT_AVAILABLE, so a call from the
    // wrong thread never reaches the singleton.
    QV_LOG_ERROR(entry << " called off the core's main task thread, ignored");
    return false;
}

// Does nothing; sent to a thread to wait until it handled what came before.
class CNoopMsg : public IMsg {
public:
    int OnMsgHandled() override { return RV_OK; }
};

// Objects just released finish on their own threads: connection halves go
// through messages and zero-delay timers of the network threads, which post
// back to the main task thread. A few round trips let them all end before
// the threads are torn down.
void FlushCoreThreads() {
    CThreadManager* manager = CThreadManager::Peek();
    // With no manager or no main thread there is nothing to flush, so a DestroyAll on a core that
    // was never started returns at once.
    CTaskWrapper* main = manager ? manager->GetMainThread() : nullptr;
    if (!main)
        return;
    std::list<CThreadWrapper*> networks;
    manager->GetNetworkThreadList(networks);
    // Each round first lets the main thread run what the network threads posted, then queues a
    // no-op on every network thread behind its pending work. Anything that work posts back is run
    // by the next round's beat, and the final beat after the loop runs what the third round
    // produced.
    for (int round = 0; round < 3; ++round) {
        main->HeartBeat();
        for (CThreadWrapper* thread : networks) {
            // A thread without a message queue is skipped rather than waited on.
            if (IMsgQueue* queue = thread->GetMsgQueue())
                queue->Send(new CNoopMsg);
        }
    }
    main->HeartBeat();
}

// Unlike GetInstance this never creates the singleton, so destroy paths and NetChange can find it
// missing and must check.
COffLinePlayInstantce* Singleton() {
    return COffLinePlayInstantce::s_instance;
}

} // namespace

void InitOfflinePlayEnv(BOOL bMobile, VideoRawType videoRawType, int nServiceType,
                        AudioSampleSizeType audioSampleSizeType, BOOL bDocBySWF, DWORD dwDeviceType) {
    // The manager is created before the thread check: on the very first call OnMainTaskThread
    // would otherwise find no manager and refuse.
    if (!CThreadManager::Instance()) {
        QV_LOG_ERROR("thread manager could not start");
        return;
    }
    if (!OnMainTaskThread("InitOfflinePlayEnv"))
        return;
    // GetInstance creates the singleton if ClearOfflinePlayEnv or DestroyAll removed it, so init
    // can be called again after a clear.
    COffLinePlayInstantce* instance = COffLinePlayInstantce::GetInstance();
    QV_LOG_INFO("BUILD TIME=" << __DATE__ << " " << __TIME__ << ",bMobile=" << static_cast<unsigned>(bMobile)
                              << ",nServiceType=" << nServiceType
                              << ",VideoRawType=" << static_cast<unsigned>(videoRawType)
                              << ",AudioSampleSizeType=" << static_cast<unsigned>(audioSampleSizeType)
                              << ",bDocBySWF=" << static_cast<unsigned>(bDocBySWF)
                              << ",dwDeviceType=" << dwDeviceType);
    instance->Init(bMobile, videoRawType, nServiceType, audioSampleSizeType, bDocBySWF, dwDeviceType);
}

void ClearOfflinePlayEnv() {
    QV_LOG_INFO("ClearOfflinePlayEnv ...");
    if (!OnMainTaskThread("ClearOfflinePlayEnv"))
        return;
    // After the pointer is nulled, destroy entry points fail their assertion (RV_ERROR_NOT_OPEN or
    // a logged no-op), while create entry points build a fresh singleton.
    delete COffLinePlayInstantce::s_instance;
    COffLinePlayInstantce::s_instance = nullptr;
}

IRtmpPlayer* CreateRtmpPlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                              const std::string& strAlbAddress, const std::string& strCacheDir,
                              const std::string& strReportUrl, BOOL bDocByData, BOOL /*supportMultiInst*/) {
    if (!OnMainTaskThread("CreateRtmpPlayer"))
        return nullptr;
    // Reset even when the singleton then refuses the player, for example for a bad cache
    // directory; the next OPHeartBeat restarts its interval and print clocks.
    s_heartStarted = false;
    return COffLinePlayInstantce::GetInstance()->CreateRtmpPlayer(
        llSiteID, llUserID, strUserName, strAlbAddress, strCacheDir, strReportUrl, bDocByData);
}

void DestroyRtmpPlayer(IRtmpPlayer* player) {
    if (!OnMainTaskThread("DestroyRtmpPlayer"))
        return;
    // Without the singleton this logs an "Assert failed" line and returns; an unknown pointer is
    // reported by the singleton itself.
    QV_ASSERT_RETURN_VOID(COffLinePlayInstantce::s_instance);
    Singleton()->DestroyRtmpPlayer(player);
}

IQvRtmpPublish* CreateSpeaker(IQvRtmpPublishSink* pSink, LONGLONG llSiteID, LONGLONG llUserID,
                              const std::string& strUserName, const std::string& strAlbAddress,
                              VideoRawType videoRawType, DWORD dwAVType, const std::string& strAudioType,
                              int64_t playerKey) {
    if (!OnMainTaskThread("CreateSpeaker"))
        return nullptr;
    return COffLinePlayInstantce::GetInstance()->CreateSpeaker(pSink, llSiteID, llUserID, strUserName,
                                                               strAlbAddress, videoRawType, dwAVType,
                                                               strAudioType, playerKey);
}

IQvRtmpPublish* CreateSpeakerQuick(IQvRtmpPublishSink* pSink, VideoRawType videoRawType, DWORD dwAVType,
                                   const std::string& strAudioType, int64_t playerKey) {
    if (!OnMainTaskThread("CreateSpeakerQuick"))
        return nullptr;
    return COffLinePlayInstantce::GetInstance()->CreateSpeakerQuick(pSink, videoRawType, dwAVType,
                                                                    strAudioType, playerKey);
}

// The publisher pointer is not used: the speaker is found only by playerKey, the integer form of
// its facade's address.
void DestroySpeaker(IQvRtmpPublish* /*publisher*/, int64_t playerKey) {
    if (!OnMainTaskThread("DestroySpeaker"))
        return;
    QV_ASSERT_RETURN_VOID(COffLinePlayInstantce::s_instance);
    Singleton()->DestroySpeaker(playerKey);
}

void* CreateRtmpPublisher() {
    return nullptr;
}

void DestroyRtmpPublisher() {}

IOfflinePlayer* CreateOfflinePlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                                    const std::string& strAlbAddress, const std::string& strClientAPIURL,
                                    const std::string& strReportUrl, const std::string& strUserData) {
    if (!OnMainTaskThread("CreateOfflinePlayer"))
        return nullptr;
    // A recorded player gets no cache directory and is never multi-instance; CreateOnlinePlayer
    // below passes both through from the caller.
    return COffLinePlayInstantce::GetInstance()->CreatePlayer(llSiteID, llUserID, strUserName, strAlbAddress,
                                                              "", strClientAPIURL, strReportUrl, strUserData,
                                                              false);
}

IOfflinePlayer* CreateOnlinePlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                                   const std::string& strAlbAddress, const std::string& strCacheDir,
                                   const std::string& strClientAPIURL, const std::string& strReportUrl,
                                   bool supportMultiInst, const std::string& strUserData) {
    if (!OnMainTaskThread("CreateOnlinePlayer"))
        return nullptr;
    return COffLinePlayInstantce::GetInstance()->CreatePlayer(llSiteID, llUserID, strUserName, strAlbAddress,
                                                              strCacheDir, strClientAPIURL, strReportUrl,
                                                              strUserData, supportMultiInst);
}

int DestroyOfflinePlayer(IOfflinePlayer* player) {
    if (!OnMainTaskThread("DestroyOfflinePlayer"))
        return RV_ERROR_NOT_AVAILABLE;
    // Off-thread calls return RV_ERROR_NOT_AVAILABLE and a missing singleton returns
    // RV_ERROR_NOT_OPEN; otherwise DestroyPlayer's own code comes back.
    QV_ASSERT_RETURN(COffLinePlayInstantce::s_instance, RV_ERROR_NOT_OPEN);
    return Singleton()->DestroyPlayer(player);
}

IDownloadService* CreateDownloadService(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                                        const std::string& strAlbAddress, const std::string& strClientAPIURL,
                                        BOOL isDocDownloadPng) {
    if (!OnMainTaskThread("CreateDownloadService"))
        return nullptr;
    // Unlike the player factories, this does not create the singleton: it must already exist.
    QV_ASSERT_RETURN(COffLinePlayInstantce::s_instance, nullptr);
    return Singleton()->CreateDownload(llSiteID, llUserID, strUserName, strAlbAddress, strClientAPIURL,
                                       isDocDownloadPng);
}

// The service pointer is ignored; the singleton destroys the one service it holds.
int DestroyDownloadService(IDownloadService* /*service*/) {
    if (!OnMainTaskThread("DestroyDownloadService"))
        return RV_ERROR_NOT_AVAILABLE;
    QV_ASSERT_RETURN(COffLinePlayInstantce::s_instance, RV_ERROR_NOT_OPEN);
    return Singleton()->DestroyDownload();
}

void OPHeartBeat() {
    // There is no thread check here: the beat runs whatever main task thread the manager holds.
    CThreadManager* manager = CThreadManager::Instance();
    CTaskWrapper* main = manager ? manager->GetMainThread() : nullptr;
    if (!main)
        return;
    DWORD now = get_tick_count();
    // First beat, or first beat after a player was created: both clocks start at now, so neither a
    // late-beat warning nor a print line can fire on this call.
    if (!s_heartStarted) {
        s_heartStarted = true;
        s_lastHeartBeat = now;
        s_lastPrintTime = now;
    }
    // Ticks wrap after 49.7 days: compare them by unsigned 32-bit difference.
    DWORD gap = now - s_lastHeartBeat;
    if (gap > 100)
        QV_LOG_WARN("CAUTION1: heart interval " << gap);
    // Re-read after the logging so that spent measures only main->HeartBeat.
    s_lastHeartBeat = get_tick_count();
    main->HeartBeat();
    DWORD spent = get_tick_count() - s_lastHeartBeat;
    if (spent > 500)
        QV_LOG_WARN("OPHeartBeat spend too many time:" << spent);
    // Read again after the pass so the next gap leaves out time spent inside it. A 600 ms pass
    // warns once here and does not also show up as a late beat.
    s_lastHeartBeat = get_tick_count();
    DWORD sincePrint = s_lastHeartBeat - s_lastPrintTime;
    // Example: last print at 0xFFFFB1E0 (20000 ms before the wrap) and now at 10001 gives 30001,
    // which is over 30000 and prints.
    if (sincePrint > 30000) {
        QV_LOG_INFO("heartbeat print: " << s_lastHeartBeat << " last: " << s_lastPrintTime);
        s_lastPrintTime = s_lastHeartBeat;
    }
}

void NetChange() {
    QV_LOG_INFO("NetChange");
    if (!OnMainTaskThread("NetChange"))
        return;
    // The singleton is optional here; the DNS cache is emptied either way, so the next resolve of
    // any name performs a fresh lookup.
    if (Singleton())
        Singleton()->NetChange();
    CDnsManager::Instance()->ClearCache();
}

void CreateSensiviteTextFilter(const std::string strURL) {
    if (!OnMainTaskThread("CreateSensiviteTextFilter"))
        return;
    // Exclusive, so no FilterText reader can see a half-built filter.
    std::unique_lock<CWriterFirstLock> guard(s_word_filter_lock);
    QV_LOG_INFO("s_word_filter=" << static_cast<const void*>(s_word_filter) << ",strURL=" << strURL);
    // A filter that already exists is kept and the new URL is ignored; only a destroy followed by
    // a create switches URLs.
    if (!s_word_filter)
        s_word_filter = new SensiviteTextFilter::CKeyText(strURL);
}

void DestroySensiviteTextFilter() {
    if (!OnMainTaskThread("DestroySensiviteTextFilter"))
        return;
    // Deleting under the exclusive lock waits for every FilterText call still inside Filter to
    // leave before the object goes.
    std::unique_lock<CWriterFirstLock> guard(s_word_filter_lock);
    QV_LOG_INFO("s_word_filter=" << static_cast<const void*>(s_word_filter));
    delete s_word_filter;
    s_word_filter = nullptr;
}

int FilterText(const std::string strIn, std::string& strOut) {
    // Shared lock held across Filter, so a concurrent destroy waits for this call to finish;
    // strOut is left untouched when there is no filter.
    std::shared_lock<CWriterFirstLock> guard(s_word_filter_lock);
    if (!s_word_filter)
        return RV_ERROR_NOT_INITIALIZED;
    return s_word_filter->Filter(strIn, strOut);
}

void DestroyAll() {
    // With no manager the thread check is skipped, so a second DestroyAll, or one before any init,
    // still runs and finds nothing to free.
    if (CThreadManager::Peek() && !OnMainTaskThread("DestroyAll"))
        return;
    // Facades, players and the filter hold timers and messages bound to the
    // core's threads: they go before the threads do.
    delete COffLinePlayInstantce::s_instance;
    COffLinePlayInstantce::s_instance = nullptr;
    {
        std::unique_lock<CWriterFirstLock> guard(s_word_filter_lock);
        delete s_word_filter;
        s_word_filter = nullptr;
    }
    // Runs before the manager is destroyed, so messages and timers released by the deletes above
    // finish on live threads.
    FlushCoreThreads();
    CThreadManager::Destroy();
}
