// The shared body collector: bytes arrive whole and in order whatever the
// pieces, large received blocks are linked rather than copied, a trickle of
// small pieces is gathered into few levels, and bytes behind the body stay
// with the caller.
#include "core/http/http_body_chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/result_codes.h"

namespace {

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

size_t Levels(const CDataPackage* p) {
    size_t n = 0;
    for (; p; p = p->GetNext())
        ++n;
    return n;
}

// A received piece as a thread proxy hands it on: a level over a block of its own.
CDataPackage* BlockPiece(const std::string& bytes) {
    auto* level = new CDataPackage(static_cast<DWORD>(bytes.size()), bytes.data(), CDataPackage::ALLOC_BLOCK,
                                   static_cast<DWORD>(bytes.size()));
    level->SetFlag(CDataPackage::DUPLICATED);
    return level;
}

} // namespace

TEST(HttpBodyChainTest, PiecesOfEverySizeGiveTheBodyWhole) {
    struct Case {
        size_t body;
        size_t piece;
        bool wrapped; // borrowed bytes rather than blocks
    };
    const std::vector<Case> cases = {
        {1, 1, true},
        {100000, 1, true},
        {100000, 7000, false},
        {300000, 65536, false},
        {300000, 65536, true},
        {300000, 8192, false},
        {200000, 100001, false},
        {70000, 70000, false},
        {CHttpBodyChain::kGatherBytes * 2 + 3, 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.body << " in " << c.piece << (c.wrapped ? " wrapped" : " blocks"));
        const std::string body = Pattern(c.body);
        CHttpBodyChain chain;
        for (size_t at = 0; at < body.size(); at += c.piece) {
            const std::string piece = body.substr(at, c.piece);
            const auto len = static_cast<DWORD>(piece.size());
            if (c.wrapped) {
                CDataPackage data(len, piece.data(), CDataPackage::DONT_DELETE, len);
                ASSERT_EQ(chain.Take(data, len, static_cast<DWORD>(body.size() - at)), RV_OK);
                EXPECT_EQ(data.GetPackageLength(), 0u);
            } else {
                CDataPackage* data = BlockPiece(piece);
                ASSERT_EQ(chain.Take(*data, len, static_cast<DWORD>(body.size() - at)), RV_OK);
                data->DestroyPackage(); // the chain keeps what it shares
            }
        }
        EXPECT_EQ(chain.GetLength(), body.size());
        CDataPackage* out = chain.Duplicate();
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(out->FlattenPackage() == body);
        // A byte-at-a-time peer costs a level per gathered block, not per byte.
        EXPECT_LE(Levels(out), body.size() / 4096 + 2);
        out->DestroyPackage();
    }
}

TEST(HttpBodyChainTest, LargeBlocksAreSharedAndBytesBehindTheBodyStay) {
    const std::string first = Pattern(50000);
    const std::string second = Pattern(30000) + "HTTP/1.1 200 OK\r\n";
    CDataPackage* data = BlockPiece(first);
    data->Append(BlockPiece(second));
    CHttpBodyChain chain;
    ASSERT_EQ(chain.Take(*data, 80000, 80000), RV_OK);
    // The rest of the second piece starts the next message.
    EXPECT_EQ(data->FlattenPackage(), "HTTP/1.1 200 OK\r\n");
    CDataPackage* out = chain.Duplicate();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetDataBlock(), data->GetDataBlock()); // linked, not copied
    EXPECT_TRUE(out->FlattenPackage() == first + second.substr(0, 30000));
    out->DestroyPackage();
    data->DestroyPackage();

    // Asking for more than the piece holds keeps what there was.
    CDataPackage shortData(10, "0123456789", CDataPackage::DONT_DELETE, 10);
    CHttpBodyChain cut;
    EXPECT_EQ(cut.Take(shortData, 20, 20), RV_ERROR_PARTIAL_DATA);
    EXPECT_EQ(cut.GetLength(), 10u);
    cut.Clear();
    EXPECT_EQ(cut.GetLength(), 0u);
    EXPECT_EQ(cut.Duplicate(), nullptr);
}
