// CCalendarTimerQueue: the timing wheel of timer_queue.h.
#include <exception>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/timer_queue.h"
#include "core/base/result_codes.h"

namespace {

// The message that runs the zero-delay entries on the target queue. It holds
// a token shared with the wheel, not the wheel itself, so a wheel destroyed
// while the message waits in the queue is simply skipped.
class CCalendarRunMsg : public IMsg {
public:
    // The token points to the wheel, and the wheel's destructor nulls it, so a message still
    // waiting finds null and returns RV_OK without touching the wheel.
    explicit CCalendarRunMsg(std::shared_ptr<CCalendarTimerQueue*> alive) : m_alive(std::move(alive)) {}
    int OnMsgHandled() override {
        CCalendarTimerQueue* queue = *m_alive;
        return queue ? queue->OnMsgHandled() : RV_OK;
    }

private:
    std::shared_ptr<CCalendarTimerQueue*> m_alive;
};

// Catches any exception from a handler and logs a warning, so the caller's loop goes on to the
// next entry.
void FireGuarded(ITimerHandler* handler, const CTimeValueWrapper& now, void* arg) {
    try {
        handler->OnTimeout(now, arg);
    } catch (...) {
        QV_LOG_WARN("wrong, handler=" << static_cast<const void*>(handler));
    }
}

} // namespace

CCalendarTimerQueue::CCalendarTimerQueue(DWORD slotMs, DWORD spanMs, IMsgQueue* targetQueue)
    : m_interval(slotMs), m_targetQueue(targetQueue), m_alive(std::make_shared<CCalendarTimerQueue*>(this)) {
    if (m_interval < 10) {
        QV_ASSERT_LOG_("m_interval >= 10");
        m_interval = 10;
    }
    // Intervals under 10 ms are raised to 10. With slotMs 30 and spanMs 3000 there are 3000 / 30 -
    // 1 = 99 slots, and any result under 10 becomes 10. The vector holds m_maxSlotNumber + 1
    // heads.
    DWORD slots = spanMs >= m_interval ? spanMs / m_interval - 1 : 0;
    m_maxSlotNumber = slots < 10 ? 10 : slots;
    m_slots.assign(m_maxSlotNumber + 1, nullptr);
    QV_ASSERT(targetQueue);
}

// The token is nulled first, so a queued run message skips this wheel; then the slot lists, the
// pending zero-delay entries and any half-fired list are all freed.
CCalendarTimerQueue::~CCalendarTimerQueue() {
    *m_alive = nullptr;
    for (CSlot*& head : m_slots)
        FreeList_i(head);
    FreeList_i(m_immediate);
    FreeList_i(m_firing);
}

void CCalendarTimerQueue::FreeList_i(CSlot* head) {
    while (head) {
        CSlot* next = head->m_next;
        delete head;
        head = next;
    }
}

// Walking through link pointers makes removing the head need no special case. Only the first entry
// for the handler is removed, and it is returned detached, or null if none is found.
CCalendarTimerQueue::CSlot* CCalendarTimerQueue::Unlink_i(CSlot*& head, ITimerHandler* handler) {
    for (CSlot** link = &head; *link; link = &(*link)->m_next) {
        if ((*link)->m_value.m_handler == handler) {
            CSlot* found = *link;
            *link = found->m_next;
            found->m_next = nullptr;
            return found;
        }
    }
    return nullptr;
}

// Rounds up. With 30 ms slots, 45 ms gives (45000 + 29999) / 30000 = 2. Zero or negative gives 1.
// Too long an interval is clamped to m_maxSlotNumber and fires early. The distance stays in
// 1..m_maxSlotNumber, so it never lands on the current slot.
DWORD CCalendarTimerQueue::SlotDistance_i(const CTimeValueWrapper& interval) {
    const int64_t widthUs = static_cast<int64_t>(m_interval) * 1000;
    const int64_t us = interval.GetTotalInUsec();
    int64_t distance = (us + widthUs - 1) / widthUs;
    if (distance < 1)
        distance = 1;
    if (distance > m_maxSlotNumber) {
        QV_LOG_ERROR_THIS("exceed max interval. interval_s="
                          << static_cast<long long>(interval.GetSec()) << ", interval_us="
                          << interval.GetUsec() << ", slotDistance=" << static_cast<long long>(distance)
                          << ", m_maxSlotNumber=" << m_maxSlotNumber);
        QV_ASSERT_LOG_("FALSE");
        distance = m_maxSlotNumber;
    }
    return static_cast<DWORD>(distance);
}

// Each handler keeps at most one entry: any existing one is canceled, the new one goes to the head
// of its slot, and m_slotOf records the slot so Cancel needs no scan.
void CCalendarTimerQueue::InsertUnique_i(CSlot* entry) {
    ITimerHandler* handler = entry->m_value.m_handler;
    if (m_slotOf.count(handler))
        Cancel(handler);
    // Wraps around: current slot 98 with 100 heads plus distance 5 gives (98 + 5) % 100 = 3.
    DWORD index = (m_currentSlot + SlotDistance_i(entry->m_value.m_interval)) % (m_maxSlotNumber + 1);
    entry->m_next = m_slots[index];
    m_slots[index] = entry;
    m_slotOf[handler] = index;
}

