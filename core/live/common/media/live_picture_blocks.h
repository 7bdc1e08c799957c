// CLivePictureBlocks: the blocks a player's decode thread copies pictures
// into before they go to another thread. A picture is megabytes: a new block
// for each is faulted in page by page and given back to the system when the
// picture is gone, which on a loaded machine costs more than the decoding.
// So the blocks of the last few pictures are kept, each with one reference
// of the keeper's own, and filled again once the picture that held one is
// gone. Only the owning thread takes blocks (adds references), so a block
// whose only reference is the keeper's is free; other threads only release.
#pragma once

#include <cstring>
#include <vector>

#include "core/base/blob_data.h"
#include "core/base/result_codes.h"

class CLivePictureBlocks {
public:
    static constexpr size_t kKeptBlocks = 8;

    CLivePictureBlocks() = default;
    ~CLivePictureBlocks() { Clear(); }
    CLivePictureBlocks(const CLivePictureBlocks&) = delete;
    CLivePictureBlocks& operator=(const CLivePictureBlocks&) = delete;

    // A block of exactly length bytes holding a copy of bytes, with one
    // reference for the caller to release; null when out of memory. Blocks of
    // another length are let go (the picture size changed). When every kept
    // block is still held, the caller gets a block of its own.
    CBlobData* Copy(const void* bytes, DWORD length) {
        CBlobData* block = nullptr;
        for (auto it = m_blocks.begin(); it != m_blocks.end();) {
            if ((*it)->GetSize() != length) {
                (*it)->ReleaseReference();
                it = m_blocks.erase(it);
                continue;
            }
            if (!block && (*it)->GetReference() == 1)
                block = *it;
            ++it;
        }
        if (!block) {
            if (CBlobData::CreateBlobData(block, length, nullptr) != RV_OK)
                return nullptr;
            if (m_blocks.size() < kKeptBlocks) {
                m_blocks.push_back(block); // the keeper's reference
                block->AddReference();
            }
        } else {
            block->AddReference();
        }
        std::memcpy(block->GetDataPtr(), bytes, length);
        return block;
    }

    // Lets every kept block go; one still held goes with its last holder.
    void Clear() {
        for (CBlobData* block : m_blocks)
            block->ReleaseReference();
        m_blocks.clear();
    }

private:
    std::vector<CBlobData*> m_blocks;
};
