/*
 * Checks order, skipping of cancelled operations and completion of every one of them.
 */
#include "os/operation_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace operation_queue_test {

class RecordingOperation : public os::Operation {
public:
    RecordingOperation(std::vector<int>& log, std::mutex& mutex, int id)
        : m_log(log), m_mutex(mutex), m_id(id) {}
    void main() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(m_id);
    }

private:
    std::vector<int>& m_log;
    std::mutex& m_mutex;
    int m_id;
};

TEST(OperationQueueTest, RunsInOrderSkipsCancelledAndAlwaysCompletes) {
    std::vector<int> ran;
    std::vector<int> completed;
    std::mutex mutex;
    os::OperationQueue queue;
    std::vector<std::shared_ptr<RecordingOperation>> ops;
    for (int i = 0; i < 5; ++i) {
        auto op = std::make_shared<RecordingOperation>(ran, mutex, i);
        op->setCompletionBlock([&completed, &mutex, i] {
            std::lock_guard<std::mutex> lock(mutex);
            completed.push_back(i);
        });
        ops.push_back(op);
    }
    // Cancelled before being added, so its main never runs, yet its completion does and it ends
    // finished.
    ops[3]->cancel();
    for (auto& op : ops) {
        queue.addOperation(op);
    }
    queue.waitUntilAllOperationsAreFinished();
    // Ids 0, 1, 2 and 4 ran, in the order added; all five completed, since start calls the
    // completion whether or not main ran.
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 4}));
    EXPECT_EQ(completed, (std::vector<int>{0, 1, 2, 3, 4}));
    for (auto& op : ops) {
        EXPECT_TRUE(op->isFinished());
    }
    EXPECT_TRUE(ops[3]->isCancelled());
}

} // namespace operation_queue_test
