// Memory for the heap levels and small blocks of data packages, carved one
// behind another out of 64 KiB slabs that belong to the allocating thread.
// A piece may be freed on any thread; a slab goes back when its thread has
// moved on from it and every piece in it was freed. Why: see slab_memory.cpp.
#pragma once

#include <cstddef>

namespace qv_slab {

// Pieces up to this size are carved from slabs. A larger request still
// works but gets a slab of its own, so callers send those to the allocator.
constexpr size_t kMaxPieceBytes = 4096 + 128;

// A piece of at least aBytes, aligned for any scalar, or null when memory ran out.
void* Allocate(size_t aBytes) noexcept;
// Gives back a piece from Allocate (null does nothing), on any thread.
void Free(void* aPiece) noexcept;

} // namespace qv_slab
