// The kept picture blocks: a block is filled again only once its holder let
// it go, a held block keeps its bytes, and blocks of an old picture size are
// let go when the size changes (a held one lives on with its holder; the
// address sanitizer sees any block freed too early or never).
#include "core/live/common/media/live_picture_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string BytesOf(const CBlobData* block) {
    return std::string(block->GetDataPtr(), block->GetSize());
}

TEST(LivePictureBlocksTest, HeldBlocksKeepTheirBytesAndFreeOnesAreFilledAgain) {
    CLivePictureBlocks blocks;
    const std::string a(4096, 'a'), b(4096, 'b'), c(4096, 'c'), small(100, 's');

    CBlobData* first = blocks.Copy(a.data(), 4096);
    ASSERT_NE(first, nullptr);
    CBlobData* second = blocks.Copy(b.data(), 4096);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second) << "a held block was handed out again";
    EXPECT_EQ(BytesOf(first), a);
    EXPECT_EQ(BytesOf(second), b);

    first->ReleaseReference(); // the first picture is gone
    CBlobData* third = blocks.Copy(c.data(), 4096);
    EXPECT_EQ(third, first) << "the free block was not filled again";
    EXPECT_EQ(BytesOf(third), c);
    EXPECT_EQ(BytesOf(second), b);

    // More pictures held at once than blocks kept: each still gets a block.
    std::vector<CBlobData*> held{second, third};
    for (size_t i = 0; i < CLivePictureBlocks::kKeptBlocks + 2; ++i) {
        const std::string fill(4096, static_cast<char>('0' + i));
        held.push_back(blocks.Copy(fill.data(), 4096));
        ASSERT_NE(held.back(), nullptr);
        EXPECT_EQ(BytesOf(held.back()), fill);
    }
    EXPECT_EQ(BytesOf(second), b);

    // A new picture size: the old blocks are let go; those still held stay
    // readable until their holders release them.
    CBlobData* resized = blocks.Copy(small.data(), 100);
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(BytesOf(resized), small);
    EXPECT_EQ(BytesOf(third), c);
    for (CBlobData* block : held)
        block->ReleaseReference();
    resized->ReleaseReference();
    blocks.Clear();
}

} // namespace
