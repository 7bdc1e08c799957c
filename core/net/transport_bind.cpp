/*
 * Finishes a move to another network thread and samples transfer rates. The message carries the
 * transport, an event and the messages, and runs them in a fixed order on the new thread. The rate
 * function turns a byte counter into bytes per second once enough time has passed.
 */
#include "core/net/transport_bind.h"

#include "core/base/event_wrapper.h"
#include "core/base/time_value.h"

CBindThreadMsg::CBindThreadMsg(ITransport* aTransport, CEventWrapper* aEvent, std::vector<IMsg*> aMsgs,
                               std::function<void()> aOnArrive)
    : m_transport(aTransport), m_event(aEvent), m_msgs(std::move(aMsgs)), m_onArrive(std::move(aOnArrive)) {}

// Runs when the message is dropped without being handled. Messages that never ran are only ended,
// last added first, and the event is freed without a wait.
CBindThreadMsg::~CBindThreadMsg() {
    for (auto it = m_msgs.rbegin(); it != m_msgs.rend(); ++it)
        (*it)->OnDestory();
    delete m_event;
}

int CBindThreadMsg::OnMsgHandled() {
    if (m_onArrive)
        m_onArrive();
    // Clearing afterwards leaves the destructor nothing to end again.
    for (auto it = m_msgs.rbegin(); it != m_msgs.rend(); ++it) {
        (*it)->OnMsgHandled();
        (*it)->OnDestory();
    }
    m_msgs.clear();
    if (m_event) {
        m_event->Wait();
        delete m_event;
        m_event = nullptr;
    }
    return RV_OK;
}

DWORD UpdateTransportRate(DWORD& aCounter, int64_t& aSampleMs, DWORD& aRate, int64_t aMinMs) {
    const int64_t now = get_tick_count64();
    const int64_t elapsed = now - aSampleMs;
    if (elapsed > 0 && elapsed >= aMinMs) {
        // The counter is widened to 64 bits so that the multiplication by 1000 cannot overflow a
        // DWORD. Example: 25000 bytes over 10000 ms gives 2500 bytes per second. The elapsed > 0
        // test keeps a zero divisor out.
        aRate = static_cast<DWORD>(static_cast<uint64_t>(aCounter) * 1000 / static_cast<uint64_t>(elapsed));
        aSampleMs = now;
        aCounter = 0;
    }
    return aRate;
}
