// The live session manager's speaker publishing: microphone and camera
// through one core publisher, which the bridge creates for the first of them
// and destroys when the last goes off, when the publisher leaves, or when the
// manager is invalidated. The publisher arrives on the heartbeat thread;
// every change of the manager's speaker state runs on the main thread.
#include <memory>

#include "kit/av/audio/qv_audio_player.h"
#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qvp_log.h"
#include "kit/live/bridge/qv_velmora.h"
#include "kit/live/qvp_player_manager.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "kit/live/speaker/qvp_audio_send_engine.h"
#include "kit/live/speaker/qvp_camera_manager.h"
#include "kit/live/speaker/qvp_rtmp_publish.h"
#include "os/audio/audio_session.h"
#include "os/run_loop.h"

namespace {

// Queues the task on the main dispatch queue, which moves work that arrives on the heartbeat
// thread, such as a handed-back publisher or a publish leave, onto the thread that owns the
// speaker state.
void onMain(std::function<void()> task) {
    QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue(std::move(task));
}

// The send type of the camera's video: H.264 units from our encoder, or raw
// BGRA frames that the core encodes.
constexpr int32_t kSendTypeH264 = 255;
constexpr int32_t kSendTypeBGRA = 7;

} // namespace

// The camera manager is created lazily under m_mutex, so capture threads and heartbeat callbacks
// all receive the same instance. _destroySpeaker moves it out, and the next call then builds a
// fresh one from m_livePlayerConfig.
std::shared_ptr<QVPCameraManager> QVPPlayerManager::cameraManager() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_cameraManager) {
        m_cameraManager = QVPCameraManager::create(m_livePlayerConfig);
    }
    return m_cameraManager;
}

// Made lazily with defaults of 640 x 480, crop 0 and beauty on. The setters in this file write
// through it, so later captures see their values. Unlike cameraManager, it takes no lock.
std::shared_ptr<QVLiveVideoConfiguration> QVPPlayerManager::videoConfiguration() {
    if (!m_videoConfiguration) {
        m_videoConfiguration = QVLiveVideoConfiguration::make();
        m_videoConfiguration->setVideoSize(os::Size{640, 480});
        m_videoConfiguration->setCropMode(0);
        m_videoConfiguration->setBeautyFace(true);
    }
    return m_videoConfiguration;
}

std::shared_ptr<os::View> QVPPlayerManager::previewVideoView() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_previewVideoView.lock();
}

// Sets both weak views at once; setPreview can later replace only m_preview, and previewVideoView
// keeps the first view.
void QVPPlayerManager::setPreviewVideoView(const std::shared_ptr<os::View>& view) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_previewVideoView = view;
    m_preview = view;
}

std::shared_ptr<os::View> QVPPlayerManager::preview() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_preview.lock();
}

void QVPPlayerManager::setPreview(const std::shared_ptr<os::View>& view) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_preview = view;
}

// Stores the crop and copies it into the configuration, so the next capture starts with it; the
// unsigned value is cast to the configuration's signed type.
void QVPPlayerManager::setVideoPublishCrop(uint64_t crop) {
    m_videoPublishCrop = crop;
    videoConfiguration()->setCropMode(static_cast<int64_t>(crop));
}

void QVPPlayerManager::setBeautifyFace(bool on) {
    m_beautifyFace = on;
    // The camera manager changes a running capture only; the configuration
    // carries the choice into the next capture, which would otherwise start
    // with the configuration's own setting and lose it.
    videoConfiguration()->setBeautyFace(on);
    cameraManager()->beautifyFace(on);
}

