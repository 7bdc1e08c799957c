/*
 * Holds PCM chunks in fixed blocks, lends pool nodes that carry those blocks, and keeps a locked
 * FIFO of the nodes that the render thread reads from. A producer takes a free node with
 * availableNode, fills its block with memoryCopyFrom and pushes it. The consumer's readData copies
 * bytes from the front and pops each block it empties. pop, clean and a full push hand nodes back
 * through QVBufferNode::reset. m_front, m_rear, m_size and the next links change only under
 * m_lock. Pool slots are written once, under the lock, before m_made publishes them.
 */
#include "kit/av/audio/qv_buffer_queue.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "os/log.h"

// The trailing () value-initialises the array, so a new block is all zero and m_written starting
// at 0 is accurate.
QVAudioBuffer::QVAudioBuffer() : m_block(new uint8_t[kQVAudioBufferCapacity]()) {}

std::unique_ptr<QVAudioBuffer> QVAudioBuffer::initWithZero() {
    return std::unique_ptr<QVAudioBuffer>(new QVAudioBuffer());
}

std::unique_ptr<QVAudioBuffer> QVAudioBuffer::initWithByte(const void* bytes, uint32_t length,
                                                           uint64_t timestamp) {
    std::unique_ptr<QVAudioBuffer> buffer(new QVAudioBuffer());
    // Nothing passes more than a block; keep what fits rather than overrun it.
    uint32_t kept = length > kQVAudioBufferCapacity ? kQVAudioBufferCapacity : length;
    // With null bytes the block stays zero, yet length still becomes kept.
    if (bytes && kept)
        std::memcpy(buffer->m_block.get(), bytes, kept);
    buffer->noteWritten(kept);
    buffer->length = kept;
    buffer->timestamp = timestamp;
    return buffer;
}

bool QVAudioBuffer::memoryCopyFrom(const void* bytes, uint32_t length) {
    if (length > kQVAudioBufferCapacity) {
        os::log("[QVAudioBuffer] data too big,so filter len = %d", static_cast<int>(length));
        return false;
    }
    // magicFlag is set only by an earlier fill. Clearing first zeroes old bytes past the new
    // length and resets the offset. For example, filling 4000 and then 640 leaves bytes 640..3999
    // zero.
    if (magicFlag)
        clear();
    if (length)
        std::memcpy(m_block.get(), bytes, length);
    noteWritten(length);
    this->length = length;
    magicFlag = 1;
    return true;
}

// Example: with length 640, offset 0 and wanted 320, bytes 0..319 are copied, the offset becomes
// 320 and length becomes 320. When wanted is at least length, every unread byte is copied and the
// counters stay as they are, because readData pops the node right after.
void QVAudioBuffer::memoryCopyTo(void* dest, uint32_t wanted) {
    if (length <= wanted) {
        std::memcpy(dest, m_block.get() + m_offset, length);
        return;
    }
    std::memcpy(dest, m_block.get() + m_offset, wanted);
    m_offset += wanted;
    length -= wanted;
}

bool QVAudioBuffer::appendByte(const void* bytes, uint32_t length) {
    // The sum is widened so it cannot wrap. The >= keeps the total strictly below capacity:
    // 5000+120 is refused and 5000+119 is accepted.
    if (static_cast<uint64_t>(this->length) + length >= kQVAudioBufferCapacity)
        return false;
    std::memcpy(m_block.get() + this->length, bytes, length);
    this->length += length;
    noteWritten(this->length);
    ++pakageNum;
    return true;
}

void QVAudioBuffer::clear() {
    // Only bytes that were ever written can be non-zero, so zeroing m_written bytes leaves the
    // whole block zero.
    std::memset(m_block.get(), 0, m_written);
    m_written = 0;
    timestamp = 0;
    pakageNum = 1;
    length = 0;
    magicFlag = 0;
    m_offset = 0;
}

void QVBufferNode::reset() {
    m_next = nullptr;
    m_data->clear();
    // This store is the last step, after the unlinking and the clearing. A producer whose tryTake
    // sees the flag go true therefore gets a clean, unlinked node.
    m_isAvailableNode = true;
}

QVBufferQueue::QVBufferQueue() = default;

QVBufferNode* QVBufferQueue::availableNode() {
    // The scan covers only slots below m_made. The acquire load pairs with the release store at
    // the end, so every scanned slot is fully constructed.
    auto takeFree = [this](uint32_t made) -> QVBufferNode* {
        for (uint32_t i = 0; i < made; ++i) {
            if (m_bucket[i]->tryTake())
                return m_bucket[i].get();
        }
        return nullptr;
    };
    if (QVBufferNode* node = takeFree(m_made.load(std::memory_order_acquire)))
        return node;
    // None free: look again under the lock, which a pull holds until the
    // node it emptied is back in the pool (another producer may also have
    // made nodes meanwhile). Only then is the pool really dry.
    std::lock_guard<QVAdaptiveMutex> lock(m_lock);
    const uint32_t made = m_made.load(std::memory_order_relaxed);
    if (QVBufferNode* node = takeFree(made))
        return node;
    if (made >= kCapacity)
        return nullptr;
    // A new node starts with its free flag false, so it is already the caller's and needs no
    // tryTake.
    m_bucket[made] = std::make_unique<QVBufferNode>(QVAudioBuffer::initWithZero());
    m_made.store(made + 1, std::memory_order_release);
    return m_bucket[made].get();
}

void QVBufferQueue::noteNewData() {
    // The relaxed load skips the atomic exchange on most pushes. The exchange lets only one caller
    // log the end of an underrun.
    if (m_requestMoreData.load(std::memory_order_relaxed) && m_requestMoreData.exchange(false))
        os::log("[QVBufferQueue] onAudio receive new data");
}

