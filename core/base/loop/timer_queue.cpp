/*
 * Keeps one timer per handler, ordered by due time, and fires the due ones from CheckExpire on the
 * calling thread. CTimerQueueBase holds the rules: Schedule checks and clamps the interval and
 * count and computes a saturated due time; CheckExpire pops each due node, re-arms periodic ones
 * and then calls the handler, while the _l hooks do the storage. COrderedListTimerQueue keeps
 * nodes in records reused through a free list, indexes them by handler, and orders them in a 4-ary
 * min-heap of (due microseconds, push order, record) whose positions are mirrored in each record's
 * m_heapPos.
 */
#include "core/base/loop/timer_queue.h"

#include <limits>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

namespace {

// Microseconds of a time value, saturated so that "now + s_max" stays the latest time.
int64_t ToUsecSaturated(const CTimeValueWrapper& t) {
    // kMaxSec is the largest second count whose microseconds fit in int64_t with a second to
    // spare; at or beyond it, in either sign, the result saturates to the int64_t limits.
    constexpr int64_t kMaxSec = std::numeric_limits<int64_t>::max() / 1000000 - 1;
    if (t.GetSec() >= kMaxSec)
        return std::numeric_limits<int64_t>::max();
    if (t.GetSec() <= -kMaxSec)
        return std::numeric_limits<int64_t>::min();
    return t.GetTotalInUsec();
}

CTimeValueWrapper FromUsec(int64_t usec) {
    if (usec == std::numeric_limits<int64_t>::max())
        return CTimeValueWrapper::s_max;
    return CTimeValueWrapper(usec / 1000000, usec % 1000000);
}

CTimeValueWrapper AddSaturated(const CTimeValueWrapper& a, const CTimeValueWrapper& b) {
    int64_t ua = ToUsecSaturated(a);
    int64_t ub = ToUsecSaturated(b);
    // Only a positive b can overflow upward; for example, a near the limit plus s_max gives s_max
    // instead of wrapping.
    if (ub > 0 && ua > std::numeric_limits<int64_t>::max() - ub)
        return CTimeValueWrapper::s_max;
    return FromUsec(ua + ub);
}

} // namespace

// ---- CTimerQueueBase ------------------------------------------------------

int CTimerQueueBase::Schedule(ITimerHandler* handler, void* arg, const CTimeValueWrapper& interval,
                              DWORD count) {
    QV_ASSERT_RETURN(handler, RV_ERROR_INVALID_ARG);
    // A zero or negative interval is allowed only for a one-shot timer, so no periodic timer
    // re-arms at zero delay.
    if (!(interval > CTimeValueWrapper::s_zero || count == 1)) {
        QV_ASSERT_LOG_("inInterval > CTimeValueWrapper::s_zero || inCount == 1");
        return RV_ERROR_INVALID_ARG;
    }
    CNode node;
    node.m_handler = handler;
    node.m_arg = arg;
    // A negative interval, possible only for a one-shot timer, is taken as zero, due now.
    node.m_interval = interval < CTimeValueWrapper::s_zero ? CTimeValueWrapper::s_zero : interval;
    node.m_due = AddSaturated(CTimeValueWrapper::GetMonotonicTime(), node.m_interval);
    // Count 0 is stored as -1, meaning unlimited; counts above 0x7FFFFFFF are capped so they fit
    // int32_t.
    node.m_count = count == 0 ? -1 : static_cast<int32_t>(count > 0x7FFFFFFF ? 0x7FFFFFFF : count);
    int rv = PushNode_l(node);
    if (rv == 0)
        return RV_OK;
    // 1 means the handler already had a timer: it was replaced, the new one is scheduled, yet the
    // caller gets RV_ERROR_FOUND.
    if (rv == 1)
        return RV_ERROR_FOUND;
    return RV_ERROR_FAILURE;
}

int CTimerQueueBase::Cancel(ITimerHandler* handler) {
    QV_ASSERT_RETURN(handler, RV_ERROR_INVALID_ARG);
    return EraseNode_l(handler) == 0 ? RV_OK : RV_ERROR_NOT_FOUND;
}

