/*
 * Keeps one lazily created, process-wide object that records the settings given to Init and acts
 * as the registry for everything handed out. Live player facades are keyed by their own address,
 * and speaker publishers sit under the same key. Recorded-session players live either in one
 * single-instance slot or in a set of multi-instance players, and there is at most one download
 * service. Recorded players and the download service come from factory structs fetched at call
 * time, whose function pointers may be null, so each pointer is checked before it is called.
 * Init's values are copied into each object as it is made, so Init should come before the create
 * calls.
 */
#include "core/api/offline_play_instance.h"

#include <vector>

#include "core/api/player_kinds.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/live/live_player_wrapper.h"

// Null until GetInstance first runs.
COffLinePlayInstantce* COffLinePlayInstantce::s_instance = nullptr;

namespace {

// The facade's address as an integer. Casting the same pointer back always gives the same key, so
// callers can pass the key to the speaker functions and DestroyRtmpPlayer finds the entry.
int64_t KeyOf(const void* facade) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(facade));
}

} // namespace

COffLinePlayInstantce::COffLinePlayInstantce() {
    QV_LOG_INFO_THIS("COffLinePlayInstantce created");
    // Everything the entry points make comes through this instance.
    EnsurePlayerKinds();
}

COffLinePlayInstantce::~COffLinePlayInstantce() {
    QV_LOG_INFO_THIS("COffLinePlayInstantce destroy begin");
    // The download service and the single recorded player are destroyed through their factories,
    // and only when a destroy function exists.
    DestroyDownload();
    if (m_singlePlayer) {
        if (auto destroy = GetOfflinePlayerFactory().destroy)
            destroy(m_singlePlayer);
        m_singlePlayer = nullptr;
    }
    for (auto& entry : m_livePlayers)
        delete entry.second;
    m_livePlayers.clear();
    // Speaker entries are only forgotten, because deleting the facades above already dealt with
    // their publishers.
    m_speakers.clear();
    // Multi-instance recorded players delete themselves (2 s after their destroy).
    m_players.clear();
    QV_LOG_INFO_THIS("COffLinePlayInstantce destroy end");
}

COffLinePlayInstantce* COffLinePlayInstantce::GetInstance() {
    // The check and creation take no lock.
    if (!s_instance)
        s_instance = new COffLinePlayInstantce;
    return s_instance;
}

int COffLinePlayInstantce::Init(BOOL bMobile, VideoRawType videoRawType, int nServiceType,
                                AudioSampleSizeType audioType, BOOL bDocBySWF, DWORD dwDeviceType) {
    // Only records the values; objects created earlier keep the settings they were given.
    m_bMobile = bMobile;
    m_videoRawType = videoRawType;
    m_nServiceType = nServiceType;
    m_audioSampleSizeType = audioType;
    m_bDocBySWF = bDocBySWF;
    m_dwDeviceType = dwDeviceType;
    return RV_OK;
}

IRtmpPlayer* COffLinePlayInstantce::CreateRtmpPlayer(LONGLONG llSiteID, LONGLONG llUserID,
                                                     const std::string& strUserName,
                                                     const std::string& strAlbAddress,
                                                     const std::string& strCacheDir,
                                                     const std::string& strReportUrl, BOOL bDocByData) {
    // The players clean their cache directory: never let that be the root or
    // a directory that depends on the process's working directory.
    if (strCacheDir.empty() || strCacheDir == "/" || strCacheDir[0] != '/') {
        QV_LOG_ERROR_THIS("refused cache directory strCacheDir=" << strCacheDir);
        return nullptr;
    }
    auto* facade = new CLivePlayerWrapper(llSiteID, llUserID, strUserName, strAlbAddress, m_videoRawType,
                                          m_audioSampleSizeType, m_bMobile, strCacheDir, strReportUrl,
                                          bDocByData, m_bDocBySWF, m_dwDeviceType, TRUE);
    // The map owns the facade until DestroyRtmpPlayer or the destructor deletes it.
    m_livePlayers[KeyOf(facade)] = facade;
    QV_LOG_INFO_THIS("facade=" << static_cast<const void*>(facade) << ",count=" << m_livePlayers.size());
    return facade;
}

