// CFakeProxyVod: the process-wide note of the recorded-player sink in use,
// for platform code that must reach the current sink. Written by the players
// on the core's main task thread only; never destroyed.
#pragma once

class IOfflinePlayerSink;

class CFakeProxyVod {
public:
    static CFakeProxyVod* Instance();
    IOfflinePlayerSink* GetSink() const { return m_pSink; }
    void SetSink(IOfflinePlayerSink* sink) { m_pSink = sink; }

private:
    CFakeProxyVod() = default;
    IOfflinePlayerSink* m_pSink = nullptr;
};
