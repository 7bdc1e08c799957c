// VodPlayer: creation, opening, controls, the audio session, closing and the
// sink callbacks that are not media output (those are in
// vod_player_output.cpp).
#include "kit/vod/player/vod_player.h"

#include <filesystem>
#include <utility>

#include "kit/common/qvp_log.h"
#include "kit/vod/records/vod_globale_config.h"
#include "kit/vod/records/vod_recording_id.h"
#include "os/application.h"
#include "os/audio/audio_session.h"
#include "os/notification_center.h"
#include "os/paths.h"
#include "os/user_defaults.h"

namespace {

// Wall-clock seconds since the epoch as a double, used to stamp when playback started.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const char* yesNo(bool flag) {
    return flag ? "YES" : "NO";
}

} // namespace

VodPlayer::VodPlayer(bool multi) : m_multiEnable(multi) {}

// A single-instance player on the shared core bridge with a cache count of 1. The player is owned
// by a shared_ptr before setUp runs, so weak_from_this inside setUp returns a usable weak pointer;
// called from the constructor it would return an empty one.
std::shared_ptr<VodPlayer> VodPlayer::init() {
    std::shared_ptr<VodPlayer> player(new VodPlayer(false));
    player->m_plimsaImpl = QVPlimsaImpl::shareManage();
    player->cacheNum = 1;
    os::log("Plimsa version :  %s", "4.1.5");
    player->setUp();
    return player;
}

// A multi-instance player gets its own bridge from create() instead of the shared one, and a cache
// count of 10. m_multiEnable turns on the destroy guard and the pause-on-first-frame behaviour.
std::shared_ptr<VodPlayer> VodPlayer::initMultInst() {
    std::shared_ptr<VodPlayer> player(new VodPlayer(true));
    player->m_plimsaImpl = QVPlimsaImpl::create();
    player->cacheNum = 10;
    os::log("Plimsa version mult:  %s", "4.1.5");
    player->setUp();
    return player;
}

// Must run after the player is owned by a shared_ptr, because makeSinkDelegate captures
// weak_from_this. The default category option 13 already includes the bit that
// setSessionCategoryOption always forces.
void VodPlayer::setUp() {
    m_playStartTime = nowSeconds();
    m_softVideoQueue = os::DispatchQueue::create("softvideoqueue");
    m_annoParse = std::make_shared<QVPVAnnoParse>();
    m_sessionCategoryOption = 13;
    makeSinkDelegate();
    wireChatCallbacks();
}

// Tears down the core's player and drops both observer registrations, so no notification reaches a
// destroyed object.
VodPlayer::~VodPlayer() {
    QVP_LOG("vodPlayer -- dealloc");
    m_plimsaImpl->destroyOfflinePlayer(nullptr);
    m_notificationManager.removeAllObservers(this);
    os::NotificationCenter::defaultCenter().removeObserver(this);
}