void COffLinePlayInstantce::DestroyRtmpPlayer(IRtmpPlayer* player) {
    // The key is the facade's own address, as CreateRtmpPlayer handed it out.
    int64_t key = KeyOf(static_cast<const void*>(player));
    auto speaker = m_speakers.find(key);
    auto facade = m_livePlayers.find(key);
    // The speaker is closed through its facade before that facade is deleted. If the facade is
    // unknown, the speaker entry is still erased and nothing is closed.
    if (speaker != m_speakers.end()) {
        if (speaker->second && facade != m_livePlayers.end() && facade->second)
            facade->second->CloseSpeaker();
        m_speakers.erase(speaker);
    }
    if (facade == m_livePlayers.end()) {
        QV_LOG_ERROR_THIS("unknown player=" << static_cast<const void*>(player) << ", left alone");
        return;
    }
    delete facade->second;
    m_livePlayers.erase(facade);
}

CLivePlayerWrapper* COffLinePlayInstantce::FindLivePlayer(int64_t key) const {
    auto it = m_livePlayers.find(key);
    return it == m_livePlayers.end() ? nullptr : it->second;
}

IQvRtmpPublish* COffLinePlayInstantce::CreateSpeaker(IQvRtmpPublishSink* pSink, LONGLONG llSiteID,
                                                     LONGLONG llUserID, const std::string& strUserName,
                                                     const std::string& strAlbAddress,
                                                     VideoRawType videoRawType, DWORD dwAVType,
                                                     const std::string& strAudioType, int64_t key) {
    // Key 0 always returns null. It is logged only when facades exist, because then the caller
    // should have named one.
    if (key == 0) {
        if (!m_livePlayers.empty())
            QV_LOG_ERROR_THIS("CreateSpeaker failed in multi-instance mode, rtmp_player_ptr must be set");
        return nullptr;
    }
    auto filed = m_speakers.find(key);
    // A repeat call returns the publisher already recorded and ignores the new arguments.
    if (filed != m_speakers.end())
        return filed->second;
    CLivePlayerWrapper* facade = FindLivePlayer(key);
    if (!facade)
        return nullptr;
    IQvRtmpPublish* publisher = facade->OpenSpeaker(pSink, llSiteID, llUserID, strUserName, strAlbAddress,
                                                    videoRawType, dwAVType, strAudioType);
    // The result is stored even when it is null, so later calls return that null through the
    // lookup above without opening again.
    m_speakers[key] = publisher;
    return publisher;
}

// Follows the same rules as CreateSpeaker, but the facade opens the publisher without identity
// arguments.
IQvRtmpPublish* COffLinePlayInstantce::CreateSpeakerQuick(IQvRtmpPublishSink* pSink,
                                                          VideoRawType videoRawType, DWORD dwAVType,
                                                          const std::string& strAudioType, int64_t key) {
    if (key == 0) {
        if (!m_livePlayers.empty())
            QV_LOG_ERROR_THIS(
                "CreateSpeakerQuick failed in multi-instance mode, rtmp_player_ptr must be set");
        return nullptr;
    }
    auto filed = m_speakers.find(key);
    if (filed != m_speakers.end())
        return filed->second;
    CLivePlayerWrapper* facade = FindLivePlayer(key);
    if (!facade)
        return nullptr;
    IQvRtmpPublish* publisher = facade->OpenSpeakerQuick(pSink, videoRawType, dwAVType, strAudioType);
    m_speakers[key] = publisher;
    return publisher;
}

void COffLinePlayInstantce::DestroySpeaker(int64_t key) {
    if (key == 0) {
        if (!m_livePlayers.empty())
            QV_LOG_WARN_THIS("DestroySpeaker ignored in multi-instance mode, rtmp_player_ptr must be set");
        return;
    }
    auto filed = m_speakers.find(key);
    // Nothing happens unless a non-null publisher is recorded and its facade still exists. In
    // every other case the entry is kept.
    if (filed == m_speakers.end() || !filed->second)
        return;
    auto facade = m_livePlayers.find(key);
    if (facade == m_livePlayers.end())
        return;
    if (facade->second)
        facade->second->CloseSpeaker();
    m_speakers.erase(filed);
}

void COffLinePlayInstantce::SetChatDownloadInfo(const std::string& strClientAPIURL, LONGLONG llSiteID,
                                                LONGLONG llUserID) {
    // An empty address leaves any address set earlier in place.
    if (strClientAPIURL.empty())
        return;
    if (auto set = GetDownloadServiceFactory().setChatDownloadInfo)
        set(strClientAPIURL, llSiteID, llUserID);
    else
        QV_LOG_WARN_THIS("no recorded-media readers in this build, chat-history address not kept");
}

