/*
 * Queues PCM chunks and plays them out of an audio unit's render callback. insertPCMDataToQueue
 * fills a free node outside the lock and pushes it under m_lock. audioUnitOnGetData, on the render
 * thread, reads under that same lock and outputs silence on underrun, while m_audioDataTotalSize
 * tracks the queued bytes. Each streamer lives either on the shared process, which also carries
 * the microphone, or on a multi process of its own, and destroy detaches it accordingly. A
 * separate player forwards render callbacks to a delegate, and the factory builds streamers of
 * both kinds.
 */
#include "kit/av/audio/qv_audio_player.h"

#include <cstring>

#include "os/audio/audio_session.h"
#include "os/log.h"

// The description argument is ignored. The streamer uses the shared process and is flagged as
// shared, which limits what destroy may stop.
std::shared_ptr<QVAudioUnitSteamer>
QVAudioUnitSteamer::initWithBasicDescription(const os::AudioStreamBasicDescription&) {
    std::shared_ptr<QVAudioUnitSteamer> player(
        new QVAudioUnitSteamer(QVAudioUnitProcess::shareAudioUnitProcess(), true));
    // The delegate can only be set once the shared_ptr exists, so it is set here rather than in
    // the constructor.
    player->audioUnit()->setAudioUnitPlayDelegate(player);
    return player;
}

std::shared_ptr<QVAudioUnitSteamer>
QVAudioUnitSteamer::initMultiWithBasicDescription(const os::AudioStreamBasicDescription&) {
    // The streamer gets its own multi process and is flagged as not shared, so destroy tears that
    // process down entirely.
    std::shared_ptr<QVAudioUnitSteamer> player(
        new QVAudioUnitSteamer(QVAudioUnitProcess::initWithMulti(true), false));
    player->audioUnit()->setAudioUnitPlayDelegate(player);
    return player;
}

QVAudioUnitSteamer::QVAudioUnitSteamer(std::shared_ptr<QVAudioUnitProcess> process, bool shared)
    : m_bufferQueue(QVBufferQueue::create()), m_audioUnit(std::move(process)), m_onSharedProcess(shared) {}

QVAudioUnitSteamer::~QVAudioUnitSteamer() {
    os::log("[QVAudioUnitSteamer] dealloc");
}

// The pointer is read under m_processMutex because destroy can move it out at any time. The
// returned copy keeps the process alive for the caller's use.
std::shared_ptr<QVAudioUnitProcess> QVAudioUnitSteamer::audioUnit() const {
    std::lock_guard<std::mutex> lock(m_processMutex);
    return m_audioUnit;
}

// The third parameter is ignored. Empty or null input is dropped, and when no free node is
// available the chunk is lost without notice.
void QVAudioUnitSteamer::insertPCMDataToQueue(const uint8_t* data, uint32_t size, uint64_t) {
    if (size == 0 || !data)
        return;
    QVBufferNode* node = m_bufferQueue->availableNode();
    if (!node)
        return;
    // The copy runs outside m_lock, so the render thread is not held up. On failure the node is
    // reset under the lock instead of being queued.
    if (!node->data()->memoryCopyFrom(data, size)) {
        std::lock_guard<QVAdaptiveMutex> lock(m_lock);
        node->reset();
        return;
    }
    m_bufferQueue->noteNewData(); // its log line stays out of the lock the render thread takes
    std::lock_guard<QVAdaptiveMutex> lock(m_lock);
    m_bufferQueue->push(node);
    // Bytes are counted under the same lock as the push, so the render thread never subtracts
    // bytes that were never counted.
    m_audioDataTotalSize.fetch_add(size);
}

void QVAudioUnitSteamer::audioUnitOnGetData(uint32_t*, uint32_t, os::AudioBufferList* data) {
    // When not running, the output buffer is returned untouched. Only the first buffer of the list
    // is ever filled.
    if (!m_running || !data || data->mNumberBuffers < 1)
        return;
    os::AudioBuffer& buffer = data->mBuffers[0];
    QVBufferQueue::ReadResult result;
    {
        std::lock_guard<QVAdaptiveMutex> lock(m_lock);
        result = m_bufferQueue->readData(buffer.mData, buffer.mDataByteSize);
        if (result.served) {
            uint64_t total = m_audioDataTotalSize.load();
            // The requested size is subtracted, clamped at zero. For example, 300 queued bytes and
            // a 512-byte read leave 0.
            m_audioDataTotalSize.store(total > buffer.mDataByteSize ? total - buffer.mDataByteSize : 0);
            return;
        }
    }
    // On underrun the buffer is zeroed and the underrun logged, both outside the lock.
    std::memset(buffer.mData, 0, buffer.mDataByteSize);
    if (result.logUnderrun)
        m_bufferQueue->logUnderrun(buffer.mDataByteSize, result.size);
}

bool QVAudioUnitSteamer::reset() {
    os::log("QVAudioUnitSteamer: reset");
    // The queue and the byte count are cleared together under m_lock, so a render in progress
    // never sees one without the other.
    std::lock_guard<QVAdaptiveMutex> lock(m_lock);
    m_bufferQueue->clean();
    m_audioDataTotalSize.store(0);
    return true;
}

void QVAudioUnitSteamer::setRunning(bool running) {
    std::lock_guard<std::mutex> lock(m_runningMutex);
    // Repeating the current state does nothing, so the speaker is not restarted or stopped twice.
    if (m_running == running)
        return;
    m_running = running;
    if (auto process = audioUnit()) {
        if (running)
            process->startSpeaker();
        else
            process->stopSpeaker();
    }
}

