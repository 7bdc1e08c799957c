/*
 * Owns one audio I/O unit, either a plain device or a graph of a voice-processing I/O node fed by
 * a one-input mixer, and sets the audio session's category and mode for it. Public calls post work
 * onto a serial task queue through weak references; that work stops the unit, changes the record
 * or speaker flag and starts it again, because the flags and stream formats are read only while
 * the unit is built. On the I/O thread, playbackCallback hands render requests to the play
 * delegate and recordingCallback renders captured audio into the record delegate. Interruption,
 * route-change and background/foreground notifications stop and restart the unit through the same
 * queue.
 */
#include "kit/av/audio/qv_audio_unit_process.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/utsname.h>
#include <thread>

#include "kit/av/qv_common_global_config.h"
#include "os/application.h"
#include "os/audio/audio_session.h"
#include "os/device.h"
#include "os/log.h"

namespace {

constexpr const char* kProcessLabel = "com.quorvane.QVAudioUnitProcess";
constexpr int32_t kDefaultRate = 16000;

std::string threadText() {
    std::ostringstream os;
    os << std::this_thread::get_id();
    return os.str();
}

std::string portOf(const std::vector<std::string>& ports) {
    return ports.empty() ? std::string("(null)") : ports.front();
}

// Any reason not listed, 5 included, falls to the unknown text.
const char* routeChangeReasonText(int reason) {
    switch (reason) {
    case 1:
        return "A preferred new audio output path is now available.";
    case 2:
        return "The previous audio output path is no longer available.";
    case 3:
        return "The category of the session object changed.";
    case 4:
        return "The output route was overridden by the app.";
    case 6:
        return "The route changed when the device woke up from sleep.";
    case 7:
        return "The route changed because no suitable route is now available for the specified category.";
    default:
        return "The reason for the change is unknown.";
    }
}

// Reasons 1, 2, 4, 6 and 7 rebuild the unit; a category change (3) or any other reason leaves it
// as it is.
bool routeChangeRestarts(int reason) {
    return reason == 1 || reason == 2 || reason == 4 || reason == 6 || reason == 7;
}

// Integers come back as they are and booleans as 1 or 0; a non-object, a missing key or any other
// type gives fallback, so {"k": true} yields 1 and {"k": "1"} yields fallback.
int jsonInt(const nlohmann::json& info, const char* key, int fallback) {
    if (!info.is_object() || !info.contains(key))
        return fallback;
    const auto& v = info[key];
    if (v.is_number_integer())
        return v.get<int>();
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    return fallback;
}

} // namespace

std::shared_ptr<QVAudioUnitProcess> QVAudioUnitProcess::shareAudioUnitProcess() {
    // Built once on first call as a non-multi process; the heap-held pointer is never deleted, so
    // the shared process is not torn down during static destruction.
    static std::shared_ptr<QVAudioUnitProcess>* shared =
        new std::shared_ptr<QVAudioUnitProcess>(initWithMulti(false));
    return *shared;
}

// Registration happens here rather than in the constructor because weak_from_this is empty until a
// shared_ptr owns the object; only the shared process sets the record category at creation.
std::shared_ptr<QVAudioUnitProcess> QVAudioUnitProcess::initWithMulti(bool multi) {
    std::shared_ptr<QVAudioUnitProcess> process(new QVAudioUnitProcess(multi));
    if (multi) {
        os::log("QVAudioUnitProcess isMulti：YES");
    } else {
        os::log("QVAudioUnitProcess isMulti：NO");
        process->setRecordcategory();
    }
    process->registerNotification();
    return process;
}

// Whether the app may play in the background is read once here and decides whether going to the
// background stops the unit.
QVAudioUnitProcess::QVAudioUnitProcess(bool multi)
    : m_isBackgroundAudioMode(os::Application::shared().backgroundAudio()), m_isMulti(multi),
      m_bufferQueue(QVBufferQueue::create()), m_taskQueue(os::DispatchQueue::create(kProcessLabel)) {}

QVAudioUnitProcess::~QVAudioUnitProcess() {
    // _stop returns at once when nothing is running.
    _stop();
    // A unit built by a start that failed is not running; free its device too.
    destroyAudioResources(true);
    m_notificationManager.removeAllObservers(this);
    os::log("[QVAudioUnitProcess] dealloc");
}