CTimeValueWrapper CTimerQueueBase::GetEarliestTime() {
    CTimeValueWrapper earliest;
    // An empty queue reports s_max.
    if (GetEarliestTime_l(earliest) != 0)
        return CTimeValueWrapper::s_max;
    return earliest;
}

int CTimerQueueBase::CheckExpire(CTimeValueWrapper* outWait) {
    // now is read once: a timer is due when its due time is not later than this, and every handler
    // fired in this pass gets the same now.
    const CTimeValueWrapper now = CTimeValueWrapper::GetMonotonicTime();
    const int64_t nowUs = ToUsecSaturated(now);
    CTimeValueWrapper wait = CTimeValueWrapper::s_max;
    int fired = 0;
    for (;;) {
        CTimeValueWrapper earliest;
        if (GetEarliestTime_l(earliest) != 0)
            break;
        if (earliest > now) {
            wait = earliest - now;
            break;
        }
        CNode node;
        int rv = PopFirstNode_l(node);
        if (rv != 0) {
            QV_ASSERT_LOG_("rv == 0");
            break;
        }
        // -1 never counts down; a count that reaches 0 is not re-armed.
        if (node.m_count != -1)
            --node.m_count;
        if (node.m_count != 0 && node.m_interval > CTimeValueWrapper::s_zero) {
            // Missed periods are skipped: the next firing is the first period after now.
            int64_t dueUs = ToUsecSaturated(node.m_due);
            int64_t stepUs = ToUsecSaturated(node.m_interval);
            if (dueUs <= nowUs) {
                // Example: due 100 us, step 30 us, now 165 us gives 65/30+1 = 3 periods, so the
                // next due is 190 us; the guard saturates dueUs instead of overflowing.
                int64_t periods = (nowUs - dueUs) / stepUs + 1;
                if (periods > (std::numeric_limits<int64_t>::max() - dueUs) / stepUs)
                    dueUs = std::numeric_limits<int64_t>::max();
                else
                    dueUs += periods * stepUs;
            }
            node.m_due = FromUsec(dueUs);
            // Re-armed before the handler runs, so a Cancel or Schedule inside OnTimeout acts on
            // the re-armed entry.
            RePushNode_l(node);
        }
        // The queue holds no reference to the node now: the handler may
        // cancel, reschedule or delete itself.
        if (node.m_handler)
            node.m_handler->OnTimeout(now, node.m_arg);
        else
            QV_ASSERT_LOG_("timerHandler");
        ++fired;
    }
    // The time spent is measured only after more than kSlowPassCount firings, and a warning is
    // logged when it exceeds kSlowPassMs milliseconds.
    if (fired > kSlowPassCount) {
        int64_t spent = (ToUsecSaturated(CTimeValueWrapper::GetMonotonicTime()) - nowUs) / 1000;
        if (spent > kSlowPassMs)
            QV_LOG_WARN_THIS("SPEND too many time,llTime=" << static_cast<long long>(spent)
                                                           << ",dealCount=" << fired);
    }
    if (outWait)
        *outWait = wait;
    // The count fired lets FireDueAndEndTimers stop at a pass that fires nothing.
    return fired;
}

// ---- COrderedListTimerQueue -----------------------------------------------

void COrderedListTimerQueue::Place_i(uint32_t pos, const CHeapEntry& entry) {
    m_heap[pos] = entry;
    // Every heap move goes through here, keeping each record's m_heapPos equal to its heap index.
    m_records[entry.m_record].m_heapPos = pos;
}

void COrderedListTimerQueue::SiftUp_i(uint32_t pos) {
    CHeapEntry entry = m_heap[pos];
    while (pos > 0) {
        // Four children per node: the parent of pos is (pos-1)/4, so pos 5 has parent 1.
        uint32_t parent = (pos - 1) / 4;
        if (!Earlier(entry, m_heap[parent]))
            break;
        Place_i(pos, m_heap[parent]);
        pos = parent;
    }
    Place_i(pos, entry);
}

