// Timer queues. Each thread that carries timers owns one COrderedListTimerQueue
// (the main thread, task threads made with timers, every network thread); its
// loop calls CheckExpire once per turn. A queue has no lock: Schedule, Cancel
// and CheckExpire run only on the owning thread. Due times are on the monotonic
// clock, so setting the wall clock neither freezes nor fires the timers.
// Users normally hold a CTimerWrapper (timer_wrapper.h) instead.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/loop/msg.h"
#include "core/base/time_value.h"

class ITimerHandler {
public:
    // `now` is the time at which the firing pass began (the queue's clock);
    // `arg` is the pointer given to Schedule.
    virtual void OnTimeout(const CTimeValueWrapper& now, void* arg) = 0;
    virtual ~ITimerHandler() = default;
};

class ITimerQueue {
public:
    // count: firings, 0 = until cancelled. 0 for a new timer; RV_ERROR_FOUND when
    // the handler was scheduled already (its old timer is replaced);
    // RV_ERROR_INVALID_ARG for a null handler or a zero interval with count != 1.
    virtual int Schedule(ITimerHandler* handler, void* arg, const CTimeValueWrapper& interval,
                         DWORD count) = 0;
    // 0, RV_ERROR_NOT_FOUND when the handler has no timer, RV_ERROR_INVALID_ARG.
    virtual int Cancel(ITimerHandler* handler) = 0;
    virtual ~ITimerQueue() = default;
};

// The firing logic over five node operations of a concrete queue.
class CTimerQueueBase : public ITimerQueue {
public:
    struct CNode {
        ITimerHandler* m_handler = nullptr;
        void* m_arg = nullptr;
        CTimeValueWrapper m_due; // monotonic point in time of the next firing
        CTimeValueWrapper m_interval;
        int32_t m_count = 0; // firings left; -1 without end
    };

    // A long pass (over kSlowPassCount timers and over kSlowPassMs) is logged.
    static constexpr int kSlowPassCount = 10;
    static constexpr int64_t kSlowPassMs = 1000;

    CTimerQueueBase() = default;
    ~CTimerQueueBase() override = default;
    CTimerQueueBase(const CTimerQueueBase&) = delete;
    CTimerQueueBase& operator=(const CTimerQueueBase&) = delete;

    int Schedule(ITimerHandler* handler, void* arg, const CTimeValueWrapper& interval, DWORD count) override;
    int Cancel(ITimerHandler* handler) override;

    // Fires every timer due now; stores the wait until the next timer (s_max
    // when none) and returns how many fired. Missed periods are skipped; among
    // equal due times the timer scheduled or re-armed last fires first.
    int CheckExpire(CTimeValueWrapper* outWait = nullptr);
    // The earliest due time, or s_max when the queue is empty.
    CTimeValueWrapper GetEarliestTime();

protected:
    // Stores a node, replacing the handler's old one: 1 replaced, 0 new, <0 failure.
    virtual int PushNode_l(const CNode& node) = 0;
    // Removes the handler's node: 0, or 1 when it had none.
    virtual int EraseNode_l(ITimerHandler* handler) = 0;
    // Stores a re-armed node (the handler has no other node): 0.
    virtual int RePushNode_l(const CNode& node) = 0;
    // Takes the earliest node: 0, or -1 when empty.
    virtual int PopFirstNode_l(CNode& outNode) = 0;
    // The earliest due time: 0, or -1 when empty.
    virtual int GetEarliestTime_l(CTimeValueWrapper& outTime) = 0;
};

// The queue of every core thread. Despite the name (its contract is that of a
// list kept sorted by due time) the nodes sit in a 4-ary heap keyed by due time
// and push order, with a handler index, so schedule, cancel and fire are
// logarithmic in the number of timers of the thread.
class COrderedListTimerQueue : public CTimerQueueBase {
public:
    COrderedListTimerQueue() = default;
    // Nodes left are dropped without callbacks.
    ~COrderedListTimerQueue() override = default;

