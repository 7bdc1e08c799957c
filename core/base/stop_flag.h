// Stop mark of a running object (reactor, task thread): set from construction
// until its owner starts, set again when it is asked to stop. Read from any thread.
#pragma once

#include <atomic>

#include "core/base/base_types.h"
#include "core/base/thread_identity.h"

class CStopFlag {
public:
    CStopFlag() = default;

    // Clears the mark; starting an object that is not stopped is logged as a
    // failed assertion and still clears it.
    void SetStartFlag();
    // Sets the mark and logs an INFO line.
    void SetStopFlag();
    BOOL IsFlagStopped() const { return m_stoppedFlag.load() ? TRUE : FALSE; }

    CEnsureSingleThread m_Est;
    // Owners also test the flag directly; atomic because other threads stop it.
    std::atomic<BOOL> m_stoppedFlag{TRUE};
};
