// COffLinePlayInstantce: the one process-wide object behind the entry points.
// It keeps the environment settings given at start-up and the book of every
// live player facade, speaker publisher, recorded-session player and download
// service handed out. Created on first use, destroyed by ClearOfflinePlayEnv
// or DestroyAll; used only on the core's main task thread (no lock).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "core/base/base_types.h"
#include "core/live/live_player_factory.h"
#include "core/live/rtmp_publish_interface.h"
#include "core/play/live_types.h"

class CLivePlayerWrapper;
class IRtmpPlayer;

class COffLinePlayInstantce {
public:
    COffLinePlayInstantce();
    // Deletes the download service, the single recorded player (at once) and
    // every facade (each with its own publisher); forgets the rest.
    ~COffLinePlayInstantce();
    COffLinePlayInstantce(const COffLinePlayInstantce&) = delete;
    COffLinePlayInstantce& operator=(const COffLinePlayInstantce&) = delete;

    // The singleton; exported as a symbol.
    static COffLinePlayInstantce* s_instance;
    static COffLinePlayInstantce* GetInstance(); // creates it when missing

    int Init(BOOL bMobile, VideoRawType videoRawType, int nServiceType, AudioSampleSizeType audioType,
             BOOL bDocBySWF, DWORD dwDeviceType);

    // Null (logged) for a cache directory that is empty, "/" or relative.
    IRtmpPlayer* CreateRtmpPlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                                  const std::string& strAlbAddress, const std::string& strCacheDir,
                                  const std::string& strReportUrl, BOOL bDocByData);
    // An unknown pointer is logged and left alone.
    void DestroyRtmpPlayer(IRtmpPlayer* player);
    IQvRtmpPublish* CreateSpeaker(IQvRtmpPublishSink* pSink, LONGLONG llSiteID, LONGLONG llUserID,
                                  const std::string& strUserName, const std::string& strAlbAddress,
                                  VideoRawType videoRawType, DWORD dwAVType, const std::string& strAudioType,
                                  int64_t key);
    IQvRtmpPublish* CreateSpeakerQuick(IQvRtmpPublishSink* pSink, VideoRawType videoRawType, DWORD dwAVType,
                                       const std::string& strAudioType, int64_t key);
    void DestroySpeaker(int64_t key);
    IOfflinePlayer* CreatePlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                                 const std::string& strAlbAddress, const std::string& strCacheDir,
                                 const std::string& strClientAPIURL, const std::string& strReportUrl,
                                 const std::string& strUserData, bool multiInstance);
    // 0, or 10011 (logged) for a pointer that was not handed out.
    int DestroyPlayer(IOfflinePlayer* player);
    IDownloadService* CreateDownload(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                                     const std::string& strAlbAddress, const std::string& strClientAPIURL,
                                     BOOL isDocDownloadPng);
    int DestroyDownload();
    // Every facade clears its data centre and fails over.
    void NetChange();

    size_t LivePlayerCount() const { return m_livePlayers.size(); }
    CLivePlayerWrapper* FindLivePlayer(int64_t key) const;

private:
    // Hands the chat-history address to the recorded-session readers.
    void SetChatDownloadInfo(const std::string& strClientAPIURL, LONGLONG llSiteID, LONGLONG llUserID);

    IDownloadService* m_download = nullptr;               // owned
    IOfflinePlayer* m_singlePlayer = nullptr;             // owned
    std::set<IOfflinePlayer*> m_players;                  // multi-instance recorded players
    std::map<int64_t, CLivePlayerWrapper*> m_livePlayers; // owned
    std::map<int64_t, IQvRtmpPublish*> m_speakers;        // not owned: each facade owns its publisher
    BOOL m_bMobile = FALSE;
    BOOL m_bDocBySWF = FALSE;
    DWORD m_dwDeviceType = 0;
    VideoRawType m_videoRawType = VIDEO_RAW_RGB24;
    AudioSampleSizeType m_audioSampleSizeType = AUDIO_16K_MONO;
    int m_nServiceType = 0;
};