void QVAudioUnitProcess::registerNotification() {
    // Observers hold weak references, so a notification arriving after the last owner is gone does
    // nothing.
    std::weak_ptr<QVAudioUnitProcess> weak = weak_from_this();
    m_notificationManager.addObserver(
        this,
        [weak](const os::Notification& n) {
            if (auto self = weak.lock())
                self->handleInterruption(n);
        },
        std::string(os::AVAudioSessionInterruptionNotification), nullptr);
    m_notificationManager.addObserver(
        this,
        [weak](const os::Notification& n) {
            if (auto self = weak.lock())
                self->handleRouteChange(n);
        },
        std::string(os::AVAudioSessionRouteChangeNotification), nullptr);
    m_notificationManager.addObserver(
        this,
        [weak](const os::Notification&) {
            if (auto self = weak.lock())
                self->handleAppDidEnterBackground();
        },
        std::string(os::UIApplicationDidEnterBackgroundNotification), nullptr);
    m_notificationManager.addObserver(
        this,
        [weak](const os::Notification&) {
            if (auto self = weak.lock())
                self->handleAppWillEnterForeground();
        },
        std::string(os::UIApplicationWillEnterForegroundNotification), nullptr);
}

// Every state change runs on the serial task queue in submission order; the weak reference skips
// work whose process has already been freed.
void QVAudioUnitProcess::submit(std::function<void(QVAudioUnitProcess&)> work) {
    std::weak_ptr<QVAudioUnitProcess> weak = weak_from_this();
    m_taskQueue->async([weak, work = std::move(work)] {
        if (auto self = weak.lock())
            work(*self);
    });
}

void QVAudioUnitProcess::start(std::function<void()> callback) {
    os::log("[QVAudioUnitProcess] start");
    // The callback runs on the task queue just before _start, so it sees the state from before the
    // restart.
    submit([callback = std::move(callback)](QVAudioUnitProcess& self) {
        if (callback)
            callback();
        self._start();
    });
}

void QVAudioUnitProcess::stop(std::function<void()> callback) {
    os::log("[QVAudioUnitProcess] stop");
    submit([callback = std::move(callback)](QVAudioUnitProcess& self) {
        if (callback)
            callback();
        self._stop();
    });
}

void QVAudioUnitProcess::startRecord() {
    os::log("[QVAudioUnitProcess] startRecord");
    submit([](QVAudioUnitProcess& self) {
        // The record flag is read only while the unit is built, so a running unit is torn down and
        // rebuilt for the change to take effect.
        self._stop();
        self.m_recordFlag = 1;
        self._start();
    });
}

void QVAudioUnitProcess::stopRecord() {
    os::log("[QVAudioUnitProcess] stopRecord");
    submit([](QVAudioUnitProcess& self) {
        self._stop();
        self.m_recordFlag = 0;
        // With both flags now clear, _start returns without building anything and the unit stays
        // stopped.
        self._start();
    });
}

void QVAudioUnitProcess::startSpeaker() {
    os::log("[QVAudioUnitProcess] startSpeaker");
    // The speaker flag decides at build time whether output element 0 is enabled, hence the same
    // stop, change and start.
    submit([](QVAudioUnitProcess& self) {
        self._stop();
        self.m_speakerFlag = 1;
        self._start();
    });
}

void QVAudioUnitProcess::stopSpeaker() {
    os::log("[QVAudioUnitProcess] stopSpeaker");
    submit([](QVAudioUnitProcess& self) {
        self._stop();
        self.m_speakerFlag = 0;
        self._start();
    });
}

void QVAudioUnitProcess::switchOutputport() {
    os::log("[QVAudioUnitProcess] switchOutputport");
    submit([](QVAudioUnitProcess& self) {
        // Only a recording unit is rebuilt, since setRecordcategory is where the delegate's output
        // port picks earpiece or speaker options; reset has the play delegate drop its queued data
        // between stop and start.
        if (self.m_recordFlag != 1)
            return;
        self._stop();
        self.reset();
        self._start();
    });
}

void QVAudioUnitProcess::destroy() {
    os::log("[QVAudioUnitProcess] destroy");
    // The flag is set before waiting, so the callbacks of a multi process stop serving at once;
    // the sync then runs after any queued work and frees the unit on the task queue.
    m_isDestroy = true;
    m_taskQueue->sync([this] { destroyAudioResources(false); });
}

void QVAudioUnitProcess::checkStatus(int status, const char* msg) {
    if (status != 0)
        os::log("[QVAudioUnitProcess] checkStatus msg:%s status:%d", msg, status);
}

bool QVAudioUnitProcess::speakerMute(bool mute) {
    // Only stored; while set, playbackCallback zeroes every rendered buffer after the delegate has
    // filled it.
    m_isSpeakerMute = mute;
    return true;
}

