/*
 * Tests the block limits and clearing, partial reads, a table of single reads against the rule
 * that a read must leave bytes queued, underrun logging and chunk retention, pool capping and
 * reuse, clean, pushes past capacity, and a three-thread run. pushChunk follows the producer path:
 * take a node, fill it, push it. chunk makes byte patterns that differ by seed, so compared bytes
 * show which chunk they came from. Tests that check log lines create a LogCapture and query it
 * afterwards.
 */
#include "kit/av/audio/qv_buffer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kit/av/qv_av_test_util.h"

namespace qv_buffer_queue_test {

std::vector<uint8_t> chunk(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    // Each byte is seed + 7i wrapped to 8 bits. For example, seed 1 gives 1, 8, 15, …
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Takes a node, fills it and queues it; false when the pool is dry.
bool pushChunk(QVBufferQueue& queue, const std::vector<uint8_t>& bytes) {
    QVBufferNode* node = queue.availableNode();
    if (!node)
        return false;
    EXPECT_TRUE(node->data()->memoryCopyFrom(bytes.data(), static_cast<uint32_t>(bytes.size())));
    queue.push(node);
    return true;
}

TEST(QVAudioBufferTest, FillAndAppendLimits) {
    qv_av_test::LogCapture log;
    auto buffer = QVAudioBuffer::initWithZero();
    auto full = chunk(5120, 1);
    // Exactly the capacity is accepted.
    EXPECT_TRUE(buffer->memoryCopyFrom(full.data(), 5120));
    EXPECT_EQ(buffer->length, 5120u);

    auto big = chunk(5121, 9);
    // One byte over is refused, and the block keeps its earlier 5120 bytes.
    EXPECT_FALSE(buffer->memoryCopyFrom(big.data(), 5121));
    EXPECT_EQ(buffer->length, 5120u);
    EXPECT_EQ(0, std::memcmp(buffer->bytes(), full.data(), 5120));
    EXPECT_TRUE(log.contains("[QVAudioBuffer] data too big,so filter len = 5121"));

    // A refill clears the block first: nothing of the old bytes is left behind.
    auto small = chunk(10, 3);
    EXPECT_TRUE(buffer->memoryCopyFrom(small.data(), 10));
    // Byte 10 would still hold old data if the refill had not cleared the block first.
    EXPECT_EQ(buffer->bytes()[10], 0);

    auto fresh = QVAudioBuffer::initWithZero();
    auto a = chunk(5000, 1);
    EXPECT_TRUE(fresh->appendByte(a.data(), 5000));
    auto b = chunk(120, 2);
    // 5000+120 reaches the capacity, and appendByte requires the total to stay below it.
    EXPECT_FALSE(fresh->appendByte(b.data(), 120)); // would reach 5120
    EXPECT_TRUE(fresh->appendByte(b.data(), 119));  // 5119 in total
    EXPECT_EQ(fresh->length, 5119u);
    // pakageNum starts at 1 and counts the two successful appends.
    EXPECT_EQ(fresh->pakageNum, 3u);
    EXPECT_EQ(0, std::memcmp(fresh->bytes() + 5000, b.data(), 119));
}

// clear must leave the whole block zero whatever wrote it: a fill, an
// append behind a partial read, a construction copy.
TEST(QVAudioBufferTest, ClearZeroesEverythingEverWritten) {
    const std::vector<uint8_t> zeros(kQVAudioBufferCapacity, 0);
    auto filled = QVAudioBuffer::initWithZero();
    auto big = chunk(4000, 1);
    auto small = chunk(640, 2);
    ASSERT_TRUE(filled->memoryCopyFrom(big.data(), 4000));
    ASSERT_TRUE(filled->memoryCopyFrom(small.data(), 640)); // the refill clears, then writes 640
    std::vector<uint8_t> out(320);
    // The refill leaves m_written at 640. Appending 3000 bytes at position 320 raises it to 3320,
    // so clear must zero 3320 bytes.
    filled->memoryCopyTo(out.data(), 320);
    ASSERT_TRUE(filled->appendByte(big.data(), 3000)); // written behind the 320 unread bytes
    filled->clear();
    EXPECT_EQ(0, std::memcmp(filled->bytes(), zeros.data(), zeros.size()));

    // initWithByte records its 4000 bytes in m_written as well.
    auto made = QVAudioBuffer::initWithByte(big.data(), 4000);
    made->clear();
    EXPECT_EQ(0, std::memcmp(made->bytes(), zeros.data(), zeros.size()));
    EXPECT_EQ(made->length, 0u);
    EXPECT_EQ(made->offset(), 0u);
}

TEST(QVBufferQueueTest, PartialReadLeavesTheRestAtItsOffset) {
    QVBufferQueue queue;
    auto c = chunk(640, 5);
    ASSERT_TRUE(pushChunk(queue, c));
    std::vector<uint8_t> out(320);
    // 320 is less than the 640 queued bytes, so the read is served without popping the node.
    EXPECT_TRUE(queue.copyData(out.data(), 320));
    EXPECT_EQ(0, std::memcmp(out.data(), c.data(), 320));
    QVAudioBuffer* block = queue.front()->data();
    EXPECT_EQ(block->length, 320u);
    EXPECT_EQ(block->offset(), 320u);
    // A zero-length read is always served.
    EXPECT_TRUE(queue.copyData(out.data(), 0));
}

// Table: chunk sizes queued, one read, whether it is served, and the chunks
// (by index and byte range) it must deliver.
struct ReadCase {
    const char* name;
    std::vector<size_t> chunks;
    size_t read;
    bool served;
    // The number of nodes still queued after the read.
    uint64_t countAfter;
};

class QVBufferQueueReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(QVBufferQueueReadTest, ServesOnlyWhileSomethingStaysQueued) {
    const ReadCase& c = GetParam();
    QVBufferQueue queue;
    std::vector<uint8_t> all;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        auto bytes = chunk(c.chunks[i], static_cast<uint8_t>(i * 31 + 1));
        all.insert(all.end(), bytes.begin(), bytes.end());
        ASSERT_TRUE(pushChunk(queue, bytes));
    }
    // The buffer is one byte longer than the read and filled with 0xAB. The sentinel shows any
    // write on refusal or past the end.
    std::vector<uint8_t> out(c.read + 1, 0xAB);
    EXPECT_EQ(queue.copyData(out.data(), c.read), c.served);
    if (c.served)
        EXPECT_EQ(0, std::memcmp(out.data(), all.data(), c.read));
    else
        for (uint8_t b : out)
            ASSERT_EQ(b, 0xAB) << "a refused read leaves the destination alone";
    EXPECT_EQ(out[c.read], 0xAB);
    EXPECT_EQ(queue.count(), c.countAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, QVBufferQueueReadTest,
                         ::testing::Values(ReadCase{"Empty", {}, 640, false, 0},
                                           ReadCase{"WholeSingleChunk", {640}, 640, false, 1},
                                           ReadCase{"TwoChunksAllOfThem", {640, 640}, 1280, false, 2},
                                           ReadCase{"TwoChunksFirst", {640, 640}, 640, true, 1},
                                           ReadCase{"AcrossChunks", {640, 640, 640}, 1000, true, 2},
                                           ReadCase{"OneByteShort", {640, 640}, 1279, true, 1},
                                           ReadCase{"MoreThanQueued", {640}, 2000, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QVBufferQueueTest, UnderrunKeepsEveryChunkAndLogsOnce) {
    qv_av_test::LogCapture log;
    QVBufferQueue queue;
    auto first = chunk(640, 1), second = chunk(640, 2), third = chunk(640, 3);
    ASSERT_TRUE(pushChunk(queue, first));
    ASSERT_TRUE(pushChunk(queue, second));
    std::vector<uint8_t> out(1280);
    // 1280 equals the queued total, so the read is refused and both chunks stay.
    EXPECT_FALSE(queue.copyData(out.data(), 1280));
    EXPECT_FALSE(queue.copyData(out.data(), 1280));
    // Two refusals give a single log line, which reports two queued nodes.
    EXPECT_EQ(log.count("onAudio copy data empty. play data reset 0!!! len : 1280 size : 2"), 1u);

    ASSERT_TRUE(pushChunk(queue, third));
    // The push ends the underrun, and noteNewData logs that once.
    EXPECT_EQ(log.count("[QVBufferQueue] onAudio receive new data"), 1u);
    // Nothing was lost: the reads play the chunks in order.
    EXPECT_TRUE(queue.copyData(out.data(), 640));
    EXPECT_EQ(0, std::memcmp(out.data(), first.data(), 640));
    EXPECT_TRUE(queue.copyData(out.data(), 640));
    EXPECT_EQ(0, std::memcmp(out.data(), second.data(), 640));
    // 640 equals the bytes left, so the newest chunk is never drained.
    EXPECT_FALSE(queue.copyData(out.data(), 640)); // the last one stays queued
}

TEST(QVBufferQueueTest, PoolIsCappedAndNodesAreReused) {
    QVBufferQueue queue;
    auto c = chunk(100, 4);
    // Each push takes a new node, because nothing has been popped yet. Sixteen pushes fill the
    // pool.
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(pushChunk(queue, c));
    EXPECT_EQ(queue.availableNode(), nullptr);
    EXPECT_EQ(queue.bucketCount(), 16u);
    QVBufferNode* popped = queue.front();
    ASSERT_NE(queue.pop(), nullptr);
    // pop has reset the node: it is free and its block is empty.
    EXPECT_TRUE(popped->isAvailableNode());
    EXPECT_EQ(popped->data()->length, 0u);
    // It is the only free node, so the scan finds it without making another.
    EXPECT_EQ(queue.availableNode(), popped);
    EXPECT_EQ(queue.bucketCount(), 16u);
}

TEST(QVBufferQueueTest, PopAndCleanOnEmptyAndCleanReturnsEveryNode) {
    QVBufferQueue queue;
    EXPECT_EQ(queue.pop(), nullptr);
    EXPECT_EQ(queue.clean(), nullptr);
    auto c = chunk(200, 8);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pushChunk(queue, c));
    // This is the sixth node made. It is not linked into the queue, so clean leaves it alone.
    QVBufferNode* held = queue.availableNode(); // taken by a producer, not pushed
    EXPECT_EQ(queue.clean(), &queue);
    EXPECT_EQ(queue.count(), 0u);
    EXPECT_EQ(queue.front(), nullptr);
    EXPECT_EQ(queue.rear(), nullptr);
    EXPECT_EQ(queue.bucketCount(), 6u);
    EXPECT_FALSE(held->isAvailableNode());
    // The five cleaned nodes come back before a new one is made.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(queue.availableNode(), nullptr);
    EXPECT_EQ(queue.bucketCount(), 6u);
}

TEST(QVBufferQueueTest, PushChainsAndAFullQueueDropsTheOldest) {
    QVBufferQueue queue;
    // Nodes from outside the pool are the only way past 16 queued.
    std::vector<std::unique_ptr<QVBufferNode>> outside;
    // These nodes belong to no pool, so push accepts all 17 and drops the oldest on the 17th.
    for (int i = 0; i < 17; ++i) {
        outside.push_back(std::make_unique<QVBufferNode>(QVAudioBuffer::initWithZero()));
        uint8_t b = static_cast<uint8_t>(i);
        outside.back()->data()->memoryCopyFrom(&b, 1);
    }
    QVBufferQueue* q = &queue;
    for (auto& node : outside)
        q = q->push(node.get());
    EXPECT_EQ(q, &queue);
    EXPECT_EQ(queue.count(), 16u);
    EXPECT_EQ(queue.front(), outside[1].get());
    // The dropped node went through reset, which marked it free.
    EXPECT_TRUE(outside[0]->isAvailableNode());
    EXPECT_EQ(queue.rear(), outside[16].get());
}

// One producer, one consumer and a control thread cleaning: every byte the
// consumer is served is a whole prefix of some chunk sequence, the pool never
// grows past 16, and nothing crashes or races (run under ThreadSanitizer).
TEST(QVBufferQueueTest, ProducerConsumerAndCleanOnThreeThreads) {
    qv_av_test::LogCapture quiet;
    QVBufferQueue queue;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> served{0};

    std::thread producer([&] {
        uint32_t counter = 0;
        std::vector<uint8_t> bytes(640);
        while (!stop) {
            QVBufferNode* node = queue.availableNode();
            if (!node) {
                std::this_thread::yield();
                continue;
            }
            // Each chunk carries 16-bit values that count up, so the consumer
            // can tell a torn or mixed read.
            for (size_t i = 0; i < 320; ++i) {
                uint16_t v = static_cast<uint16_t>(counter + i);
                std::memcpy(&bytes[i * 2], &v, 2);
            }
            // Consecutive chunks carry consecutive values, so a read that mixed two chunks would
            // break the sequence within one read.
            counter += 320;
            node->data()->memoryCopyFrom(bytes.data(), 640);
            queue.push(node);
        }
    });
    std::thread consumer([&] {
        std::vector<uint8_t> out(640);
        while (!stop) {
            // Reads and chunks are both 640 bytes, and a read is served only when more than 640
            // bytes are queued. Each served read is therefore exactly one whole front chunk, read
            // from offset 0.
            if (!queue.copyData(out.data(), 640)) {
                std::this_thread::yield();
                continue;
            }
            uint16_t first;
            std::memcpy(&first, out.data(), 2);
            for (size_t i = 1; i < 320; ++i) {
                uint16_t v;
                std::memcpy(&v, &out[i * 2], 2);
                ASSERT_EQ(v, static_cast<uint16_t>(first + i));
            }
            served += 640;
        }
    });
    std::thread control([&] {
        while (!stop) {
            // Cleaning every few milliseconds races the lock-free node scan and the consumer's
            // reads against returning nodes to the pool.
            queue.clean();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The run stops after two seconds or 64 MiB served, whichever comes first.
    while (std::chrono::steady_clock::now() < until && served.load() < 64 * 1024 * 1024)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    producer.join();
    consumer.join();
    control.join();
    EXPECT_GT(served.load(), 0u);
    // Even with concurrent cleaning, growth stays at the pool cap.
    EXPECT_LE(queue.bucketCount(), 16u);
}

} // namespace qv_buffer_queue_test