// Every sink callback captures a weak pointer, so the sink never keeps the player alive and a
// callback arriving after the player is gone does nothing. Callbacks that forward straight to the
// app check guarded here; the rest call member handlers.
void VodPlayer::makeSinkDelegate() {
    std::weak_ptr<VodPlayer> weak = weak_from_this();
    auto d = std::make_shared<VodAVDocSinkDelegate>();
    d->OnInit = [weak](int32_t result, bool video, uint32_t length, const nlohmann::json& docs, int32_t n) {
        if (auto self = weak.lock()) {
            self->OnInit(result, video, length, docs, n);
        }
    };
    d->onDocIndex = [weak](const nlohmann::json& docs, int32_t) {
        auto self = weak.lock();
        if (!self || self->guarded("onDocIndex")) {
            return;
        }
        if (auto app = self->appDelegate(); app && app->onDocInfo) {
            app->onDocInfo(docs);
        }
    };
    d->onVideoBegin = [weak] {
        auto self = weak.lock();
        if (!self || self->guarded("onVideoBegin")) {
            return;
        }
        QVP_LOG("onVideoBegin");
        if (auto app = self->appDelegate(); app && app->onVideoStart) {
            app->onVideoStart();
        }
    };
    d->onVideoEnd = [weak] {
        auto self = weak.lock();
        if (!self || self->guarded("onVideoEnd")) {
            return;
        }
        QVP_LOG("onVideoEnd");
        if (auto app = self->appDelegate(); app && app->onVideoEnd) {
            app->onVideoEnd();
        }
    };
    d->OnFirstFrameNfy = [weak] {
        if (auto self = weak.lock()) {
            self->OnFirstFrameNfy();
        }
    };
    d->onAudio = [weak](uint32_t time, const QVVodData& data, uint32_t len, uint16_t level) {
        if (auto self = weak.lock()) {
            self->onAudio(time, data, len, level);
        }
    };
    d->onVideo = [weak](uint32_t time, const QVVodData& data, uint32_t len) {
        if (auto self = weak.lock()) {
            self->onVideo(time, data, len);
        }
    };
    d->onVideoParam = [weak](uint32_t time, uint32_t h, uint32_t w, bool real) {
        if (auto self = weak.lock()) {
            self->onVideoParam(time, h, w, real);
        }
    };
    d->onSeek = [weak](int32_t position) {
        auto self = weak.lock();
        if (!self || self->guarded("onSeek")) {
            return;
        }
        if (auto app = self->appDelegate(); app && app->onSeek) {
            app->onSeek(position);
        }
    };
    d->OnBuffer = [weak](bool buffering) {
        auto self = weak.lock();
        if (!self || self->guarded("OnBuffer")) {
            return;
        }
        if (auto app = self->appDelegate(); app && app->OnBuffer) {
            app->OnBuffer(buffering);
        }
    };
    d->onStop = [weak] {
        if (auto self = weak.lock()) {
            self->onStop();
        }
    };
    d->onRecordInfo = [weak](const std::shared_ptr<QVRecordInfo>& info) {
        auto self = weak.lock();
        if (!self || self->guarded("onRecordInfo")) {
            return;
        }
        auto app = self->appDelegate();
        if (!app) {
            return;
        }
        // The full onRecordInfo callback takes precedence. The duration-only callback is used only
        // when the app did not set the full one.
        if (app->onRecordInfo) {
            app->onRecordInfo(info);
        } else if (app->onRecordInfoDuration) {
            app->onRecordInfoDuration(info->storage, info->duration, info->startTime);
        }
    };
    d->onVodReceiveBroadcastMessage =
        [weak](const std::vector<std::shared_ptr<QVVodBroadcastMessage>>& messages) {
            auto self = weak.lock();
            if (!self || self->guarded("onVodReceiveBroadcastMessage")) {
                return;
            }
            if (auto app = self->appDelegate(); app && app->onVodReceiveBroadcastMessage) {
                app->onVodReceiveBroadcastMessage(messages);
            }
        };
    d->onVodLayoutSet = [weak](uint32_t layout, int32_t type) {
        if (auto self = weak.lock()) {
            self->onVodLayoutSet(layout, type);
        }
    };
    d->onPage = [weak](uint32_t ts, const QVVodData&, uint32_t, uint32_t w, uint32_t h) {
        if (auto self = weak.lock()) {
            self->onPage(ts, w, h);
        }
    };
    d->onPageStrAnimations = [weak](uint32_t ts, const QVVodData& data, uint32_t, uint32_t w, uint32_t h,
                                    const std::string& animations) {
        if (auto self = weak.lock()) {
            self->onPageStrAnimations(ts, data, w, h, animations);
        }
    };
    d->vodGoToAnimationStep = [weak](int32_t step) {
        if (auto self = weak.lock()) {
            self->vodGoToAnimationStep(step);
        }
    };
    d->vodDrawAnno = [weak](const std::string& xml) {
        if (auto self = weak.lock()) {
            self->vodDrawAnno(xml);
        }
    };
    d->OnPagePngFile = [weak](const std::string& path) {
        if (auto self = weak.lock()) {
            self->OnPagePngFile(path);
        }
    };
    // Heartbeat thread: answered from the shared state alone.
    d->OnGetAudioQueueLen = [state = m_audioQueue]() -> int32_t { return state->length(); };
    m_sinkDelegate = std::move(d);
}