// Runs as the bridge's release callback and takes the manager weakly. The holder is always removed
// from the engine, even after the manager is gone. The camera's sender is cleared only while the
// manager lives, and the camera is read under the lock but called outside it.
void QVPPlayerManager::releaseSpeakerHolders(const std::weak_ptr<QVPPlayerManager>& manager,
                                             const std::shared_ptr<QVPAudioSendEngine>& engine,
                                             const std::shared_ptr<QVPRtmpPublish>& holder) {
    engine->removeRtmpPublish(holder);
    auto m = manager.lock();
    if (!m) {
        return;
    }
    std::shared_ptr<QVPCameraManager> camera;
    {
        std::lock_guard<std::mutex> lock(m->m_mutex);
        camera = m->m_cameraManager;
    }
    if (camera) {
        camera->setVideoDataSender(nullptr);
    }
}

// Hardware encoding selects send type 255 and otherwise 7. The release lambda captures the engine
// and holder by value, so they stay alive for the bridge's release even if this manager is
// destroyed first. Callers pass avType 1 for the microphone and 2 for the camera.
void QVPPlayerManager::requestSpeaker(uint32_t avType, std::function<void(void*)> completion) {
    const int32_t form =
        QVPLiveGlobalConfig::sharedInstance().hardwareAccelerateEncode() ? kSendTypeH264 : kSendTypeBGRA;
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    auto engine = m_audioSendEngine;
    auto holder = m_audioRtmpPublish;
    m_bridge->createSpeakerQuick(form, avType, m_audioCodingType, weak, std::move(completion),
                                 [weak, engine, holder] { releaseSpeakerHolders(weak, engine, holder); });
}

// Turning off clears the mic flags and stops the engine for this holder. The publisher is
// destroyed only when the camera is also off; for example, with the camera on, isPublishInit stays
// true. Any pending mic start is dropped.
void QVPPlayerManager::activateMicrophone(bool activate) {
    if (!activate) {
        m_isMicUsing = false;
        m_livePlayerConfig->isMicOpenBefreReconnect = false;
        m_audioSendEngine->stopWithRtmpPublish(m_audioRtmpPublish);
        if (m_isMultiInst) {
            if (auto helper = audioHelper()) {
                helper->setPlayCategory();
            }
        }
        if (!m_isCameraUsing) {
            _destroySpeaker();
        }
        m_activeMicBlock = nullptr;
        m_livePlayerConfig->isPublishInit = m_isCameraUsing || m_isMicUsing;
        return;
    }
    m_isMicUsing = true;
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    // The completion runs on the heartbeat thread. It binds the holder to the publisher and adds
    // it to the engine there, then hops to the main thread to build the start callback.
    requestSpeaker(1, [weak](void* publisher) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        QVP_LOG("activateMicrophone %p %p", static_cast<void*>(self->m_audioSendEngine.get()), publisher);
        self->m_audioRtmpPublish->setRtmpPublishImpl(publisher);
        self->m_audioSendEngine->addRtmpPublish(self->m_audioRtmpPublish);
        onMain([weak, publisher] {
            if (auto m = weak.lock()) {
                m->createSpeakerQuickAudioBlock(publisher, true);
            }
        });
    });
}

// Mirrors activateMicrophone: turning off closes the capture and destroys the publisher only when
// the microphone is also off.
void QVPPlayerManager::activateCamera(bool activate) {
    QVP_LOG("MEDIA INVITE : active camera %s", activate ? "YES" : "NO");
    if (!activate) {
        m_isCameraUsing = false;
        m_livePlayerConfig->isCanCaptureCameraOut = false;
        cameraManager()->closeCamera();
        if (!m_isMicUsing) {
            _destroySpeaker();
        }
        m_activeCameraBlock = nullptr;
        m_livePlayerConfig->isPublishInit = m_isCameraUsing || m_isMicUsing;
        return;
    }
    m_isCameraUsing = true;
    m_livePlayerConfig->isCanCaptureCameraOut = true;
    cameraManager(); // made here, so that the publisher finds it
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    requestSpeaker(2, [weak](void* publisher) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // The camera is read under the lock because _destroySpeaker may move it out on the main
        // thread at the same time. If it is already gone, no sender is set.
        std::shared_ptr<QVPCameraManager> camera;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            camera = self->m_cameraManager;
        }
        if (camera) {
            camera->setVideoDataSender(publisher);
        }
        onMain([weak, publisher] {
            if (auto m = weak.lock()) {
                m->createSpeakerQuickCameraBlock(publisher, true);
            }
        });
    });
}