void QVAudioUnitProcess::reset() {
    if (auto delegate = audioUnitPlayDelegate())
        delegate->resetPlayData();
}

void QVAudioUnitProcess::setAudioUnitPlayDelegate(
    const std::shared_ptr<QVAudioUnitProcessPlayProtocol>& delegate) {
    m_playDelegate.store(delegate);
}

void QVAudioUnitProcess::setAudioUnitRecordDelegate(
    const std::shared_ptr<QVAudioUnitProcessRecordProtocol>& delegate) {
    m_recordDelegate.store(delegate);
}

bool QVAudioUnitProcess::isHeadsetPluggedIn() const {
    // True if any output port of the current route is headphones.
    for (const std::string& port : os::AudioSession::sharedInstance().currentRoute().outputs)
        if (port == os::AVAudioSessionPortHeadphones)
            return true;
    return false;
}

bool QVAudioUnitProcess::isBleToothOutput() const {
    // Only the first output port is checked for a Bluetooth type.
    auto outputs = os::AudioSession::sharedInstance().currentRoute().outputs;
    return !outputs.empty() && (outputs.front() == os::AVAudioSessionPortBluetoothA2DP ||
                                outputs.front() == os::AVAudioSessionPortBluetoothHFP);
}

std::string QVAudioUnitProcess::machineName() {
    // Logs the uname fields when the call succeeds; the returned name comes from os::Device, not
    // from uname.
    utsname name{};
    if (uname(&name) == 0)
        os::log("sysname:%s nodename:%s release:%s version:%s machine:%s", name.sysname, name.nodename,
                name.release, name.version, name.machine);
    return os::Device::machine();
}

bool QVAudioUnitProcess::isiPad7thGeneration() {
    std::string machine = machineName();
    return machine == "iPad7,11" || machine == "iPad7,12";
}

namespace {

void logSessionRates(const char* label) {
    auto& session = os::AudioSession::sharedInstance();
    os::log("UTILITY %s sampleRate %f %f", label, session.sampleRate(), session.preferredSampleRate());
}

void logSessionDurations(const char* label) {
    auto& session = os::AudioSession::sharedInstance();
    os::log("UTILITY %s IOBufferDuration %f %f", label, session.IOBufferDuration(),
            session.preferredIOBufferDuration());
}

double systemVersionNumber() {
    // strtod takes the leading number, so "17.4.1" gives 17.4, and text with no leading number
    // gives 0.
    return std::strtod(os::Device::systemVersion().c_str(), nullptr);
}

} // namespace

void QVAudioUnitProcess::setPlayCategory() {
    auto& session = os::AudioSession::sharedInstance();
    logSessionRates("setPlayCategory1");
    logSessionDurations("setPlayCategory1");
    // The stored option bits are kept and 12 is ORed in, the same bits setRecordcategory adds when
    // not on the earpiece.
    unsigned long options = m_sessionCategoryOption | 12;
    if (int err = session.setCategory(os::AVAudioSessionCategoryPlayback, options))
        os::log("[QVAudioUnitProcess] setPlayCategory: setCategory error :%d", err);
    if (int err = session.setMode(os::AVAudioSessionModeDefault))
        os::log("[QVAudioUnitProcess] setPlayCategory: setMode error :%d", err);
    // A 0.02 s preferred buffer asks for render requests of about 20 ms, 320 frames at 16 kHz.
    if (int err = session.setPreferredIOBufferDuration(0.02))
        os::log("[QVAudioUnitProcess] setPlayCategory setPreferredIOBufferDuration error:%d", err);
    std::string version = os::Device::systemVersion();
    os::log("setPlayCategory systemVersion %s", version.c_str());
    // From 18.0 on, the two machine names matched by isiPad7thGeneration get a 44100 Hz preferred
    // rate here (48000 in setRecordcategory); other machines keep the session's rate.
    if (systemVersionNumber() >= 18.0) {
        os::log("系统版本 >= 18.0");
        if (isiPad7thGeneration()) {
            int err = session.setPreferredSampleRate(44100);
            os::log("[QVAudioUnitProcess] setPlayCategory setPreferredSampleRate error:%s",
                    err ? std::to_string(err).c_str() : "(null)");
        }
    }
    // Activation comes after category, mode, buffer and rate; a failing step is only logged and
    // the later steps still run.
    if (int err = session.setActive(true))
        os::log("[QVAudioUnitProcess] setPlayCategory: setActive true error :%d", err);
    os::log("[QVAudioUnitProcess] setPlayCategory session %s %s %lu m_option = %lu", session.mode().c_str(),
            session.category().c_str(), session.categoryOptions(), options);
    logSessionRates("setPlayCategory2");
    logSessionDurations("setPlayCategory2");
}

