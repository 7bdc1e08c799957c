/*
 * Stores the audio session's requested settings under one mutex, so any thread can set and read
 * them. Setters validate their argument before taking the lock and answer -50 for a value outside
 * their accepted set; getters copy the field out under the lock. The effective buffer duration and
 * sample rate fall back to defaults when no preference is stored, and resetForTesting restores
 * every field to its initial value.
 */
#include "os/audio/audio_session.h"

namespace os {

namespace {
// Returned by each setter that rejects its argument.
constexpr int kAudioSessionErrorBadParam = -50;
}

AudioSession& AudioSession::sharedInstance() {
    // The session is created on first use and never deleted, so it stays valid for code that runs
    // during static destruction.
    static AudioSession* session = new AudioSession();
    return *session;
}

int AudioSession::setCategory(const std::string& category, unsigned long options) {
    // Only the playback and play-and-record categories are accepted; the option bits are stored
    // without any check.
    if (category != AVAudioSessionCategoryPlayback && category != AVAudioSessionCategoryPlayAndRecord)
        return kAudioSessionErrorBadParam;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_category = category;
    m_options = options;
    return 0;
}

int AudioSession::setMode(const std::string& mode) {
    if (mode != AVAudioSessionModeDefault && mode != AVAudioSessionModeVideoChat)
        return kAudioSessionErrorBadParam;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
    return 0;
}

int AudioSession::setPreferredIOBufferDuration(double seconds) {
    // The negated range test also refuses NaN, which fails every comparison; for example, 0.005
    // passes, while 0 or 1.5 return -50.
    if (!(seconds > 0 && seconds <= 1))
        return kAudioSessionErrorBadParam;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_preferredIOBufferDuration = seconds;
    return 0;
}

int AudioSession::setPreferredSampleRate(double hz) {
    if (!(hz > 0 && hz <= 192000))
        return kAudioSessionErrorBadParam;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_preferredSampleRate = hz;
    return 0;
}

int AudioSession::setActive(bool active) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_active = active;
    return 0;
}

std::string AudioSession::category() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_category;
}

unsigned long AudioSession::categoryOptions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_options;
}

std::string AudioSession::mode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode;
}

double AudioSession::preferredIOBufferDuration() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_preferredIOBufferDuration;
}

double AudioSession::preferredSampleRate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_preferredSampleRate;
}

bool AudioSession::isActive() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_active;
}

double AudioSession::IOBufferDuration() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A stored 0 means no preference, since the setter never stores 0 or less; in that case 0.02 s
    // is reported.
    return m_preferredIOBufferDuration > 0 ? m_preferredIOBufferDuration : 0.02;
}

double AudioSession::sampleRate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // After a reset this is 48000 until a preference is set; setPreferredSampleRate(16000) then
    // makes it 16000.
    return m_preferredSampleRate > 0 ? m_preferredSampleRate : m_hardwareSampleRate;
}

void AudioSession::setHardwareSampleRate(double hz) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hardwareSampleRate = hz;
}

AudioSessionRoute AudioSession::currentRoute() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_route;
}

void AudioSession::setCurrentRoute(const AudioSessionRoute& route) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_route = route;
}

// Assigns the same values as the member initializers, so a test sees a fresh session, including
// the default route.
void AudioSession::resetForTesting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_category = AVAudioSessionCategoryPlayback;
    m_options = 0;
    m_mode = AVAudioSessionModeDefault;
    m_preferredIOBufferDuration = 0;
    m_preferredSampleRate = 0;
    m_hardwareSampleRate = 48000;
    m_active = false;
    m_otherAudioPlaying = false;
    m_secondaryAudioHint = false;
    m_route = AudioSessionRoute();
}

bool AudioSession::isOtherAudioPlaying() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_otherAudioPlaying;
}

void AudioSession::setOtherAudioPlaying(bool playing) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_otherAudioPlaying = playing;
}

bool AudioSession::secondaryAudioShouldBeSilencedHint() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_secondaryAudioHint;
}

void AudioSession::setSecondaryAudioShouldBeSilencedHint(bool hint) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_secondaryAudioHint = hint;
}

} // namespace os