bool QVAudioUnitSteamer::pause() {
    setRunning(false);
    return true;
}

bool QVAudioUnitSteamer::resume() {
    setRunning(true);
    return true;
}

uint32_t QVAudioUnitSteamer::unprocessdNumber() {
    uint64_t count = m_bufferQueue->count();
    // The count less one, and zero below two: a count of 3 reports 2.
    return count < 2 ? 0 : static_cast<uint32_t>(count - 1);
}

uint32_t QVAudioUnitSteamer::unprocessdByteSize() {
    return static_cast<uint32_t>(m_audioDataTotalSize.load());
}

bool QVAudioUnitSteamer::speakerMute(bool mute) {
    auto process = audioUnit();
    if (!process)
        return false;
    process->speakerMute(mute);
    return true;
}

bool QVAudioUnitSteamer::adjustSpeakerVolumeTo(float volume) {
    auto process = audioUnit();
    // False when the process is gone or the adjustment fails.
    bool done = process && process->adjustSpeakerVolumeTo(volume);
    os::log("[QVAudioUnitSteamer] adjustSpeakerVolumeTo: %f %d", volume, done);
    return done;
}

float QVAudioUnitSteamer::currentSpeakerVolume() {
    auto process = audioUnit();
    // After destroy, 1.0 is reported.
    float volume = process ? process->currentSpeakerVolume() : 1.0f;
    os::log("[QVAudioUnitSteamer] currentSpeakerVolume: %f", volume);
    return volume;
}

void QVAudioUnitSteamer::setPlayCategory() {
    if (auto process = audioUnit())
        process->setPlayCategory();
}

void QVAudioUnitSteamer::destroy() {
    std::shared_ptr<QVAudioUnitProcess> process;
    {
        std::lock_guard<std::mutex> lock(m_processMutex);
        // Moving the process out makes every later audioUnit() call return null, so the methods
        // above all become no-ops.
        process = std::move(m_audioUnit);
    }
    if (!process)
        return;
    if (m_onSharedProcess) {
        // The shared unit also carries the live microphone: only our speaker
        // path goes.
        if (m_running.exchange(false))
            process->stopSpeaker();
        if (process->audioUnitPlayDelegate().get() == this)
            process->setAudioUnitPlayDelegate(nullptr);
    } else {
        process->destroy();
    }
}

std::shared_ptr<QVAudioUnitPlayer>
QVAudioUnitPlayer::initWithAudioConfiguration(const QVLiveAudioConfiguration& configuration) {
    std::shared_ptr<QVAudioUnitPlayer> player(new QVAudioUnitPlayer(configuration));
    // The player always registers itself on the shared process.
    QVAudioUnitProcess::shareAudioUnitProcess()->setAudioUnitPlayDelegate(player);
    return player;
}

QVAudioUnitPlayer::~QVAudioUnitPlayer() {
    os::log("[QVAudioUnitPlayer] dealloc");
}

// No running flag is kept: each call starts or stops the shared speaker directly.
void QVAudioUnitPlayer::setRunning(bool running) {
    if (running)
        QVAudioUnitProcess::shareAudioUnitProcess()->startSpeaker();
    else
        QVAudioUnitProcess::shareAudioUnitProcess()->stopSpeaker();
}

void QVAudioUnitPlayer::audioUnitOnGetData(uint32_t* flags, uint32_t frames, os::AudioBufferList* data) {
    auto delegate = m_delegate.lock();
    // Without a live delegate or its callback, nothing is written to the buffer.
    if (delegate && delegate->audioUnitOnGetData)
        delegate->audioUnitOnGetData(flags, frames, data);
}

std::optional<int32_t> QVAudioUnitPlayer::audioUnitPlaySampleRate() {
    auto& session = os::AudioSession::sharedInstance();
    // The session rate is read first and returned. The delegate receives a second reading along
    // with the configured channel count.
    int32_t rate = static_cast<int32_t>(session.sampleRate());
    int32_t channels = static_cast<int32_t>(m_configuration.numberOfChannels());
    os::log("[QVAudioUnitPlayer] audioUnitPlaySampleRate sampleRate:%d numberOfChannels:%d", rate, channels);
    auto delegate = m_delegate.lock();
    if (delegate && delegate->audioUnitOnSetChannel) {
        int32_t again = static_cast<int32_t>(session.sampleRate());
        delegate->audioUnitOnSetChannel(channels, again, 0);
        os::log("[QVAudioUnitPlayer] setRunning sampleRate:%d", again);
    }
    return rate;
}

os::AudioStreamBasicDescription QVAudioFactory::basicDescription() {
    return os::AudioStreamBasicDescription(); // 16 kHz, signed packed, 16-bit mono
}

std::shared_ptr<QVAudioUnitSteamer> QVAudioFactory::audioUnitPlayer() {
    // Each call builds a new streamer on the shared process. multiAudioUnitPlayer below instead
    // gives each streamer its own process.
    return QVAudioUnitSteamer::initWithBasicDescription(basicDescription());
}

std::shared_ptr<QVAudioUnitSteamer> QVAudioFactory::multiAudioUnitPlayer() {
    return QVAudioUnitSteamer::initMultiWithBasicDescription(basicDescription());
}