// Keeps the start as a deferred callback. If the publisher is already ready, it runs at once;
// otherwise onSpeakerPublishInit runs it on success. std::exchange empties the member before the
// call, so the callback runs once at most.
void QVPPlayerManager::createSpeakerQuickAudioBlock(void* publisher, bool active) {
    m_livePlayerConfig->isMicOpenBefreReconnect = active;
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    m_activeMicBlock = [weak, publisher] {
        if (auto m = weak.lock()) {
            m->active_mic_action(publisher);
        }
    };
    if (m_livePlayerConfig->isPublishInit) {
        auto block = std::exchange(m_activeMicBlock, nullptr);
        block();
    }
}

void QVPPlayerManager::createSpeakerQuickCameraBlock(void* publisher, bool active) {
    m_livePlayerConfig->isCameraOpenBefreReconnect = active;
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    m_activeCameraBlock = [weak, publisher] {
        if (auto m = weak.lock()) {
            m->active_camera_action(publisher);
        }
    };
    if (m_livePlayerConfig->isPublishInit) {
        auto block = std::exchange(m_activeCameraBlock, nullptr);
        block();
    }
}

// The publisher is unused; starting the shared engine sends to every holder added to it.
void QVPPlayerManager::active_mic_action(void* /*publisher*/) {
    m_audioSendEngine->start();
    QVP_LOG("[Camera/Mic] micphone active");
}

// Registers this manager with the camera and settles the video size from the configuration before
// the capture starts with it.
void QVPPlayerManager::active_camera_action(void* /*publisher*/) {
    auto camera = cameraManager();
    camera->setManager(weak_from_this());
    auto configuration = videoConfiguration();
    configuration->operationVideoSize();
    camera->startCaptureWithVideoConfig(configuration);
    QVP_LOG("[Camera/Mic] camera active");
}

// Moving the camera manager out under the lock makes the next cameraManager() call create a new
// one. Its sender is cleared before the bridge destroys the publisher, so capture threads still
// holding the old camera stop handing frames to it. Both usage flags are left unchanged.
void QVPPlayerManager::_destroySpeaker() {
    m_livePlayerConfig->isMicOpenBefreReconnect = false;
    m_audioSendEngine->stopWithRtmpPublish(m_audioRtmpPublish);
    if (m_isMultiInst) {
        if (auto helper = audioHelper()) {
            helper->setPlayCategory();
        }
    }
    std::shared_ptr<QVPCameraManager> camera;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        camera = std::move(m_cameraManager);
    }
    if (camera) {
        camera->setVideoDataSender(nullptr);
    }
    m_bridge->destroySpeaker();
}

// Can arrive on the core thread inside another core call. The teardown is queued to the main
// thread and skipped if the manager is gone by then.
void QVPPlayerManager::OnPublishLeave() {
    QVP_LOG("推流结束");
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    onMain([weak] {
        if (auto m = weak.lock()) {
            m->_destroySpeaker();
        }
    });
}