// True only for a destroyed multi-instance player; a single-instance player keeps serving calls
// after destroy. When it refuses, it logs the caller's name.
bool VodPlayer::guarded(const char* function) const {
    if (m_isDestroy && m_multiEnable) {
        os::log("Velmora : %s [Line %d] vodplayer is destroy!", function, __LINE__);
        return true;
    }
    return false;
}

// This file reports these status codes: 0 after a successful init, 1 on pause, 2 on resume, 3 once
// the core has destroyed the player, and 4 on stop.
void VodPlayer::reportStatus(uint32_t status) {
    if (guarded("onVodPlayStatus")) {
        return;
    }
    if (auto app = appDelegate(); app && app->onVodPlayStatus) {
        app->onVodPlayStatus(status);
    }
}

// The bit of value 4 is always set: passing 1 stores 5, and passing 13 stores 13. The stored value
// is applied at the next enableBackgroundMode.
void VodPlayer::setSessionCategoryOption(unsigned long option) {
    m_sessionCategoryOption = option | 4;
    QVP_LOG("%lu", m_sessionCategoryOption);
}

// Reads and writes the process-wide config, so every player instance shares this setting.
bool VodPlayer::hardwareAccelerate() const {
    return VodGlobaleConfig::sharedInstance().hardwareAccelerate;
}

void VodPlayer::setHardwareAccelerate(bool on) {
    VodGlobaleConfig::sharedInstance().hardwareAccelerate = on;
    QVP_LOG("%d", on ? 1 : 0);
}

// Ignores the download id, so all recordings share documents/onLine. Directory creation reports
// into a local error_code so it cannot throw, and the path is returned whether or not creation
// succeeded.
std::string VodPlayer::cachePathByDownloadId(const std::string&) {
    const std::string path = os::paths::documentsDirectory() + "/onLine";
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return path;
}

// Both open paths call this before the core player is created. It passes the current global
// acceleration and pixel format along with the item's sc.
void VodPlayer::environment() {
    const VodGlobaleConfig& config = VodGlobaleConfig::sharedInstance();
    m_plimsaImpl->initOfflinePlayEnv(config.hardwareAccelerate, static_cast<int32_t>(playItem->sc),
                                     qvVodDeviceType(), false, config.pixelFormat);
}

// Only a URL whose last path segment ends in .xml gets a chat address. Any other URL leaves
// m_chatXMLURL and the stored default unchanged.
void VodPlayer::setChatXML() {
    const std::string url = playItem->strURL.value_or("");
    const size_t slash = url.rfind('/');
    const std::string last = slash == std::string::npos ? url : url.substr(slash + 1);
    if (last.size() < 4 || last.compare(last.size() - 4, 4, ".xml") != 0) {
        return;
    }
    std::string chat = url;
    // Replaces every occurrence of the last segment. The next search starts 8 characters past the
    // match, the length of "chat.xml", so inserted text is not searched again. Example:
    // .../a/record.xml becomes .../a/chat.xml.
    for (size_t at = chat.find(last); at != std::string::npos; at = chat.find(last, at + 8)) {
        chat.replace(at, last.size(), "chat.xml");
    }
    os::log("chatxml: %s", chat.c_str());
    m_chatXMLURL = chat;
    os::UserDefaults::standard().setString(chat, "quorvaneChatXML");
    os::UserDefaults::standard().synchronize();
}

std::string VodPlayer::clientAPIURL(bool chatPost) const {
    if (!chatPost) {
        return "";
    }
    // The core speaks verified TLS: the history address follows the site's
    // scheme like the other site requests.
    const char* scheme = VodGlobaleConfig::sharedInstance().httpMode ? "http" : "https";
    return std::string(scheme) + "://" + playItem->mDomain +
           "/clientapi/apichannel?sc=" + std::to_string(playItem->sc);
}