void QVAudioUnitProcess::setRecordcategory() {
    auto& session = os::AudioSession::sharedInstance();
    logSessionRates("setRecordcategory1");
    logSessionDurations("setRecordcategory1");
    unsigned long o = m_sessionCategoryOption;
    std::optional<int32_t> port;
    if (auto delegate = audioUnitRecordDelegate())
        port = delegate->audioUnitOutputPort();
    bool earpiece = port && *port == 0;
    // The earpiece (port 0) sets 4 and clears 8, anything else sets both: with o = 0 that gives 4
    // on the earpiece and 12 otherwise.
    unsigned long options = earpiece ? ((o | 4) & ~8ul) : (o | 12);
    if (int err = session.setCategory(os::AVAudioSessionCategoryPlayAndRecord, options))
        os::log("[QVAudioUnitProcess] setRecordcategory setCategory error:%d", err);
    bool headset = isHeadsetPluggedIn();
    bool bluetooth = isBleToothOutput();
    os::log("[QVAudioUnitProcess] isHeadsetPluggedIn:%d bluisBleToothOutputttoth:%d outputPort:%d", headset,
            bluetooth, port ? *port : 1);
    // Default mode only on the earpiece with no headset and no Bluetooth output; every other case
    // uses VideoChat.
    const char* mode = (earpiece && !headset && !bluetooth) ? os::AVAudioSessionModeDefault
                                                            : os::AVAudioSessionModeVideoChat;
    if (int err = session.setMode(mode))
        os::log("[QVAudioUnitProcess] setRecordcategory setMode error:%d", err);
    if (int err = session.setPreferredIOBufferDuration(0.02))
        os::log("[QVAudioUnitProcess] setRecordcategory setPreferredIOBufferDuration error:%d", err);
    std::string version = os::Device::systemVersion();
    os::log("setRecordcategory systemVersion %s", version.c_str());
    if (systemVersionNumber() >= 18.0) {
        os::log("系统版本 >= 18.0");
        if (isiPad7thGeneration()) {
            int err = session.setPreferredSampleRate(48000);
            os::log("[QVAudioUnitProcess] setRecordcategory setPreferredSampleRate error:%s",
                    err ? std::to_string(err).c_str() : "(null)");
        }
    }
    if (int err = session.setActive(true))
        os::log("[QVAudioUnitProcess] setRecordcategory setActive true error:%d", err);
    os::log("[QVAudioUnitProcess]  setRecordcategory session %s %s %lu m_option = %lu",
            session.mode().c_str(), session.category().c_str(), session.categoryOptions(), options);
    logSessionRates("setRecordcategory2");
    logSessionDurations("setRecordcategory2");
}

// The play delegate's answer sets the playback rate; with no delegate or no answer it is 16000 Hz.
// The steamer answers 16000 and the pull player the session's hardware rate.
os::AudioStreamBasicDescription QVAudioUnitProcess::playbackFormat() const {
    os::AudioStreamBasicDescription format;
    std::optional<int32_t> rate;
    if (auto delegate = audioUnitPlayDelegate())
        rate = delegate->audioUnitPlaySampleRate();
    format.mSampleRate = rate ? *rate : kDefaultRate;
    return format;
}

// Same for capture, from the record delegate.
os::AudioStreamBasicDescription QVAudioUnitProcess::captureFormat() const {
    os::AudioStreamBasicDescription format;
    std::optional<int32_t> rate;
    if (auto delegate = audioUnitRecordDelegate())
        rate = delegate->audioUnitRecordSampleRate();
    format.mSampleRate = rate ? *rate : kDefaultRate;
    return format;
}

void QVAudioUnitProcess::initAudioUnit() {
    // The switch is read once per build; the teardown follows what was built.
    m_builtWithMixer = QVCommonGlobalConfig::sharedInstance().useNewAudioPlayer();
    if (m_builtWithMixer)
        initAudioUnitWithMixer();
    else
        initAudioUnitSimple();
}