// Any result other than 6 marks the publisher not ready and drops both pending starts. For
// example, a 9 followed by a 6 leaves isPublishInit true while isMicOpen and isCameraOpen stay
// false.
void QVPPlayerManager::onSpeakerPublishInit(int32_t result) {
    auto& config = *m_livePlayerConfig;
    if (result != 6) {
        QVP_LOG("[Camera/Mic] init failed : %d", result);
        config.isPublishInit = false;
        m_activeCameraBlock = nullptr;
        m_activeMicBlock = nullptr;
        return;
    }
    QVP_LOG("[Camera/Mic] : init complete thread:%p", static_cast<void*>(&os::RunLoop::main()));
    config.isPublishInit = true;
    // A camera that was already open before this readiness gets its AVC configuration resent.
    if (config.isCameraOpen) {
        cameraManager()->resetAVCConfig();
        QVP_LOG("[Camera/Mic] camera resend AVC(IDR/SPS/PPS)");
    }
    // The camera start runs before the microphone's, and each open flag is set only when its
    // callback ran.
    if (m_activeCameraBlock) {
        auto block = std::exchange(m_activeCameraBlock, nullptr);
        block();
        config.isCameraOpen = true;
    }
    if (m_activeMicBlock) {
        auto block = std::exchange(m_activeMicBlock, nullptr);
        block();
        config.isMicOpen = true;
    }
}

// Reads the level through this manager's holder; once the holder has been removed from the engine,
// the value is 0.
int QVPPlayerManager::getCurrentAudioMicLevel() {
    return m_audioSendEngine->getCurrentAudioMicLevelWithRtmpPublish(m_audioRtmpPublish);
}

void QVPPlayerManager::rotateCamera() {
    cameraManager()->rotateCamera();
}

void QVPPlayerManager::setCameraOrientationValue(int64_t orientation) {
    videoConfiguration()->setOutputImageOrientation(orientation);
    cameraManager()->setOutputImageOrientation(orientation);
}

// true maps to 3 and false to 1. setCameraOrientationValue writes both the configuration and the
// current camera manager.
void QVPPlayerManager::setCameraOrientation(bool landscape) {
    setCameraOrientationValue(landscape ? 3 : 1);
}

// On opening, the delegate receives types 1 and 2 with false. m_isLodOpen is set only afterwards,
// so the delegate still sees the old value.
void QVPPlayerManager::onLodOpen(bool open) {
    if (open) {
        if (auto d = delegate(); d && d->didReceiveMediaInvitation) {
            d->didReceiveMediaInvitation(*this, 1, false);
            d->didReceiveMediaInvitation(*this, 2, false);
        }
    }
    m_isLodOpen = open;
}

// While the flag is off, nothing is done and false is returned. Otherwise the invitation is
// declined via acceptMediaInvitation(false, type), and true is returned.
bool QVPPlayerManager::onInvite(int32_t type, bool /*isOpen*/) {
    if (!m_isLodOpen) {
        return false;
    }
    acceptMediaInvitation(false, type);
    return true;
}

// The category and mode are set only when they differ from PlayAndRecord with the configured
// options and VideoChat. Activation is always attempted, and errors are only logged.
void QVPPlayerManager::enableBackgroundMode() {
    auto& session = os::AudioSession::sharedInstance();
    const unsigned long options =
        static_cast<unsigned long>(QVPLiveGlobalConfig::sharedInstance().sessionCategoryOption());
    if (session.category() != os::AVAudioSessionCategoryPlayAndRecord ||
        session.categoryOptions() != options) {
        if (int err = session.setCategory(os::AVAudioSessionCategoryPlayAndRecord, options)) {
            os::log("AVAudioSession error activating: %d", err);
        }
    }
    if (session.mode() != os::AVAudioSessionModeVideoChat) {
        if (int err = session.setMode(os::AVAudioSessionModeVideoChat)) {
            QVP_LOG("AVAudioSession setMode error: %d", err);
        }
    }
    if (int err = session.setActive(true)) {
        QVP_LOG("AVAudioSession error activating: %d", err);
    } else {
        QVP_LOG("audioSession active");
    }
}

// A plain pass-through; note it creates the camera manager if none exists.
void QVPPlayerManager::cameraManagerResetAVCConfig() {
    cameraManager()->resetAVCConfig();
}

void QVPPlayerManager::audioSendEngineStopWithRtmpPublish() {
    m_audioSendEngine->stopWithRtmpPublish(m_audioRtmpPublish);
}