    // Number of scheduled timers.
    size_t GetTimerCount() const { return m_index.size(); }
    // The list is always in firing order: nothing to do.
    void EnsureSorted() {}

protected:
    int PushNode_l(const CNode& node) override;
    int EraseNode_l(ITimerHandler* handler) override;
    int RePushNode_l(const CNode& node) override;
    int PopFirstNode_l(CNode& outNode) override;
    int GetEarliestTime_l(CTimeValueWrapper& outTime) override;

private:
    struct CHeapEntry {
        int64_t m_dueUs;
        uint64_t m_order; // larger = pushed later, fires first among equals
        uint32_t m_record;
    };
    struct CRecord {
        CNode m_node;
        uint32_t m_heapPos;
    };

    static bool Earlier(const CHeapEntry& a, const CHeapEntry& b) {
        return a.m_dueUs < b.m_dueUs || (a.m_dueUs == b.m_dueUs && a.m_order > b.m_order);
    }
    void Insert_i(const CNode& node);
    void RemoveAt_i(uint32_t heapPos);
    void SiftUp_i(uint32_t pos);
    void SiftDown_i(uint32_t pos);
    void Place_i(uint32_t pos, const CHeapEntry& entry);

    std::vector<CHeapEntry> m_heap;
    std::vector<CRecord> m_records;
    std::vector<uint32_t> m_freeRecords;
    std::unordered_map<ITimerHandler*, uint32_t> m_index; // handler -> record
    uint64_t m_pushOrder = 0;
};

// A timing wheel ticked from outside (TimerTick) whose zero-delay timers run
// through a message on a target queue. Slots count ticks, not clock readings,
// so a step of the wall clock moves no timer; `now` given to handlers is the
// wall-clock time of the tick. Used on the target queue's owner thread only;
// nothing in the core creates one.
class CCalendarTimerQueue : public ITimerQueue, public IMsg {
public:
    // slotMs: width of one slot (at least 10); spanMs: the longest interval.
    CCalendarTimerQueue(DWORD slotMs, DWORD spanMs, IMsgQueue* targetQueue);
    // Entries left are dropped without callbacks; a run message still queued
    // finds the queue gone and does nothing.
    ~CCalendarTimerQueue() override;

    int Schedule(ITimerHandler* handler, void* arg, const CTimeValueWrapper& interval, DWORD count) override;
    int Cancel(ITimerHandler* handler) override;

    // One tick: fires the current slot's entries, re-placing repeating ones,
    // then moves to the next slot. Returns the tick's duration in ms.
    DWORD TimerTick();

    // Runs every zero-delay entry (the queue's run message calls it).
    int OnMsgHandled() override;
    // The queue is not deleted by its message.
    void OnDestory() override {}

    DWORD GetSlotCount() const { return m_maxSlotNumber + 1; }

private:
    struct CEntry {
        ITimerHandler* m_handler = nullptr;
        void* m_arg = nullptr;
        CTimeValueWrapper m_interval;
        int32_t m_count = 0; // -1 without end
    };
    template <class ValueType> struct CCalendarTimerQueueSlotT {
        CCalendarTimerQueueSlotT* m_next = nullptr;
        ValueType m_value;
    };
    typedef CCalendarTimerQueueSlotT<CEntry> CSlot;
    // Slot index of immediate entries in the handler map.
    static constexpr DWORD kImmediate = 0xFFFFFFFF;

    void InsertUnique_i(CSlot* entry);
    DWORD SlotDistance_i(const CTimeValueWrapper& interval);
    // Unlinks the handler's entry from a list; null when absent.
    static CSlot* Unlink_i(CSlot*& head, ITimerHandler* handler);
    static void FreeList_i(CSlot* head);

    DWORD m_interval;      // slot width in ms
    DWORD m_maxSlotNumber; // highest slot index
    DWORD m_currentSlot = 0;
    IMsgQueue* m_targetQueue; // not owned
    std::vector<CSlot*> m_slots;
    CSlot* m_immediate = nullptr;
    CSlot* m_firing = nullptr; // entries of the slot being ticked, not yet fired
    std::unordered_map<ITimerHandler*, DWORD> m_slotOf;
    // Shared with the run message posted to the target queue; cleared by the
    // destructor so a message that outlives the queue does nothing.
    std::shared_ptr<CCalendarTimerQueue*> m_alive;
};