void QVAudioUnitProcess::initAudioUnitSimple() {
    os::log("[QVAudioUnitProcess] initAudioUnitSimple");
    std::unique_ptr<os::AudioDevice> unit;
    // If the device cannot be created nothing is built, so m_simpleUnit stays empty and _start
    // ends with a failed status.
    checkStatus(os::AudioDevice::create(&unit), "AudioComponentInstanceNew");
    if (!unit)
        return;
    // Input element 1 is the microphone and output element 0 the speaker; each is enabled only if
    // its flag is set when the unit is built.
    checkStatus(unit->setEnableIO(os::AudioUnitScope::Input, 1, m_recordFlag != 0 ? 1 : 0),
                "AudioUnitSetProperty kAudioUnitScope_Input kInputBus");
    checkStatus(unit->setEnableIO(os::AudioUnitScope::Output, 0, m_speakerFlag != 0 ? 1 : 0),
                "AudioUnitSetProperty kAudioUnitScope_Output kOutputBus");
    // The playback format goes on element 0's input side, which the render callback fills, and the
    // capture format on element 1's output side, which recordingCallback renders from.
    checkStatus(unit->setStreamFormat(os::AudioUnitScope::Input, 0, playbackFormat()),
                "kAudioUnitScope_Output kAudioUnitProperty_StreamFormat");
    checkStatus(unit->setRenderCallback(&QVAudioUnitProcess::playbackCallback, this),
                "kAudioUnitScope_Output kAudioUnitProperty_SetRenderCallback");
    checkStatus(unit->setStreamFormat(os::AudioUnitScope::Output, 1, captureFormat()),
                "kAudioUnitScope_Input kAudioUnitProperty_StreamFormat");
    checkStatus(unit->setInputCallback(&QVAudioUnitProcess::recordingCallback, this),
                "kAudioUnitScope_Input kAudioOutputUnitProperty_SetInputCallback");
    // Errors along the way are only logged; the unit is kept even if a step failed.
    checkStatus(unit->initialize(), "AudioUnitInitialize");
    m_simpleUnit = std::move(unit);
    // recordingCallback renders through this raw pointer, which stays valid while m_simpleUnit
    // owns the device.
    m_audioUnit = m_simpleUnit.get();
}

void QVAudioUnitProcess::initAudioUnitWithMixer() {
    os::log("[QVAudioUnitProcess] initAudioUnitWithMixer");
    std::unique_ptr<os::AudioGraph> graph;
    os::AudioGraph::create(&graph);
    checkStatus(graph->addNode(os::AudioGraph::NodeType::VoiceProcessingIO, &m_ioNode),
                "AUGraphAddNode ioNode");
    checkStatus(graph->addNode(os::AudioGraph::NodeType::MultiChannelMixer, &m_mixerNode),
                "AUGraphAddNode mixerNode");
    checkStatus(graph->open(), "AUGraphOpen");
    os::AudioDevice* io = nullptr;
    os::AudioMixer* mixer = nullptr;
    checkStatus(graph->nodeInfo(m_ioNode, &io, nullptr), "AUGraphNodeInfo ioNode");
    checkStatus(graph->nodeInfo(m_mixerNode, nullptr, &mixer), "AUGraphNodeInfo mixerNode");
    // The I/O node gets the same enables, formats and input callback as the simple unit, but its
    // playback data comes through the mixer.
    if (io) {
        checkStatus(io->setEnableIO(os::AudioUnitScope::Input, 1, m_recordFlag != 0 ? 1 : 0),
                    "VPIO Enable Input");
        checkStatus(io->setEnableIO(os::AudioUnitScope::Output, 0, m_speakerFlag != 0 ? 1 : 0),
                    "VPIO Enable Output");
        checkStatus(io->setStreamFormat(os::AudioUnitScope::Input, 0, playbackFormat()),
                    "VPIO Set Playback Stream Format");
        checkStatus(io->setStreamFormat(os::AudioUnitScope::Output, 1, captureFormat()),
                    "VPIO Set Record Stream Format");
        checkStatus(io->setInputCallback(&QVAudioUnitProcess::recordingCallback, this),
                    "VPIO Set Input Callback");
    }
    if (mixer) {
        checkStatus(mixer->setElementCount(1), "Mixer Set ElementCount");
        checkStatus(mixer->setStreamFormat(os::AudioUnitScope::Input, 0, playbackFormat()),
                    "Mixer Set Input Stream Format");
        checkStatus(mixer->setStreamFormat(os::AudioUnitScope::Output, 0, playbackFormat()),
                    "Mixer Set Output Stream Format");
    }
    // Render requests reach playbackCallback through mixer input 0, and the mixer's output feeds
    // the I/O node's element 0.
    checkStatus(graph->setNodeInputCallback(m_mixerNode, 0, &QVAudioUnitProcess::playbackCallback, this),
                "AUGraphSetNodeInputCallback for Mixer");
    checkStatus(graph->connectNodeInput(m_mixerNode, 0, m_ioNode, 0), "AUGraphConnectNodeInput Mixer->VPIO");
    checkStatus(graph->initialize(), "AUGraphInitialize");
    float volume = m_speakerVolume;
    // A volume stored while no mixer existed, or kept from an earlier build, is applied to the new
    // mixer; a value outside 0..1 is skipped.
    if (mixer && volume >= 0.0f && volume <= 1.0f) {
        int status = mixer->setVolume(0, volume);
        os::log("[QVAudioUnitProcess] speaker initAudioUnitWithMixer：%d - volume set:%f", status, volume);
    }
    {
        // The mixer is published under m_mixerMutex only after the graph is initialized, so
        // adjustSpeakerVolumeTo never reaches a half-built mixer.
        std::lock_guard<std::mutex> lock(m_mixerMutex);
        m_mixerAudioUnit = mixer;
    }
    m_processingGraph = std::move(graph);
    m_audioUnit = io;
}