int CCalendarTimerQueue::Schedule(ITimerHandler* handler, void* arg, const CTimeValueWrapper& interval,
                                  DWORD count) {
    if (!handler) {
        QV_ASSERT_LOG_("inEh");
        return RV_ERROR_INVALID_ARG;
    }
    CSlot* entry = new CSlot;
    entry->m_value.m_handler = handler;
    entry->m_value.m_arg = arg;
    entry->m_value.m_interval = interval;
    // Count 0 means repeat forever and is stored as -1; counts above 0x7FFFFFFF are capped so they
    // fit the signed field.
    entry->m_value.m_count = count == 0 ? -1 : static_cast<int32_t>(count > 0x7FFFFFFF ? 0x7FFFFFFF : count);
    if (interval > CTimeValueWrapper::s_zero) {
        InsertUnique_i(entry);
        return RV_OK;
    }
    if (count != 1) {
        // A zero-delay timer that repeats would run without end.
        QV_ASSERT_LOG_("inCount == 1");
        delete entry;
        return RV_ERROR_INVALID_ARG;
    }
    if (!m_targetQueue) {
        delete entry;
        return RV_ERROR_NOT_AVAILABLE;
    }
    // Scheduling replaces any timer the handler already has, whether it sits in a slot or is
    // zero-delay.
    if (m_slotOf.count(handler))
        Cancel(handler);
    const bool wasEmpty = m_immediate == nullptr;
    // Appended: zero-delay timers run in the order they were scheduled.
    CSlot** tail = &m_immediate;
    while (*tail)
        tail = &(*tail)->m_next;
    *tail = entry;
    m_slotOf[handler] = kImmediate;
    // Only the entry that makes the list non-empty posts a message; later entries join the list
    // that message will drain.
    if (wasEmpty) {
        int rv = m_targetQueue->Post(new CCalendarRunMsg(m_alive), MP_NORMAL);
        // When the post is refused, the entry just appended is taken back, so no entry waits for a
        // message that will never run.
        if (rv != RV_OK) {
            delete Unlink_i(m_immediate, handler);
            m_slotOf.erase(handler);
            return rv;
        }
    }
    return RV_OK;
}

int CCalendarTimerQueue::Cancel(ITimerHandler* handler) {
    if (!handler) {
        QV_ASSERT_LOG_("inEh");
        return RV_ERROR_INVALID_ARG;
    }
    auto it = m_slotOf.find(handler);
    if (it == m_slotOf.end())
        return RV_ERROR_NOT_FOUND;
    const DWORD index = it->second;
    m_slotOf.erase(it);
    CSlot* found = nullptr;
    // A zero-delay entry is either pending or, during OnMsgHandled, still waiting in m_firing.
    if (index == kImmediate) {
        found = Unlink_i(m_immediate, handler);
        if (!found)
            found = Unlink_i(m_firing, handler);
    } else if (index > m_maxSlotNumber) {
        QV_ASSERT_LOG_("slotIndex <= m_maxSlotNumber");
    } else {
        found = Unlink_i(m_slots[index], handler);
        // Entries of the slot being ticked wait in m_firing.
        if (!found && index == m_currentSlot)
            found = Unlink_i(m_firing, handler);
    }
    delete found;
    return RV_OK;
}

// The whole current slot is moved to m_firing first. Re-placed entries then land in other slots
// and are not fired twice in one tick. The return value is the time spent, measured with
// get_tick_count64.
DWORD CCalendarTimerQueue::TimerTick() {
    const int64_t start = get_tick_count64();
    const CTimeValueWrapper tickTime = CTimeValueWrapper::GetTimeOfDay();
    QV_ASSERT(!m_firing);
    const DWORD slot = m_currentSlot;
    m_firing = m_slots[slot];
    m_slots[slot] = nullptr;
    while (m_firing) {
        CSlot* entry = m_firing;
        m_firing = entry->m_next;
        entry->m_next = nullptr;
        ITimerHandler* handler = entry->m_value.m_handler;
        void* arg = entry->m_value.m_arg;
        // Count -1 is never decremented. A count of 3 becomes 2, then 1, then 0, and at 0 the
        // entry is freed before its last callback.
        if (entry->m_value.m_count != -1)
            --entry->m_value.m_count;
        if (entry->m_value.m_count == 0) {
            size_t eraseResult = m_slotOf.erase(handler);
            QV_ASSERT(eraseResult == 1);
            delete entry;
        } else {
            // Re-placed before the callback, which may cancel or reschedule it.
            m_slotOf.erase(handler);
            InsertUnique_i(entry);
        }
        // The handler and arg were copied out earlier because the entry may already be freed.
        FireGuarded(handler, tickTime, arg);
    }
    // The wheel advances only after every entry of this slot has fired.
    m_currentSlot = (slot + 1) % (m_maxSlotNumber + 1);
    return static_cast<DWORD>(get_tick_count64() - start);
}

// Runs the zero-delay entries pending at entry. Those scheduled from a callback go to the emptied
// m_immediate and post a new message, so they run later.
int CCalendarTimerQueue::OnMsgHandled() {
    const CTimeValueWrapper now = CTimeValueWrapper::GetTimeOfDay();
    QV_ASSERT(!m_firing);
    m_firing = m_immediate;
    m_immediate = nullptr;
    while (m_firing) {
        CSlot* entry = m_firing;
        m_firing = entry->m_next;
        QV_ASSERT(entry->m_value.m_interval == CTimeValueWrapper::s_zero);
        ITimerHandler* handler = entry->m_value.m_handler;
        void* arg = entry->m_value.m_arg;
        // The entry is forgotten and freed before its callback, so the handler may schedule itself
        // again, and a Cancel from the callback returns RV_ERROR_NOT_FOUND.
        m_slotOf.erase(handler);
        delete entry;
        FireGuarded(handler, now, arg);
    }
    return RV_OK;
}
