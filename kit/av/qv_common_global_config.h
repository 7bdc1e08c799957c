// The kit's process-wide audio switch board. `useNewAudioPlayer` chooses the
// mixer mode of the audio unit (speaker volume) over the simple mode; it is
// the application's switch, read by the audio unit process whenever it
// builds a unit. Any thread.
#pragma once

#include <atomic>

class QVCommonGlobalConfig {
public:
    static QVCommonGlobalConfig& sharedInstance();
    QVCommonGlobalConfig(const QVCommonGlobalConfig&) = delete;
    QVCommonGlobalConfig& operator=(const QVCommonGlobalConfig&) = delete;

    bool useNewAudioPlayer() const { return m_useNewAudioPlayer.load(); }
    void setUseNewAudioPlayer(bool on) { m_useNewAudioPlayer.store(on); }

private:
    QVCommonGlobalConfig() = default;
    std::atomic<bool> m_useNewAudioPlayer{false};
};