void QVAudioUnitProcess::_start() {
    os::log("[QVAudioUnitProcess] _start");
    // Restarts call this often; a unit already running is left as it is.
    if (m_isRunning) {
        os::log("[QVAudioUnitProcess] _start isRunning:%d", m_isRunning.load());
        return;
    }
    if (!isRecordOrSpeakerFlag()) {
        os::log("[QVAudioUnitProcess] record and speaker all close, so not start!");
        return;
    }
    // Recording takes the record category even when the speaker is also on; only a speaker-only
    // unit uses the playback category.
    if (m_recordFlag != 0)
        setRecordcategory();
    else
        setPlayCategory();
    // A unit left by a start that failed is disposed before a new one is built.
    if (m_processingGraph || m_simpleUnit)
        destroyAudioResources(true);
    initAudioUnit();
    // A multi process destroyed during the build stops here; the destroy waiting on the queue
    // frees what was built.
    if (m_isDestroy && m_isMulti) {
        os::log("[QVAudioUnitProcess] _start after initAudioUnit isDestroy");
        return;
    }
    // When neither a graph nor a simple unit was built, this status stands, so m_isRunning stays
    // false.
    int status = os::kAudioUnitErr_Uninitialized;
    // m_builtWithMixer, not the live switch, picks which of the two was built.
    if (m_builtWithMixer && m_processingGraph)
        status = m_processingGraph->start();
    else if (m_simpleUnit)
        status = m_simpleUnit->start();
    if (m_isDestroy && m_isMulti) {
        os::log("[QVAudioUnitProcess] _start after Start isDestroy");
        return;
    }
    checkStatus(status, "AudioOutputUnitStart");
    // m_isRunning turns true only on a successful start, and _stop and playbackCallback go by it.
    if (status == 0) {
        os::log("[QVAudioUnitProcess] _start initAudioUnit success self.isRunning = YES");
        m_isRunning = true;
    } else {
        os::log("[QVAudioUnitProcess] _start initAudioUnit failed");
    }
}

void QVAudioUnitProcess::_stop() {
    os::log("[QVAudioUnitProcess] _stop");
    if (!m_isRunning) {
        os::log("[QVAudioUnitProcess] _stop isRunning:%d", m_isRunning.load());
        return;
    }
    destroyAudioResources(true);
}

void QVAudioUnitProcess::destroyAudioResources(bool flag) {
    // With nothing built, repeated calls return here.
    if (!m_processingGraph && !m_simpleUnit)
        return;
    // The flag argument only appears in this log.
    os::log("[QVAudioUnitProcess] destroyAudioResources %d", flag);
    if (QVCommonGlobalConfig::sharedInstance().useNewAudioPlayer() != m_builtWithMixer)
        os::log("[QVAudioUnitProcess] useNewAudioPlayer changed while the unit was built; it applies at the "
                "next build");
    // The graph is stopped, uninitialized and closed in that order; the mixer pointer is cleared
    // under m_mixerMutex before the graph is freed, so a volume change on another thread cannot
    // reach a freed mixer.
    if (m_processingGraph) {
        m_processingGraph->stop();
        m_processingGraph->uninitialize();
        m_processingGraph->close();
        {
            std::lock_guard<std::mutex> lock(m_mixerMutex);
            m_mixerAudioUnit = nullptr;
        }
        // With m_audioUnit null, later recordingCallback calls return -1 instead of rendering.
        m_audioUnit = nullptr;
        m_processingGraph.reset();
        m_isRunning = false;
    }
    if (m_simpleUnit) {
        // Stop and uninitialize statuses are only logged; the device is freed either way.
        checkStatus(m_simpleUnit->stop(), "AudioOutputUnitStop");
        checkStatus(m_simpleUnit->uninitialize(), "AudioUnitUninitialize");
        m_audioUnit = nullptr;
        m_simpleUnit.reset();
        os::log("[QVAudioUnitProcess] AudioComponentInstanceDispose status:%d", 0);
        m_isRunning = false;
    }
}