// Opening a player that is already playing stops it first. The core's previous player is destroyed
// before the online one is created, and play gets the sink built in setUp.
void VodPlayer::OnlinePlay(bool chatPost, bool) {
    if (guarded(__PRETTY_FUNCTION__) || !playItem) {
        return;
    }
    QVP_LOG("");
    if (m_playing) {
        stop();
    }
    m_isOnlinePlay = true;
    m_firstAVData = false;
    m_playStartTime = nowSeconds();
    environment();
    setChatXML();
    const std::string cache = cachePathByDownloadId(playItem->strDownloadID);
    // The old core player is destroyed, with no completion, before the new one is created, even
    // when stop has already closed it.
    m_plimsaImpl->destroyOfflinePlayer(nullptr);
    m_plimsaImpl->createOnlinePlayer(playItem->llSiteID, playItem->llUserID, playItem->strUserName,
                                     playItem->strAlbAddress, cache, clientAPIURL(chatPost),
                                     playItem->vodUserReportUrl.value_or(""), m_multiEnable,
                                     playItem->userData.value_or(""));
    std::weak_ptr<VodPlayer> weak = weak_from_this();
    m_plimsaImpl->play(m_sinkDelegate, playItem->strURL.value_or(""), playItem->strDownloadID, playItem->tid,
                       playItem->hostID, playItem->cdnList.value_or(""), flvEnabled, cacheNum,
                       [weak](int32_t) {
                           if (auto self = weak.lock()) {
                               self->m_isComputeFirstVideoDate = true;
                           }
                       });
    // A multi-instance player opens with m_playing false and its audio paused. One second later
    // OnFirstFrameNfy runs and pauses the core too, unless resume was called in the meantime. A
    // single instance plays at once and takes the audio session.
    m_playing = !m_multiEnable;
    if (!m_multiEnable) {
        enableBackgroundMode();
    }
    registerObservers();
    startAudio(!m_multiEnable);
    if (m_multiEnable) {
        os::DispatchQueue::main()->asyncAfter(std::chrono::seconds(1), [weak] {
            if (auto self = weak.lock()) {
                self->OnFirstFrameNfy();
            }
        });
    }
}

// Plays a downloaded recording from its folder's record.xml. Unlike the online path, the download
// id and tid are passed empty, and the player always counts as playing, even in multi-instance
// mode.
void VodPlayer::OfflinePlay(bool chatPost) {
    if (guarded(__PRETTY_FUNCTION__) || !playItem) {
        return;
    }
    QVP_LOG("");
    // The recording id becomes a folder name: refused before anything
    // reaches the core.
    const std::string folder = qvVodDownloadFolder(playItem->strDownloadID);
    if (folder.empty()) {
        QVP_LOG("OfflinePlay refused: recording id is not a folder name");
        return;
    }
    if (m_playing) {
        stop();
    }
    m_isOfflinePlay = true;
    environment();
    setChatXML();
    m_plimsaImpl->destroyOfflinePlayer(nullptr);
    m_plimsaImpl->createOfflinePlayer(playItem->llSiteID, playItem->llUserID, playItem->strUserName,
                                      playItem->strAlbAddress, clientAPIURL(chatPost),
                                      playItem->userData.value_or(""));
    const std::string recordPath = folder + "/record.xml";
    os::log("OfflinePlay record path: %s", recordPath.c_str());
    m_plimsaImpl->play(m_sinkDelegate, recordPath, "", "", playItem->hostID, playItem->cdnList.value_or(""),
                       flvEnabled, cacheNum, [](int32_t) {});
    m_playing = true;
    enableBackgroundMode();
    registerObservers();
    startAudio(true);
}

// The audio player is stored in the shared queue under its mutex even when it is null, so the
// heartbeat's length query sees the current player or none. Mute and volume are reset on each
// open.
void VodPlayer::startAudio(bool resumeIt) {
    auto audio = vodAudioPlayer();
    {
        std::lock_guard<std::mutex> lock(m_audioQueue->mutex);
        m_audioQueue->player = audio;
    }
    if (!audio) {
        return;
    }
    audio->speakerMute(false);
    audio->adjustSpeakerVolumeTo(1.0f);
    if (resumeIt) {
        audio->resume();
    } else {
        audio->pause();
    }
}

