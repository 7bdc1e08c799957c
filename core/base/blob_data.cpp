#include "core/base/blob_data.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/slab_memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_BLOB_POOL_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_BLOB_POOL_POISONS 1
#endif
#endif
#ifdef QV_BLOB_POOL_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Received data is copied into blocks of up to the receive buffer's size at the
// rate it arrives (on a network thread, to hand it to another) and freed where it
// was used, often on another thread. The allocator gives such freed blocks back
// to the system and faults fresh pages in for the next ones, which costs more
// than the copy itself. So freed blocks of these sizes are kept, up to a limit,
// and handed out again. A block takes the smallest class that holds it, so at
// most half as much again as it asked for. Small blocks, up to a few KiB, are
// carved from the thread's slab (slab_memory.h); the rest come from the
// allocator as they are.
constexpr size_t kBlobClassBytes[] = {16384, 24576, 32768, 49152, 65536, 98304, 131072};
constexpr size_t kBlobClassCount = sizeof(kBlobClassBytes) / sizeof(kBlobClassBytes[0]);
constexpr size_t kBlobPooledFrom = 12288; // blocks above this size are pooled
// Up to 2 MiB of each class are kept, 4 MiB of the largest: the receive
// size, of which a network thread fills hundreds per second while the thread
// that frees them may run only every few milliseconds.
constexpr unsigned kBlobKeptPerClass = 128;
unsigned BlobKeptLimit(int blobClass) {
    const size_t bytes =
        blobClass == static_cast<int>(kBlobClassCount) - 1 ? (size_t{4} << 20) : (size_t{2} << 20);
    return static_cast<unsigned>(std::min<size_t>(kBlobKeptPerClass, bytes / kBlobClassBytes[blobClass]));
}

// The kept blocks are listed here, not linked through their own bytes, which
// the address sanitizer keeps poisoned while they wait.
struct CBlobPool {
    std::mutex mutex;
    void* kept[kBlobClassCount][kBlobKeptPerClass] = {};
    unsigned counts[kBlobClassCount] = {};
};

// Never destroyed: blocks may be freed by other objects' destructors at exit.
CBlobPool& BlobPool() {
    static CBlobPool* pool = new CBlobPool();
    return *pool;
}

// The class for a block of aSize bytes, or -1 when it is not pooled.
int BlobClassOf(DWORD aSize) {
    if (aSize <= kBlobPooledFrom || aSize > kBlobClassBytes[kBlobClassCount - 1])
        return -1;
    int c = 0;
    while (kBlobClassBytes[c] < aSize)
        ++c;
    return c;
}

size_t BlobAllocationBytes(size_t headerBytes, int blobClass, DWORD aSize) {
    return headerBytes + (blobClass < 0 ? static_cast<size_t>(aSize) : kBlobClassBytes[blobClass]);
}

// Small blocks (received pieces, mostly) are carved from the thread's slab.
bool BlobOnSlab(size_t bytes) {
    return bytes <= qv_slab::kMaxPieceBytes;
}

void* TakeBlobMemory(int blobClass, size_t bytes) {
    if (BlobOnSlab(bytes))
        return qv_slab::Allocate(bytes);
    if (blobClass >= 0) {
        CBlobPool& pool = BlobPool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.counts[blobClass] > 0) {
            void* block = pool.kept[blobClass][--pool.counts[blobClass]];
#ifdef QV_BLOB_POOL_POISONS
            ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#endif
            return block;
        }
    }
    return ::operator new(bytes, std::nothrow);
}

void GiveBlobMemory(void* mem, int blobClass, size_t bytes) {
    if (BlobOnSlab(bytes)) {
        qv_slab::Free(mem);
        return;
    }
    if (blobClass >= 0) {
        CBlobPool& pool = BlobPool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.counts[blobClass] < BlobKeptLimit(blobClass)) {
            pool.kept[blobClass][pool.counts[blobClass]++] = mem;
#ifdef QV_BLOB_POOL_POISONS
            // A use of a freed block is still caught while it waits here.
            ASAN_POISON_MEMORY_REGION(mem, bytes);
#endif
            return;
        }
    }
    (void)bytes;
    ::operator delete(mem);
}

} // namespace

CBlobData::CBlobData(DWORD aSize) : m_dwSize(aSize), m_pData(reinterpret_cast<char*>(this + 1)) {}

int CBlobData::CreateBlobData(CBlobData*& aDb, DWORD aSize, const void* aSrc) {
    QV_ASSERT(!aDb);
    QV_ASSERT_RETURN(aSize > 0, RV_ERROR_INVALID_ARG);

    // sizeof(CBlobData) is a multiple of its alignment, so the bytes behind it
    // start suitably aligned for any scalar a parser may place there.
    const int blobClass = BlobClassOf(aSize);
    void* mem = TakeBlobMemory(blobClass, BlobAllocationBytes(sizeof(CBlobData), blobClass, aSize));
    if (!mem) {
        aDb = nullptr;
        QV_LOG_ERROR("CBlobData::CreateBlobData, out of memory, size=" << aSize);
        return RV_ERROR_OUT_OF_MEMORY;
    }
    CBlobData* db = new (mem) CBlobData(aSize);
    if (aSrc)
        std::memcpy(db->m_pData, aSrc, aSize);
    db->AddReference();
    aDb = db;
    return RV_OK;
}

void CBlobData::OnReferenceDestory() {
    void* mem = this;
    const int blobClass = BlobClassOf(m_dwSize);
    const size_t bytes = BlobAllocationBytes(sizeof(CBlobData), blobClass, m_dwSize);
    this->~CBlobData();
    GiveBlobMemory(mem, blobClass, bytes);
}