bool QVAudioUnitProcess::adjustSpeakerVolumeTo(float volume) {
    // Volume can change only with the mixer path switched on; otherwise false.
    if (!QVCommonGlobalConfig::sharedInstance().useNewAudioPlayer()) {
        os::log("[QVAudioUnitProcess] useNewAudioPlayer == NO");
        return false;
    }
    // volume != volume holds only for NaN, so NaN is refused along with values outside 0..1.
    if (volume > 1.0f || volume < 0.0f || volume != volume) {
        os::log("[QVAudioUnitProcess] adjustSpeakerVolumeTo volume > 1.0 || volume < 0");
        return false;
    }
    // An unchanged value also returns false, so false means either an error or no change.
    if (volume == m_speakerVolume) {
        os::log("[QVAudioUnitProcess] speakerVolume == volume");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mixerMutex);
        if (m_mixerAudioUnit) {
            int status = m_mixerAudioUnit->setVolume(0, volume);
            os::log("[QVAudioUnitProcess] speaker mixerAudioUnit：%d - volume set:%f", status, volume);
            if (status != 0)
                return false;
        } else {
            os::log("[QVAudioUnitProcess] speaker mixerAudioUnit == NULL");
            if (hasAudioUnit())
                os::log("[QVAudioUnitProcess] useNewAudioPlayer changed while a unit is built; it applies at "
                        "the next build");
        }
    }
    m_speakerVolume = volume;
    return true;
}

float QVAudioUnitProcess::currentSpeakerVolume() {
    float volume = m_speakerVolume;
    os::log("[QVAudioUnitProcess] currentSpeakerVolume: %f", volume);
    return volume;
}

int QVAudioUnitProcess::playbackCallback(void* context, uint32_t* flags, uint32_t, uint32_t frames,
                                         os::AudioBufferList* data) {
    auto* self = static_cast<QVAudioUnitProcess*>(context);
    // Returns -1 without touching the buffers while a multi process is destroyed or the unit is
    // not running.
    if (self->m_isDestroy && self->m_isMulti) {
        os::log("[QVAudioUnitProcess] playbackCallback isDestroy");
        return -1;
    }
    if (!self->m_isRunning)
        return -1;
    // The play delegate is held weakly; once it is gone the buffers are left as the unit gave
    // them.
    if (auto delegate = self->m_playDelegate.lock())
        delegate->audioUnitOnGetData(flags, frames, data);
    // Muting comes after the delegate wrote its data, so the delegate keeps draining its queue
    // while the output is zeroed.
    if (self->m_isSpeakerMute) {
        for (uint32_t i = 0; i < data->mNumberBuffers; ++i)
            std::memset(data->mBuffers[i].mData, 0, data->mBuffers[i].mDataByteSize);
    }
    return 0;
}

int QVAudioUnitProcess::recordingCallback(void* context, uint32_t* flags, uint32_t bus, uint32_t frames,
                                          os::AudioBufferList*) {
    auto* self = static_cast<QVAudioUnitProcess*>(context);
    if (self->m_isDestroy && self->m_isMulti) {
        os::log("[QVAudioUnitProcess] recordingCallback isDestroy");
        return -1;
    }
    // The unit pointer is read atomically; after teardown it is null and capture stops.
    os::AudioDevice* unit = self->m_audioUnit.load();
    if (!unit)
        return -1;
    os::AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 1;
    list.mBuffers[0].mDataByteSize = 0;
    list.mBuffers[0].mData = nullptr; // the unit supplies the memory
    // Renders the input bus's captured frames into the single mono buffer.
    int status = unit->render(flags, bus, frames, &list);
    // Only a successful render reaches the delegate, as a copy in a vector the delegate then owns.
    if (status == 0) {
        if (auto delegate = self->m_recordDelegate.lock()) {
            const auto* bytes = static_cast<const uint8_t*>(list.mBuffers[0].mData);
            delegate->captureOutput(std::vector<uint8_t>(bytes, bytes + list.mBuffers[0].mDataByteSize));
        }
    }
    // The render status becomes the callback's result.
    return status;
}

