#include "core/base/loop/msg.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

CSendMsg::CSendMsg(IMsg* msg, CMsgQueueBase* queue)
    : m_msg(msg), m_queue(queue), m_result(RV_ERROR_INVALID_STATE) {}

CSendMsg::~CSendMsg() {
    // Only reached after the hand-over (or when the sender gave up), so the
    // wrapped message has been ended already; end it anyway if it was not.
    if (IMsg* msg = m_msg) {
        m_msg = nullptr;
        msg->OnDestory();
    }
}

int CSendMsg::OnMsgHandled() {
    // Only the owner thread writes the result, before the hand-over publishes it.
    if (!m_msg) {
        m_result = RV_ERROR_NOT_AVAILABLE;
        return m_result;
    }
    m_result = m_msg->OnMsgHandled();
    return m_result;
}

void CSendMsg::OnDestory() {
    if (IMsg* msg = m_msg) {
        m_msg = nullptr;
        msg->OnDestory();
    }
    bool freeNow;
    {
        CLockObjT<CMutexWrapper> guard(m_mutex);
        if (m_handled) {
            // A second end would be a queue bug; the sender owns the wrapper.
            QV_ASSERT_LOG_("!m_handled");
            return;
        }
        m_handled = TRUE;
        freeNow = m_abandoned;
        if (!freeNow)
            m_cond.Signal();
        // The unlock below is the last touch of a wrapper the sender still
        // waits for: it may free it as soon as it gets the mutex.
    }
    if (freeNow)
        delete this;
}

BOOL CSendMsg::IsHandled() const {
    CLockObjT<CMutexWrapper> guard(m_mutex);
    return m_handled;
}

int CSendMsg::WaitResultAndDeleteThis() {
    int result;
    {
        CLockObjT<CMutexWrapper> guard(m_mutex);
        int rv = m_cond.WaitUntil([this] { return m_handled != FALSE; });
        if (rv != RV_OK) {
            // The owner still holds the wrapper: it frees it when it ends it.
            QV_LOG_ERROR_THIS(
                "m_SendMsg.Wait() failed! rv=" << rv << ", queue=" << static_cast<const void*>(m_queue));
            m_abandoned = TRUE;
            return rv;
        }
        result = m_result;
    }
    delete this;
    return result;
}
