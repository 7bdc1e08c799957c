#include "core/base/slab_memory.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QV_SLAB_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_SLAB_POISONS 1
#endif
#endif
#ifdef QV_SLAB_POISONS
#include <sanitizer/asan_interface.h>
#define QV_SLAB_POISON(at, bytes) ASAN_POISON_MEMORY_REGION(at, bytes)
#define QV_SLAB_UNPOISON(at, bytes) ASAN_UNPOISON_MEMORY_REGION(at, bytes)
#else
#define QV_SLAB_POISON(at, bytes) ((void)(at), (void)(bytes))
#define QV_SLAB_UNPOISON(at, bytes) ((void)(at), (void)(bytes))
#endif

// A receiver duplicates each received piece into a block of its own under a
// heap level, and a parser frees them one by one as it consumes them, often
// much later and on another thread. With a backlog of a hundred thousand such
// pieces the allocator's free merges each block with its free neighbours and
// unlinks them from bin lists whose entries lie cold all over the backlog: a
// cache miss or two for every level, more than reading its bytes costs. Carved
// one behind another from a slab, the levels and blocks of a stretch of
// received data lie together, a free is one atomic decrement of its slab's
// count, and a slab goes back whole. The price: a piece kept for long keeps
// its slab, at most 64 KiB for one small piece.
//
// Under the address sanitizer every byte of a slab that is not handed out
// stays poisoned, with a poisoned gap behind each piece, so overruns, uses
// after free and double frees of pieces are still reported. A leaked piece is
// reported as a leak of its slab.

namespace qv_slab {
namespace {

constexpr size_t kSlabBytes = size_t{64} << 10;
constexpr size_t kAlign = alignof(std::max_align_t);
#ifdef QV_SLAB_POISONS
constexpr size_t kGapBytes = kAlign;
#else
constexpr size_t kGapBytes = 0;
#endif
// Free slabs kept for the next ones (2 MiB): a thread receiving at speed
// fills one every few dozen pieces.
constexpr unsigned kSlabsKept = 32;
// Added to a slab's count while its thread may still carve from it.
constexpr int64_t kOpenBias = int64_t{1} << 40;

struct alignas(std::max_align_t) CSlab {
    // kOpenBias, less one for each piece freed; when the thread moves on it
    // takes off the bias less the pieces it carved. Whoever brings the count
    // to 0 gives the slab back.
    std::atomic<int64_t> pending{kOpenBias};
    size_t bytes = 0;      // the whole allocation
    size_t used = 0;       // carving thread only: bytes carved, this header included
    int64_t handedOut = 0; // carving thread only
};

struct alignas(std::max_align_t) CPieceHeader {
    CSlab* slab;
    size_t bytes; // as asked for, for the sanitizer's poisoning
};
static_assert(sizeof(CSlab) % kAlign == 0 && sizeof(CPieceHeader) % kAlign == 0);

struct CSlabPool {
    std::mutex mutex;
    CSlab* kept[kSlabsKept] = {};
    unsigned count = 0;
};

// Never destroyed: pieces may be freed by other objects' destructors at exit.
CSlabPool& Pool() {
    static CSlabPool* pool = new CSlabPool();
    return *pool;
}

CSlab* NewSlab(size_t aBytes) {
    void* mem = nullptr;
    if (aBytes == kSlabBytes) {
        CSlabPool& pool = Pool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.count > 0)
            mem = pool.kept[--pool.count];
    }
    if (!mem)
        mem = ::operator new(aBytes, std::nothrow);
    if (!mem)
        return nullptr;
    QV_SLAB_UNPOISON(mem, sizeof(CSlab));
    QV_SLAB_POISON(static_cast<char*>(mem) + sizeof(CSlab), aBytes - sizeof(CSlab));
    CSlab* slab = new (mem) CSlab();
    slab->bytes = aBytes;
    slab->used = sizeof(CSlab);
    return slab;
}

void GiveBack(CSlab* aSlab) {
    const size_t bytes = aSlab->bytes;
    aSlab->~CSlab();
    void* mem = aSlab;
    if (bytes == kSlabBytes) {
        CSlabPool& pool = Pool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.count < kSlabsKept) {
            QV_SLAB_POISON(mem, bytes);
            pool.kept[pool.count++] = static_cast<CSlab*>(mem);
            return;
        }
    }
    QV_SLAB_UNPOISON(mem, bytes);
    ::operator delete(mem);
}

void Release(CSlab* aSlab, int64_t aCount) {
    if (aSlab->pending.fetch_sub(aCount, std::memory_order_acq_rel) == aCount)
        GiveBack(aSlab);
}

// The carving thread moves on: the slab goes back once its pieces are freed.
void Retire(CSlab* aSlab) {
    Release(aSlab, kOpenBias - aSlab->handedOut);
}

void* Carve(CSlab* aSlab, size_t aNeed, size_t aBytes) {
    char* at = reinterpret_cast<char*>(aSlab) + aSlab->used;
    aSlab->used += aNeed;
    ++aSlab->handedOut;
    QV_SLAB_UNPOISON(at, sizeof(CPieceHeader) + aBytes);
    auto* header = reinterpret_cast<CPieceHeader*>(at);
    header->slab = aSlab;
    header->bytes = aBytes;
    return at + sizeof(CPieceHeader);
}

// Set once this thread's slab was retired at its exit; trivially destructible,
// so it can still be read by destructors that run after that.
thread_local bool t_exited = false;

struct CThreadSlab {
    CSlab* current = nullptr;
    ~CThreadSlab() {
        t_exited = true;
        if (current)
            Retire(current);
        current = nullptr;
    }
};
thread_local CThreadSlab t_slab;

} // namespace

void* Allocate(size_t aBytes) noexcept {
    const size_t need = (sizeof(CPieceHeader) + aBytes + kGapBytes + kAlign - 1) / kAlign * kAlign;
    if (need > kSlabBytes - sizeof(CSlab) || t_exited) {
        // A slab of its own, retired at once: it goes back with the piece.
        CSlab* own = NewSlab(sizeof(CSlab) + need);
        if (!own)
            return nullptr;
        void* piece = Carve(own, need, aBytes);
        Retire(own);
        return piece;
    }
    CThreadSlab& mine = t_slab;
    CSlab* slab = mine.current;
    if (!slab || slab->bytes - slab->used < need) {
        CSlab* fresh = NewSlab(kSlabBytes);
        if (!fresh)
            return nullptr;
        if (slab)
            Retire(slab);
        mine.current = slab = fresh;
    }
    return Carve(slab, need, aBytes);
}

void Free(void* aPiece) noexcept {
    if (!aPiece)
        return;
    auto* header = reinterpret_cast<CPieceHeader*>(static_cast<char*>(aPiece) - sizeof(CPieceHeader));
    CSlab* slab = header->slab;
    QV_SLAB_POISON(header, sizeof(CPieceHeader) + header->bytes);
    Release(slab, 1);
}

} // namespace qv_slab
