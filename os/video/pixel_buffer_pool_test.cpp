#include "os/video/pixel_buffer_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace pixel_buffer_pool_test {

TEST(PixelBufferPool, GivenBackPicturesAreWrittenAgainOnlyForTheirOwnSizeAndFormat) {
    os::PixelBufferPool pool(2);
    auto first = pool.take(64, 32, os::kPixelFormatBGRA);
    ASSERT_TRUE(first);
    first->setAttachment(os::kPixelBufferYCbCrMatrixKey, os::kPixelBufferYCbCrMatrix_ITU_R_601_4);
    const uint8_t* memory = first->plane(0).base;

    // Still held: a second one is new memory.
    auto held = pool.take(64, 32, os::kPixelFormatBGRA);
    ASSERT_TRUE(held);
    EXPECT_NE(held->plane(0).base, memory);

    first.reset();
    // Another size or format never gets the given-back one.
    auto other = pool.take(32, 64, os::kPixelFormatBGRA);
    auto nv12 = pool.take(64, 32, os::kPixelFormat420v);
    ASSERT_TRUE(other && nv12);
    EXPECT_NE(other->plane(0).base, memory);
    EXPECT_NE(nv12->plane(0).base, memory);
    EXPECT_EQ(nv12->planeCount(), 2u);

    auto again = pool.take(64, 32, os::kPixelFormatBGRA);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->plane(0).base, memory);
    EXPECT_TRUE(again->attachments().empty()) << "a reused picture carries no attachment of its last use";

    EXPECT_FALSE(pool.take(0, 32, os::kPixelFormatBGRA));
    EXPECT_FALSE(pool.take(64, 32, os::makeFourCC("y420")));
}

TEST(PixelBufferPool, KeepsTheLastGivenBackAndOutlivedPicturesAreFreed) {
    std::shared_ptr<os::PixelBuffer> late;
    {
        os::PixelBufferPool pool(1);
        auto big = pool.take(16, 16, os::kPixelFormatBGRA);
        auto small = pool.take(8, 8, os::kPixelFormatBGRA);
        const uint8_t* smallMemory = small->plane(0).base;
        big.reset();
        small.reset(); // the newer one stays; the size no longer asked for goes
        auto again = pool.take(8, 8, os::kPixelFormatBGRA);
        EXPECT_EQ(again->plane(0).base, smallMemory);
        late = pool.take(16, 16, os::kPixelFormatBGRA);
        ASSERT_TRUE(late);
    }
    // The pool is gone; its last picture is still whole and freed on drop
    // (the sanitizer build sees a leak or a bad free otherwise).
    late->plane(0).base[16 * 16 * 4 - 1] = 7;
    late.reset();
}

TEST(PixelBufferPool, PicturesDroppedOnOtherThreadsComeBackWhole) {
    os::PixelBufferPool pool(4);
    std::set<const uint8_t*> memory;
    for (int round = 0; round < 50; ++round) {
        // All four out at once, then dropped by four threads at once.
        std::vector<std::shared_ptr<os::PixelBuffer>> pictures;
        for (int t = 0; t < 4; ++t) {
            pictures.push_back(pool.take(8, 8, os::kPixelFormatBGRA));
            ASSERT_TRUE(pictures.back());
            if (round == 0)
                memory.insert(pictures.back()->plane(0).base);
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([picture = std::move(pictures[static_cast<size_t>(t)]), t]() mutable {
                std::fill_n(picture->plane(0).base, 8 * 8 * 4, static_cast<uint8_t>(t));
                picture.reset();
            });
        }
        for (auto& thread : threads)
            thread.join();
    }
    // Every picture came back: four takes find the first round's memory.
    std::vector<std::shared_ptr<os::PixelBuffer>> again;
    for (int t = 0; t < 4; ++t) {
        again.push_back(pool.take(8, 8, os::kPixelFormatBGRA));
        EXPECT_EQ(memory.count(again.back()->plane(0).base), 1u);
    }
}

} // namespace pixel_buffer_pool_test
