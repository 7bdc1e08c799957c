// The core's exported entry points: environment, live players, speakers,
// recorded players, download service, the heartbeat pump, the network-change
// hook, the sensitive-word filter and the two microphone level functions.
// Exported from velmora under their plain names (DestroyAll with C++
// linkage).
//
// Every entry point but FilterText, set_log_level and the level functions
// must be called on the core's main task thread: the thread whose first
// InitOfflinePlayEnv created the thread manager. Called on another thread
// they log an error and do nothing (null or 10005). FilterText may be called
// on any thread.
#pragma once

#include "core/base/util/export.h"

#include <cstdint>
#include <string>

#include "core/base/base_types.h"
#include "core/base/log/log_wrapper.h" // set_log_level
#include "core/live/rtmp_player_interface.h"
#include "core/live/rtmp_publish_interface.h"
#include "core/play/live_types.h"

class IOfflinePlayer;
class IDownloadService;

namespace SensiviteTextFilter {
class CKeyText;
}
// The one sensitive-word filter, null when none; set and cleared on the main
// task thread under the entry points' filter lock.
extern SensiviteTextFilter::CKeyText* s_word_filter;

extern "C" {

// Creates the thread manager on first use (the caller becomes the main task
// thread) and the singleton, logs the build and the settings, stores them.
QV_EXPORT void InitOfflinePlayEnv(BOOL bMobile, VideoRawType videoRawType, int nServiceType,
                                  AudioSampleSizeType audioSampleSizeType, BOOL bDocBySWF,
                                  DWORD dwDeviceType);
QV_EXPORT void ClearOfflinePlayEnv();
// A new facade filed under its own address; null for a cache directory that
// is empty, "/" or relative.
QV_EXPORT IRtmpPlayer* CreateRtmpPlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                                        const std::string& strAlbAddress, const std::string& strCacheDir,
                                        const std::string& strReportUrl, BOOL bDocByData,
                                        BOOL supportMultiInst);
// An unknown pointer is logged and left alone.
QV_EXPORT void DestroyRtmpPlayer(IRtmpPlayer* player);
QV_EXPORT IQvRtmpPublish* CreateSpeaker(IQvRtmpPublishSink* pSink, LONGLONG llSiteID, LONGLONG llUserID,
                                        const std::string& strUserName, const std::string& strAlbAddress,
                                        VideoRawType videoRawType, DWORD dwAVType,
                                        const std::string& strAudioType, int64_t playerKey);
QV_EXPORT IQvRtmpPublish* CreateSpeakerQuick(IQvRtmpPublishSink* pSink, VideoRawType videoRawType,
                                             DWORD dwAVType, const std::string& strAudioType,
                                             int64_t playerKey);
QV_EXPORT void DestroySpeaker(IQvRtmpPublish* publisher, int64_t playerKey);
// Always null / nothing: no stand-alone publisher.
QV_EXPORT void* CreateRtmpPublisher();
QV_EXPORT void DestroyRtmpPublisher();
QV_EXPORT IOfflinePlayer*
CreateOfflinePlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                    const std::string& strAlbAddress, const std::string& strClientAPIURL,
                    const std::string& strReportUrl, const std::string& strUserData);
QV_EXPORT IOfflinePlayer* CreateOnlinePlayer(LONGLONG llSiteID, LONGLONG llUserID,
                                             const std::string& strUserName, const std::string& strAlbAddress,
                                             const std::string& strCacheDir,
                                             const std::string& strClientAPIURL,
                                             const std::string& strReportUrl, bool supportMultiInst,
                                             const std::string& strUserData);
// 0; 10015 without the singleton; 10011 for a pointer not handed out.
QV_EXPORT int DestroyOfflinePlayer(IOfflinePlayer* player);
QV_EXPORT IDownloadService* CreateDownloadService(LONGLONG llSiteID, LONGLONG llUserID,
                                                  const std::string& strUserName,
                                                  const std::string& strAlbAddress,
                                                  const std::string& strClientAPIURL, BOOL isDocDownloadPng);
// 0; 10015 without the singleton.
QV_EXPORT int DestroyDownloadService(IDownloadService* service);
// One pass of the main task thread with timing checks.
QV_EXPORT void OPHeartBeat();
// Every facade fails over with no data centre; the DNS cache is emptied.
QV_EXPORT void NetChange();
QV_EXPORT void CreateSensiviteTextFilter(const std::string strURL);
QV_EXPORT void DestroySensiviteTextFilter();
// 10002 without a filter (output untouched), else 0. Any thread.
QV_EXPORT int FilterText(const std::string strIn, std::string& strOut);

// The microphone level 0 to 9 of a block of signed 16-bit samples in host
// byte order (length in bytes): the peak magnitude through the level table;
// 0 for null or fewer than 2 bytes. Any thread.
QV_EXPORT int GetLevelBySample(const void* pcm, int length);
// The same level times 10 (0 to 90) of `count` samples; 0 for null or a
// count below 1. Any thread.
QV_EXPORT unsigned short GetVolumeLevel(short* samples, int count);

} // extern "C"

// Destroys the singleton (every facade with its player and publisher) and the
// word filter, then the thread manager (every thread, every singleton), so a
// later InitOfflinePlayEnv starts a fresh core.
QV_EXPORT void DestroyAll();