void COrderedListTimerQueue::SiftDown_i(uint32_t pos) {
    const uint32_t size = static_cast<uint32_t>(m_heap.size());
    CHeapEntry entry = m_heap[pos];
    for (;;) {
        // Children of pos are pos*4+1 to pos*4+4, cut at size; the earliest of them moves up while
        // it is earlier than the sinking entry.
        uint32_t first = pos * 4 + 1;
        if (first >= size)
            break;
        uint32_t last = first + 4 < size ? first + 4 : size;
        uint32_t best = first;
        for (uint32_t c = first + 1; c < last; ++c)
            if (Earlier(m_heap[c], m_heap[best]))
                best = c;
        if (!Earlier(m_heap[best], entry))
            break;
        Place_i(pos, m_heap[best]);
        pos = best;
    }
    Place_i(pos, entry);
}

void COrderedListTimerQueue::Insert_i(const CNode& node) {
    uint32_t record;
    // Freed record slots are reused before the vector grows, so record numbers held by heap
    // entries stay valid.
    if (!m_freeRecords.empty()) {
        record = m_freeRecords.back();
        m_freeRecords.pop_back();
    } else {
        record = static_cast<uint32_t>(m_records.size());
        m_records.push_back(CRecord{});
    }
    m_records[record].m_node = node;
    m_index[node.m_handler] = record;
    // Later pushes fire first among equal due times.
    m_heap.push_back(CHeapEntry{ToUsecSaturated(node.m_due), ++m_pushOrder, record});
    SiftUp_i(static_cast<uint32_t>(m_heap.size() - 1));
}

void COrderedListTimerQueue::RemoveAt_i(uint32_t heapPos) {
    uint32_t record = m_heap[heapPos].m_record;
    // The handler's index entry and the node are cleared before the slot goes to the free list.
    m_index.erase(m_records[record].m_node.m_handler);
    m_records[record].m_node = CNode{};
    m_freeRecords.push_back(record);
    uint32_t lastPos = static_cast<uint32_t>(m_heap.size() - 1);
    if (heapPos != lastPos) {
        CHeapEntry moved = m_heap[lastPos];
        m_heap.pop_back();
        Place_i(heapPos, moved);
        // The last entry moved into the hole may be earlier than its new parent or later than its
        // children, so it is sifted in whichever direction it needs.
        if (heapPos > 0 && Earlier(moved, m_heap[(heapPos - 1) / 4]))
            SiftUp_i(heapPos);
        else
            SiftDown_i(heapPos);
    } else {
        m_heap.pop_back();
    }
}

int COrderedListTimerQueue::PushNode_l(const CNode& node) {
    int replaced = 0;
    auto it = m_index.find(node.m_handler);
    if (it != m_index.end()) {
        // An existing timer of the same handler is removed first, so a handler has at most one
        // timer.
        RemoveAt_i(m_records[it->second].m_heapPos);
        replaced = 1;
    }
    Insert_i(node);
    return replaced;
}

int COrderedListTimerQueue::RePushNode_l(const CNode& node) {
    // Called only after PopFirstNode_l removed this handler, so no entry should exist; Insert_i
    // itself does not check.
    QV_ASSERT(m_index.find(node.m_handler) == m_index.end());
    Insert_i(node);
    return 0;
}

int COrderedListTimerQueue::EraseNode_l(ITimerHandler* handler) {
    auto it = m_index.find(handler);
    if (it == m_index.end())
        return 1;
    RemoveAt_i(m_records[it->second].m_heapPos);
    return 0;
}

int COrderedListTimerQueue::PopFirstNode_l(CNode& outNode) {
    if (m_heap.empty()) {
        QV_ASSERT_LOG_("!m_nodes.empty()");
        return -1;
    }
    // Copied before RemoveAt_i, which clears the record.
    outNode = m_records[m_heap[0].m_record].m_node;
    RemoveAt_i(0);
    return 0;
}

int COrderedListTimerQueue::GetEarliestTime_l(CTimeValueWrapper& outTime) {
    if (m_heap.empty())
        return -1;
    // Reads the node's own due time rather than the heap's saturated microsecond key.
    outTime = m_records[m_heap[0].m_record].m_node.m_due;
    return 0;
}