// The category is set only when it or its options differ from what this player wants, and the mode
// only when it is not the default. Failures are logged and playback goes on. Activation is
// attempted in every case.
void VodPlayer::enableBackgroundMode() {
    auto& session = os::AudioSession::sharedInstance();
    if (session.category() == os::AVAudioSessionCategoryPlayback) {
        if (session.categoryOptions() != m_sessionCategoryOption &&
            session.setCategory(os::AVAudioSessionCategoryPlayback, m_sessionCategoryOption) != 0) {
            QVP_LOG("AVAudioSession setCategory error: %s", "(null)");
        }
    } else if (session.setCategory(os::AVAudioSessionCategoryPlayback, m_sessionCategoryOption) != 0) {
        QVP_LOG("AVAudioSession setCategory error: %s", "(null)");
    }
    if (session.mode() != os::AVAudioSessionModeDefault) {
        if (const int status = session.setMode(os::AVAudioSessionModeDefault); status != 0) {
            QVP_LOG("AVAudioSession setMode error: %d", status);
        }
    }
    if (const int status = session.setActive(true); status != 0) {
        QVP_LOG("AVAudioSession error activating: %d", status);
    } else {
        QVP_LOG("audioSession active");
    }
}

void VodPlayer::registerObservers() {
    // Once per open: a second open without a stop would otherwise double
    // them, and one interruption would resume twice.
    m_notificationManager.removeAllObservers(this);
    std::weak_ptr<VodPlayer> weak = weak_from_this();
    m_notificationManager.addObserver(
        this,
        [weak](const os::Notification&) {
            if (auto self = weak.lock()) {
                self->applicationDidBecomeActive();
            }
        },
        std::string(os::UIApplicationDidBecomeActiveNotification), nullptr);
    m_notificationManager.addObserver(
        this,
        [weak](const os::Notification& notification) {
            if (auto self = weak.lock()) {
                self->handleInterruption(notification);
            }
        },
        std::string(os::AVAudioSessionInterruptionNotification), nullptr);
}

// m_playing turns false at once, before the core's completion reports status 1. A first-frame
// check made in the meantime therefore already sees the paused state.
void VodPlayer::pause() {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    if (m_audioUnitSteamer) {
        m_audioUnitSteamer->pause();
    }
    std::weak_ptr<VodPlayer> weak = weak_from_this();
    m_plimsaImpl->pausePlay([weak] {
        if (auto self = weak.lock()) {
            self->reportStatus(1);
        }
    });
    m_playing = false;
}

// Status 2 arrives from the core's completion, but m_playing is set true without waiting for it.
void VodPlayer::resume() {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    if (os::AudioSession::sharedInstance().isOtherAudioPlaying()) {
        os::AudioSession::sharedInstance().setActive(true);
    }
    if (m_audioUnitSteamer) {
        m_audioUnitSteamer->resume();
    }
    std::weak_ptr<VodPlayer> weak = weak_from_this();
    m_plimsaImpl->resumePlay([weak] {
        if (auto self = weak.lock()) {
            self->reportStatus(2);
        }
    });
    m_playing = true;
}

// These bypass guarded and leave m_playing and the audio streamer alone. An interruption pause
// therefore keeps the user's play state for the later resume decision.
void VodPlayer::pauseOffline(std::function<void()> completion) {
    m_plimsaImpl->pausePlay(std::move(completion));
}

void VodPlayer::resumeOffline(std::function<void()> completion) {
    m_plimsaImpl->resumePlay(std::move(completion));
}

