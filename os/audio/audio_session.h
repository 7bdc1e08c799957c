// The process's audio session (AVAudioSession's role): it keeps what the kit
// asks for (category, option bits, mode, preferred I/O buffer duration and
// sample rate, active flag) so that the device and tests can read it back,
// and a current route whose port types the application or a test sets.
// Interruptions and route changes are posted by whoever simulates them
// through NotificationCenter::defaultCenter() with the names and userInfo
// keys below. Every method may be called from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace os {

inline constexpr const char* AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr const char* AVAudioSessionCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
inline constexpr const char* AVAudioSessionModeDefault = "AVAudioSessionModeDefault";
inline constexpr const char* AVAudioSessionModeVideoChat = "AVAudioSessionModeVideoChat";

// Category option bits.
inline constexpr unsigned long kAudioSessionOptionMixWithOthers = 1;
inline constexpr unsigned long kAudioSessionOptionAllowBluetooth = 4;
inline constexpr unsigned long kAudioSessionOptionDefaultToSpeaker = 8;

// Port types.
inline constexpr const char* AVAudioSessionPortBuiltInSpeaker = "Speaker";
inline constexpr const char* AVAudioSessionPortBuiltInReceiver = "Receiver";
inline constexpr const char* AVAudioSessionPortBuiltInMic = "MicrophoneBuiltIn";
inline constexpr const char* AVAudioSessionPortHeadphones = "Headphones";
inline constexpr const char* AVAudioSessionPortBluetoothA2DP = "BluetoothA2DPOutput";
inline constexpr const char* AVAudioSessionPortBluetoothHFP = "BluetoothHFP";

// Notifications and their userInfo keys (numbers, and a bool for was-suspended).
inline constexpr const char* AVAudioSessionInterruptionNotification =
    "AVAudioSessionInterruptionNotification";
inline constexpr const char* AVAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
inline constexpr const char* AVAudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
inline constexpr const char* AVAudioSessionInterruptionOptionKey = "AVAudioSessionInterruptionOptionKey";
inline constexpr const char* AVAudioSessionInterruptionWasSuspendedKey =
    "AVAudioSessionInterruptionWasSuspendedKey";
inline constexpr const char* AVAudioSessionRouteChangeReasonKey = "AVAudioSessionRouteChangeReasonKey";
inline constexpr int AVAudioSessionInterruptionTypeBegan = 1;
inline constexpr int AVAudioSessionInterruptionTypeEnded = 0;

struct AudioSessionRoute {
    std::vector<std::string> inputs{AVAudioSessionPortBuiltInMic};
    std::vector<std::string> outputs{AVAudioSessionPortBuiltInSpeaker};
};

class AudioSession {
public:
    static AudioSession& sharedInstance();
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    // Each setter answers 0, or an error status for a value it cannot take.
    int setCategory(const std::string& category, unsigned long options);
    int setMode(const std::string& mode);
    int setPreferredIOBufferDuration(double seconds); // 0 < seconds <= 1
    int setPreferredSampleRate(double hz);            // 0 < hz <= 192000
    int setActive(bool active);

    std::string category() const;
    unsigned long categoryOptions() const;
    std::string mode() const;
    double preferredIOBufferDuration() const;
    double preferredSampleRate() const;
    bool isActive() const;
    // The hardware values: the preferred ones once set, else 0.02 s and the
    // hardware rate (48000 Hz unless a test sets another).
    double IOBufferDuration() const;
    double sampleRate() const;
    void setHardwareSampleRate(double hz);

    // Whether another application plays audio, and whether it asks others to
    // silence secondary audio; set by the application or a test (off by default).
    bool isOtherAudioPlaying() const;
    void setOtherAudioPlaying(bool playing);
    bool secondaryAudioShouldBeSilencedHint() const;
    void setSecondaryAudioShouldBeSilencedHint(bool hint);

    AudioSessionRoute currentRoute() const;
    void setCurrentRoute(const AudioSessionRoute& route);

    // Back to the state of a fresh process (tests).
    void resetForTesting();

private:
    AudioSession() = default;

    mutable std::mutex m_mutex;
    std::string m_category = AVAudioSessionCategoryPlayback; // guarded by m_mutex, like every field below
    unsigned long m_options = 0;
    std::string m_mode = AVAudioSessionModeDefault;
    double m_preferredIOBufferDuration = 0;
    double m_preferredSampleRate = 0;
    double m_hardwareSampleRate = 48000;
    bool m_active = false;
    bool m_otherAudioPlaying = false;
    bool m_secondaryAudioHint = false;
    AudioSessionRoute m_route;
};

} // namespace os
