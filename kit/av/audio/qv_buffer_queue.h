// The pooled PCM play queue: decoded chunks pushed from any decoding thread,
// pulled in fixed-size byte requests by the audio render thread. Every chunk
// sits in a fixed 5120-byte block (160 ms of 16 kHz mono 16-bit PCM) drawn
// from a pool of at most 16 nodes made lazily and kept for the life of the
// queue, so the render path never allocates and a producer running ahead of
// playback is stopped by the pool running dry.
//
// Threads: producers call availableNode, QVAudioBuffer::memoryCopyFrom and
// push; one consumer (the render thread) calls copyData; a control thread may
// call clean at any time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kit/av/qv_adaptive_mutex.h"

inline constexpr uint32_t kQVAudioBufferCapacity = 5120;

// One fixed block with the length of its unread bytes and a read offset.
class QVAudioBuffer {
public:
    // A zero-filled block, nothing unread.
    static std::unique_ptr<QVAudioBuffer> initWithZero();
    // A block starting with a copy of the bytes (at most the capacity is kept).
    static std::unique_ptr<QVAudioBuffer> initWithByte(const void* bytes, uint32_t length,
                                                       uint64_t timestamp = 0);

    // Fills the block from its start. Above the capacity nothing changes, the
    // refusal is logged and the answer is false.
    bool memoryCopyFrom(const void* bytes, uint32_t length);
    // Copies min(length, wanted) unread bytes to `dest`. When more than wanted
    // are unread the read offset advances; otherwise nothing moves (the caller
    // discards the whole node).
    void memoryCopyTo(void* dest, uint32_t wanted);
    // Appends behind the unread bytes while the total stays below the capacity.
    bool appendByte(const void* bytes, uint32_t length);
    // Zeroes the block and every counter.
    void clear();

    const uint8_t* bytes() const { return m_block.get(); }
    uint32_t length = 0;
    uint32_t leftlen = 0;
    uint64_t timestamp = 0;
    uint32_t pakageNum = 1;
    uint64_t magicFlag = 0;
    uint64_t offset() const { return m_offset; }
    int32_t threadId = 0;

private:
    QVAudioBuffer();
    void noteWritten(uint32_t end) {
        if (end > m_written)
            m_written = end;
    }
    std::unique_ptr<uint8_t[]> m_block;
    uint64_t m_offset = 0;
    // Bytes from the block's start that may be non-zero: everything behind
    // them is still zero, so clear zeroes only these. A node goes back to the
    // pool under the queue's lock on every pull, and a 640-byte chunk would
    // otherwise cost a 5120-byte fill there.
    uint32_t m_written = 0;
};

// A pool entry linking one block into the queue.
class QVBufferNode {
public:
    explicit QVBufferNode(std::unique_ptr<QVAudioBuffer> buffer) : m_data(std::move(buffer)) {}
    // Back to the pool: unlinked, block cleared, free.
    void reset();

    QVBufferNode* next() const { return m_next; }
    void setNext(QVBufferNode* node) { m_next = node; }
    QVAudioBuffer* data() const { return m_data.get(); }
    bool isAvailableNode() const { return m_isAvailableNode; }
    void setIsAvailableNode(bool available) { m_isAvailableNode = available; }
    // Marks a free node in use; false when it is not free (or another
    // producer took it first).
    bool tryTake() {
        bool available = true;
        return m_isAvailableNode.compare_exchange_strong(available, false);
    }

private:
    // Atomic: producers take free nodes without the queue's lock, while the
    // render thread gives pulled nodes back under it.
    std::atomic<bool> m_isAvailableNode{false};
    QVBufferNode* m_next = nullptr;
    std::unique_ptr<QVAudioBuffer> m_data;
};

class QVBufferQueue {
public:
    static std::unique_ptr<QVBufferQueue> create() { return std::make_unique<QVBufferQueue>(); }
    QVBufferQueue();
    QVBufferQueue(const QVBufferQueue&) = delete;
    QVBufferQueue& operator=(const QVBufferQueue&) = delete;

    // A free node of the pool marked in use (made when the pool is not yet
    // full), or null when all 16 are taken. The node is the caller's until it
    // is pushed or given back with reset().
    QVBufferNode* availableNode();
    // Appends a node (full queue: the oldest goes back to the pool first);
    // answers the queue so that pushes chain.
    QVBufferQueue* push(QVBufferNode* node);
    // Removes the front node back to the pool; null when empty.
    QVBufferQueue* pop();
    // Returns every queued node to the pool; null when empty. Nodes held by
    // producers are not touched.
    QVBufferQueue* clean();

    QVBufferNode* front();
    QVBufferNode* rear();
    uint64_t count();
    uint64_t countNolock() const { return m_size.load(std::memory_order_relaxed); }
    uint64_t size() const { return countNolock(); }
    uint32_t bucketCount();

    // Fills `dest` with `length` bytes from the front of the queue. Served only
    // when fewer bytes are asked for than all queued unread bytes together, so
    // the newest node always keeps some; otherwise answers false, leaves the
    // destination and the queue as they were and logs the underrun once.
    bool copyData(void* dest, uint64_t length);

    // copyData without its log line, for callers that hold a lock of their
    // own around the read: they log with logUnderrun after letting go.
    struct ReadResult {
        bool served = false;
        bool logUnderrun = false; // the first refused read since the last push
        uint64_t size = 0;        // queued nodes when refused
    };
    ReadResult readData(void* dest, uint64_t length);
    void logUnderrun(uint64_t length, uint64_t size);
    // Logs the end of an underrun once (push does it too).
    void noteNewData();

    // Debugging dump to standard output.
    void printBufferQueue();

    static constexpr uint64_t kCapacity = 16;

private:
    void popLocked();

    QVAdaptiveMutex m_lock;
    // The pool. Slots below m_made are filled once and never change, so
    // producers scan them without the queue's lock (which the render thread
    // takes on every pull); the lock only serialises making a new node.
    std::array<std::unique_ptr<QVBufferNode>, kCapacity> m_bucket;
    std::atomic<uint32_t> m_made{0};
    std::atomic<bool> m_requestMoreData{false};
    QVBufferNode* m_front = nullptr; // guarded by m_lock
    QVBufferNode* m_rear = nullptr;  // guarded by m_lock
    std::atomic<uint64_t> m_size{0}; // written under m_lock
};