// Shared by stop and destroy. Resetting m_recordLayout to -1 lets the next layout notification
// pass onVodLayoutSet's duplicate check. Observers are removed so an interruption cannot resume a
// closed player.
void VodPlayer::close(bool destroying) {
    m_recordLayout = -1;
    m_swfPageData = nullptr;
    m_notificationManager.removeAllObservers(this);
    if (m_audioUnitSteamer) {
        m_audioUnitSteamer->pause();
        m_audioUnitSteamer->reset();
        if (destroying) {
            m_audioUnitSteamer->destroy();
        }
    }
    std::weak_ptr<VodPlayer> weak = weak_from_this();
    if (destroying) {
        m_plimsaImpl->stopPlay([] {});
        // Held strongly: the schedule outlives the player object. A player
        // opened on the shared bridge within those 3 s set the environment
        // again and must go on being pumped.
        std::shared_ptr<QVPlimsaImpl> bridge = m_plimsaImpl;
        const uint64_t generation = bridge->playerEnvGeneration();
        m_plimsaImpl->destroyOfflinePlayer([weak, bridge, generation](int32_t) {
            if (auto self = weak.lock()) {
                self->reportStatus(3);
            }
            os::DispatchQueue::main()->asyncAfter(std::chrono::seconds(3), [bridge, generation] {
                if (bridge->playerEnvGeneration() != generation) {
                    return;
                }
                bridge->removeHeartBeating();
                bridge->clearEnv(false);
            });
        });
    } else {
        m_plimsaImpl->stopPlay(nullptr);
        m_plimsaImpl->destroyOfflinePlayer([weak](int32_t) {
            if (auto self = weak.lock()) {
                self->reportStatus(3);
            }
        });
    }
    m_playing = false;
    if (mVideoView && mVideoView->superview()) {
        mVideoView->flush();
    }
    m_isOnlinePlay = false;
    m_isOfflinePlay = false;
}

void VodPlayer::stop() {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    QVP_LOG("");
    close(false);
}

// m_isDestroy is set before close, so on a multi-instance player guarded drops any callback that
// the teardown triggers. The shared queue also records whether the destroyed player was
// multi-instance.
void VodPlayer::destroy() {
    m_isDestroy = true;
    m_audioQueue->destroyedMultiInstance = m_multiEnable;
    QVP_LOG("destory ...");
    close(true);
}

int32_t VodPlayer::seekTo(int32_t position) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return 0;
    }
    QVP_LOG("position : %d", position);
    if (m_audioUnitSteamer) {
        m_audioUnitSteamer->reset();
        m_audioUnitSteamer->resume();
    }
    // The core receives a position one lower than the caller's: 10 becomes 9, while 0 stays 0.
    // After a seek the player counts as playing, even if it was paused before.
    m_plimsaImpl->seek(static_cast<uint32_t>(position > 0 ? position - 1 : position), [] {});
    m_playing = true;
    return 0;
}

void VodPlayer::SpeedPlay(int32_t value) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    QVP_LOG("value : %d", value);
    m_plimsaImpl->speedPlay(value, [](int32_t) {});
}

void VodPlayer::closeVideo(bool close) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    QVP_LOG("%s", yesNo(close));
    m_plimsaImpl->closeVideo(close);
}

// Only mutes the local streamer and sends nothing to the core, unlike closeVideo.
void VodPlayer::closeAudio(bool close) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    QVP_LOG("%s", yesNo(close));
    if (m_audioUnitSteamer) {
        m_audioUnitSteamer->speakerMute(close);
    }
}

// Returns false when no streamer exists; in that case currentSpeakerVolume reports 1.0.
bool VodPlayer::adjustSpeakerVolumeTo(float volume) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return false;
    }
    const bool done = m_audioUnitSteamer && m_audioUnitSteamer->adjustSpeakerVolumeTo(volume);
    QVP_LOG("adjustSpeakerVolumeTo: %f %d", volume, done ? 1 : 0);
    return done;
}

float VodPlayer::currentSpeakerVolume() {
    if (guarded(__PRETTY_FUNCTION__)) {
        return 0.0f;
    }
    const float volume = m_audioUnitSteamer ? m_audioUnitSteamer->currentSpeakerVolume() : 1.0f;
    QVP_LOG("%f", volume);
    return volume;
}

// Only logs. The become-active path calls it after any pending resume.
void VodPlayer::reconnect() {
    QVP_LOG("NetChange");
}