QVBufferQueue* QVBufferQueue::push(QVBufferNode* node) {
    noteNewData();
    std::lock_guard<QVAdaptiveMutex> lock(m_lock);
    assert(m_rear != node && "self->_rear != node");
    // A null node is ignored. Pushing the current rear again would link it to itself, so it is
    // ignored too.
    if (!node || node == m_rear)
        return this;
    node->setNext(nullptr);
    uint64_t size = m_size.load(std::memory_order_relaxed);
    if (size == 0) {
        m_front = m_rear = node;
        m_size.store(1, std::memory_order_relaxed);
        return this;
    }
    // At capacity the size stays 16: the front node is reset into the pool and the new node is
    // linked behind the rest.
    if (size >= kCapacity) {
        QVBufferNode* old = m_front;
        m_front = old->next();
        old->reset();
        if (!m_front) // a capacity of one would leave nothing behind the dropped node
            m_rear = nullptr;
    } else {
        m_size.store(size + 1, std::memory_order_relaxed);
    }
    if (m_rear)
        m_rear->setNext(node);
    else
        m_front = node;
    m_rear = node;
    return this;
}

// Callers hold m_lock and have checked that m_front is not null.
void QVBufferQueue::popLocked() {
    QVBufferNode* node = m_front;
    m_front = node->next();
    uint64_t size = m_size.load(std::memory_order_relaxed) - 1;
    m_size.store(size, std::memory_order_relaxed);
    if (size == 0) {
        m_front = nullptr;
        m_rear = nullptr;
    }
    node->reset();
}

QVBufferQueue* QVBufferQueue::pop() {
    std::lock_guard<QVAdaptiveMutex> lock(m_lock);
    if (!m_front)
        return nullptr;
    popLocked();
    return this;
}

QVBufferQueue* QVBufferQueue::clean() {
    std::lock_guard<QVAdaptiveMutex> lock(m_lock);
    if (!m_front)
        return nullptr;
    QVBufferNode* node = m_front;
    // Each next pointer is read before reset clears it.
    while (node) {
        QVBufferNode* next = node->next();
        node->reset();
        node = next;
    }
    m_front = m_rear = nullptr;
    m_size.store(0, std::memory_order_relaxed);
    return this;
}

QVBufferNode* QVBufferQueue::front() {
    std::lock_guard<QVAdaptiveMutex> lock(m_lock);
    return m_front;
}

QVBufferNode* QVBufferQueue::rear() {
    std::lock_guard<QVAdaptiveMutex> lock(m_lock);
    return m_rear;
}

uint64_t QVBufferQueue::count() {
    std::lock_guard<QVAdaptiveMutex> lock(m_lock);
    return m_size.load(std::memory_order_relaxed);
}

uint32_t QVBufferQueue::bucketCount() {
    return m_made.load(std::memory_order_acquire);
}

bool QVBufferQueue::copyData(void* dest, uint64_t length) {
    // The underrun is logged only by this wrapper, after readData has released the lock.
    ReadResult result = readData(dest, length);
    if (result.logUnderrun)
        logUnderrun(length, result.size);
    return result.served;
}

void QVBufferQueue::logUnderrun(uint64_t length, uint64_t size) {
    os::log("[QVBufferQueue] onAudio copy data empty. play data reset 0!!! len : %lu size : %lu",
            static_cast<unsigned long>(length), static_cast<unsigned long>(size));
}

QVBufferQueue::ReadResult QVBufferQueue::readData(void* dest, uint64_t length) {
    ReadResult result;
    // A zero-length read is served at once, with no lock and no log.
    if (length == 0) {
        result.served = true;
        return result;
    }
    // One short lock around the whole read: a clean() from the control thread
    // cannot clear a block while it is being copied, and the decision is made
    // before anything is popped, so an underrun loses no queued chunk.
    std::lock_guard<QVAdaptiveMutex> lock(m_lock);
    uint64_t queued = 0;
    // The unread bytes of all queued nodes are summed. Each block's length already excludes what
    // earlier partial reads took.
    for (QVBufferNode* node = m_front; node; node = node->next())
        queued += node->data()->length;
    // Example: two 640-byte chunks give 1280 queued bytes. A read of 1280 is refused and a read of
    // 1279 is served.
    if (length >= queued) {
        result.size = m_size.load(std::memory_order_relaxed);
        // exchange returns the earlier value, so only the first refusal since noteNewData last
        // cleared the flag asks for a log.
        result.logUnderrun = !m_requestMoreData.exchange(true);
        return result;
    }
    auto* position = static_cast<uint8_t*>(dest);
    uint64_t remaining = length;
    // Example: a read of 1000 from three 640-byte chunks copies and pops the first chunk, then
    // copies 360 bytes of the second, whose offset becomes 360. Two nodes stay queued.
    while (remaining) {
        QVAudioBuffer* block = m_front->data();
        uint32_t n = block->length;
        if (remaining < n) {
            block->memoryCopyTo(position, static_cast<uint32_t>(remaining));
            break;
        }
        block->memoryCopyTo(position, n);
        position += n;
        remaining -= n;
        popLocked();
    }
    result.served = true;
    return result;
}

void QVBufferQueue::printBufferQueue() {
    std::printf("\n --- Buffer Queue(%lu) ---\n", static_cast<unsigned long>(countNolock()));
    // Walks the list from front to rear, printing each node's address and unread length.
    for (QVBufferNode* node = m_front; node; node = node->next())
        std::printf("%p(%u)->", static_cast<void*>(node), node->data()->length);
    std::printf("\n --- Buffer End ---\n");
}
