// Pieces shared by the TCP and UDP transports: the message that finishes a
// move to another network thread (option 1014) on that thread, and the
// transfer-rate sampling behind the rate options. Network threads only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/msg.h"
#include "core/base/smart_pointer.h"
#include "core/net/transport.h"

class CEventWrapper;

// Runs on the new thread: first aOnArrive (re-registering with that thread's
// reactor and the like), then the carried messages, last added first, then
// waits on the carried event. Dropped unrun (the queue stopped), it ends what
// it carries. Keeps the transport alive until then.
class CBindThreadMsg : public IMsg {
public:
    CBindThreadMsg(ITransport* aTransport, CEventWrapper* aEvent, std::vector<IMsg*> aMsgs,
                   std::function<void()> aOnArrive = {});
    ~CBindThreadMsg() override;
    int OnMsgHandled() override;

private:
    CSmartPointer<ITransport> m_transport;
    CEventWrapper* m_event; // owned
    std::vector<IMsg*> m_msgs;
    std::function<void()> m_onArrive;
};

// counter*1000/elapsed once aMinMs passed since the sample (then a new sample
// starts); else the stored rate.
DWORD UpdateTransportRate(DWORD& aCounter, int64_t& aSampleMs, DWORD& aRate, int64_t aMinMs);