// A suspension is ignored entirely. Began pauses the core and sets m_isRunningByInterrupt. Ended
// clears that flag and, for option 0 or 1, resumes only if the user was playing and the system
// does not ask for secondary audio to be silenced. Other types are only logged.
void VodPlayer::handleInterruption(const os::Notification& notification) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    std::string reason;
    if (notification.name == os::AVAudioSessionInterruptionNotification) {
        const auto& info = notification.userInfo;
        if (info.is_object() && info.value(os::AVAudioSessionInterruptionWasSuspendedKey, false)) {
            QVP_LOG("AVAudioSessionInterruptionWasSuspendedKey is YES");
            return;
        }
        const int type = info.is_object() ? info.value(os::AVAudioSessionInterruptionTypeKey, -1) : -1;
        if (type == os::AVAudioSessionInterruptionTypeBegan) {
            pauseOffline(nullptr);
            m_isRunningByInterrupt = true;
            reason = "AVAudioSessionInterruptionTypeBegan";
        } else if (type == os::AVAudioSessionInterruptionTypeEnded) {
            m_isRunningByInterrupt = false;
            const long option = info.value(os::AVAudioSessionInterruptionOptionKey, 0L);
            if (option == 0 || option == 1) {
                if (os::AudioSession::sharedInstance().secondaryAudioShouldBeSilencedHint()) {
                    QVP_LOG("secondaryAudioShouldBeSilencedHint is YES");
                } else if (m_playing) {
                    resumeOffline(nullptr);
                }
                reason = "AVAudioSessionInterruptionTypeEnded - UnknowError";
            } else {
                reason = "AVAudioSessionInterruptionTypeEnded";
            }
        }
    }
    QVP_LOG("handleInterruption: %s reason %s", notification.name.c_str(), reason.c_str());
}

// Covers an interruption whose Ended notice never arrived: becoming active clears the flag and
// resumes if the player was playing.
void VodPlayer::applicationDidBecomeActive() {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    if (m_isRunningByInterrupt) {
        m_isRunningByInterrupt = false;
        if (m_playing) {
            resumeOffline(nullptr);
        }
    }
    reconnect();
}

// Forwards the document list and passes the length as a signed value. Status 0 follows only for
// result 0, after the app's onInit.
void VodPlayer::OnInit(int32_t result, bool haveVideo, uint32_t totalLength, const nlohmann::json& docs,
                       int32_t n) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    QVP_LOG("onInit result %d / haveVideo %d / totallength %d / docnum %d", result, haveVideo ? 1 : 0,
            static_cast<int>(totalLength), n);
    if (auto app = appDelegate(); app && app->onInit) {
        app->onInit(result, haveVideo, static_cast<int32_t>(totalLength), docs);
    }
    if (result == 0) {
        reportStatus(0);
    }
}

// Only multi-instance players react. If nothing has marked one as playing by its first frame, it
// pauses, so a freshly opened instance stays paused until resume is called.
void VodPlayer::OnFirstFrameNfy() {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    QVP_LOG("");
    if (!m_multiEnable) {
        return;
    }
    if (m_playing) {
        os::log("多实例播放第一帧,继续播放 %p", static_cast<void*>(this));
    } else {
        os::log("多实例播放第一帧,暂停 %p", static_cast<void*>(this));
        pause();
    }
}

// Status 4 is reported after the app's own onStop callback. Resetting the layout lets the next
// layout notification through.
void VodPlayer::onStop() {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    m_recordLayout = -1;
    if (m_audioUnitSteamer) {
        m_audioUnitSteamer->pause();
        m_audioUnitSteamer->reset();
    }
    if (auto app = appDelegate(); app && app->onStop) {
        app->onStop();
    }
    reportStatus(4);
}

// Drops repeats of the current layout type, comparing the type only. A new layout value with the
// same type is therefore not forwarded.
void VodPlayer::onVodLayoutSet(uint32_t layout, int32_t type) {
    if (guarded(__PRETTY_FUNCTION__) || type == m_recordLayout) {
        return;
    }
    m_recordLayout = type;
    if (auto app = appDelegate(); app && app->onVodLayoutSet) {
        app->onVodLayoutSet(layout, type);
    }
}