IOfflinePlayer*
COffLinePlayInstantce::CreatePlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                                    const std::string& strAlbAddress, const std::string& strCacheDir,
                                    const std::string& strClientAPIURL, const std::string& strReportUrl,
                                    const std::string& strUserData, bool multiInstance) {
    // Runs even when the player is refused below, so the chat-history address is updated
    // regardless.
    SetChatDownloadInfo(strClientAPIURL, llSiteID, llUserID);
    // In single mode a second player is refused while one exists; multi-instance players never
    // touch that slot.
    if (!multiInstance && m_singlePlayer)
        return nullptr;
    COfflinePlayerFactory factory = GetOfflinePlayerFactory();
    if (!factory.create) {
        QV_LOG_ERROR_THIS("no COfflinePlay in this build");
        return nullptr;
    }
    COfflinePlayerParams params;
    params.strAlbAddress = strAlbAddress;
    params.llSiteID = llSiteID;
    params.llUserID = llUserID;
    params.strUserName = strUserName;
    params.videoRawType = m_videoRawType;
    params.audioSampleSizeType = m_audioSampleSizeType;
    params.bMobile = m_bMobile;
    params.strCacheDir = strCacheDir;
    params.strReportUrl = strReportUrl;
    params.bDocBySWF = m_bDocBySWF;
    // The readers are told whether a client API address was given at all.
    params.bHaveClientApi = strClientAPIURL.empty() ? FALSE : TRUE;
    params.serviceType = static_cast<ServiceType>(m_nServiceType);
    params.strUserData = strUserData;
    params.bMultiInstance = multiInstance ? TRUE : FALSE;
    IOfflinePlayer* player = factory.create(params);
    if (!player)
        return nullptr;
    if (multiInstance)
        m_players.insert(player);
    else
        m_singlePlayer = player;
    return player;
}

int COffLinePlayInstantce::DestroyPlayer(IOfflinePlayer* player) {
    COfflinePlayerFactory factory = GetOfflinePlayerFactory();
    // The multi-instance set is searched first, then the single slot. The null check stops a null
    // pointer from matching an empty slot.
    auto it = m_players.find(player);
    if (it != m_players.end()) {
        m_players.erase(it);
    } else if (player && player == m_singlePlayer) {
        m_singlePlayer = nullptr;
    } else {
        QV_LOG_ERROR_THIS("unknown recorded player=" << static_cast<const void*>(player) << ", left alone");
        return RV_ERROR_NOT_FOUND;
    }
    // Prefers the delayed self-destroy when the factory offers one, and otherwise destroys at
    // once.
    if (factory.destroySelfDelay)
        factory.destroySelfDelay(player);
    else if (factory.destroy)
        factory.destroy(player);
    return RV_OK;
}

IDownloadService* COffLinePlayInstantce::CreateDownload(LONGLONG llSiteID, LONGLONG llUserID,
                                                        const std::string& strUserName,
                                                        const std::string& strAlbAddress,
                                                        const std::string& strClientAPIURL,
                                                        BOOL isDocDownloadPng) {
    SetChatDownloadInfo(strClientAPIURL, llSiteID, llUserID);
    // Only one download service may exist; while it does, null is returned rather than the
    // existing one.
    if (m_download)
        return nullptr;
    CDownloadServiceFactory factory = GetDownloadServiceFactory();
    if (!factory.create) {
        QV_LOG_ERROR_THIS("no CRecordDownloadImp in this build");
        return nullptr;
    }
    CDownloadServiceParams params;
    params.strAlbAddress = strAlbAddress;
    params.llSiteID = llSiteID;
    params.llUserID = llUserID;
    params.strUserName = strUserName;
    params.bMobile = m_bMobile;
    params.nServiceType = m_nServiceType;
    params.bDocBySWF = m_bDocBySWF;
    params.bHaveClientApi = strClientAPIURL.empty() ? FALSE : TRUE;
    params.isDocDownloadPng = isDocDownloadPng;
    m_download = factory.create(params);
    return m_download;
}

int COffLinePlayInstantce::DestroyDownload() {
    // Repeat calls are harmless: the pointer is cleared, and the result is RV_OK either way.
    if (m_download) {
        if (auto destroy = GetDownloadServiceFactory().destroy)
            destroy(m_download);
        m_download = nullptr;
    }
    return RV_OK;
}

void COffLinePlayInstantce::NetChange() {
    // A sink may destroy a facade from inside its OnReconnecting: walk a copy
    // of the keys and look each one up again.
    std::vector<int64_t> keys;
    for (auto& entry : m_livePlayers)
        keys.push_back(entry.first);
    for (int64_t key : keys) {
        // A facade destroyed by an earlier one's callback is no longer found, so it is skipped.
        if (CLivePlayerWrapper* facade = FindLivePlayer(key))
            facade->ClearIdcId();
    }
}