void QVAudioUnitProcess::handleInterruption(const os::Notification& notification) {
    if (notification.name != os::AVAudioSessionInterruptionNotification)
        return;
    // From 10.3 on, a notification flagged as suspended gets a delayed restart instead of the
    // began and ended handling below.
    if (systemVersionNumber() >= 10.3 &&
        jsonInt(notification.userInfo, os::AVAudioSessionInterruptionWasSuspendedKey, 0) == 1) {
        os::log("[QVAudioUnitProcess] AVAudioSessionInterruptionWasSuspendedKey is YES");
        std::weak_ptr<QVAudioUnitProcess> weak = weak_from_this();
        // After 50 ms on the main queue a stop and then a start are posted; the weak reference
        // skips both if the process is gone.
        os::DispatchQueue::main()->asyncAfter(std::chrono::milliseconds(50), [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            self->stop([] {});
            QVAudioUnitProcess* raw = self.get(); // the callback runs while the queued work holds the process
            self->start([raw] { raw->m_isRunningByInterrupt = false; });
        });
        return;
    }
    // A missing type reads as -1, which is neither began nor ended, so only logging follows.
    int type = jsonInt(notification.userInfo, os::AVAudioSessionInterruptionTypeKey, -1);
    std::string reason = "AVAudioSessionInterruptionTypeBegan reason:" + std::to_string(type);
    os::log("[QVAudioUnitProcess] handleInterruption: %s reason %s thread:%s", notification.name.c_str(),
            reason.c_str(), threadText().c_str());
    if (type == os::AVAudioSessionInterruptionTypeBegan) {
        // Before _stop, on the task queue, records whether the unit was running;
        // handleAppWillEnterForeground goes by this in background audio mode.
        stop([this] {
            m_isRunningByInterrupt = m_isRunning.load();
            os::log("[QVAudioUnitProcess] handleInterruption: %d ", m_isRunningByInterrupt.load());
        });
    }
    os::log("[QVAudioUnitProcess] _isAppBackground: %d ", m_isAppBackground.load());
    // While the app is in the background the restart waits for handleAppWillEnterForeground.
    if (type == os::AVAudioSessionInterruptionTypeEnded && !m_isAppBackground)
        start([this] { m_isRunningByInterrupt = false; });
}

void QVAudioUnitProcess::handleRouteChange(const os::Notification& notification) {
    auto& session = os::AudioSession::sharedInstance();
    logSessionRates("handleRouteChange");
    logSessionDurations("handleRouteChange");
    os::AudioSessionRoute route = session.currentRoute();
    os::log("[QVAudioUnitProcess]  handleRouteChange inport port type is %s", portOf(route.inputs).c_str());
    os::log("[QVAudioUnitProcess]  handleRouteChange outport port type is %s", portOf(route.outputs).c_str());
    int reason = jsonInt(notification.userInfo, os::AVAudioSessionRouteChangeReasonKey, 0);
    os::log("[QVAudioUnitProcess]  handleRouteChange session %s %s %lu reason is %s",
            session.category().c_str(), session.mode().c_str(), session.categoryOptions(),
            routeChangeReasonText(reason));
    if (!routeChangeRestarts(reason))
        return;
    os::log("[QVAudioUnitProcess] handleRouteChange:%d", m_isRunning.load());
    // Stop and start are queued back to back, so the unit is rebuilt with the new route's
    // category, mode and formats; start does nothing if neither flag is set.
    stop();
    start();
}

void QVAudioUnitProcess::handleAppDidEnterBackground() {
    // Set even in background audio mode, so an ended interruption does not restart the unit while
    // in the background.
    m_isAppBackground = true;
    // In background audio mode the unit keeps running.
    if (m_isBackgroundAudioMode)
        return;
    stop([this] {
        // Runs on the task queue before _stop, while m_isRunning still shows the state from before
        // the stop.
        m_isRunningByBackground = m_isRunning.load();
        os::log("[QVAudioUnitProcess] handleAppDidEnterBackground isRunningByBackground = %d",
                m_isRunningByBackground.load());
    });
    os::log("[QVAudioUnitProcess] handleAppDidEnterBackground not backaudio mode .");
}

void QVAudioUnitProcess::handleAppWillEnterForeground() {
    m_isAppBackground = false;
    // In background audio mode the unit was not stopped for the background, so it restarts only if
    // an interruption began while it ran; otherwise it always restarts.
    if (m_isBackgroundAudioMode && !m_isRunningByInterrupt)
        return;
    os::log("[QVAudioUnitProcess] handleAppDidBecomeActive");
    // The callback clears both flags and has the play delegate drop its queued data, all before
    // _start.
    start([this] {
        os::log("[QVAudioUnitProcess] handleAppDidBecomeActive reset");
        m_isRunningByInterrupt = false;
        m_isRunningByBackground = false;
        reset();
    });
}
