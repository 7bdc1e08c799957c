// CHttpBodyChain: the body of one HTTP message collected as a chain of levels
// that share the received blocks instead of copying them into one buffer. A
// received piece large enough to be worth its own level is linked as it is;
// small pieces (and the part of a piece that runs past the body) are copied
// into a gathering block at the tail, so a peer that sends a byte at a time
// costs one level per block, not one per byte.
// Held by value in a parser and used on its connection's thread only.
#pragma once

#include "core/base/base_types.h"
#include "core/base/data_package.h"

class CHttpBodyChain {
public:
    // A piece of at least this many bytes is linked, not copied.
    static constexpr DWORD kShareFrom = 8192;
    // The gathering block for smaller pieces.
    static constexpr DWORD kGatherBytes = 65536;

    CHttpBodyChain() = default;
    ~CHttpBodyChain() { Clear(); }
    CHttpBodyChain(const CHttpBodyChain&) = delete;
    CHttpBodyChain& operator=(const CHttpBodyChain&) = delete;

    // Takes aCount unread bytes from the front of aData (its read pointers
    // move past them); aExpected (at least aCount) is what the body still
    // lacks, so a gathering block is never larger than the body needs.
    // 0; RV_ERROR_OUT_OF_MEMORY or RV_ERROR_PARTIAL_DATA (aData had fewer
    // bytes) with what was taken kept.
    int Take(CDataPackage& aData, DWORD aCount, DWORD aExpected);
    DWORD GetLength() const { return m_length; }
    // The collected bytes as a new chain sharing the blocks (the caller frees
    // it with DestroyPackage), or null when nothing was collected. The chain
    // here stays as it is.
    CDataPackage* Duplicate() const;
    // Hands the collected chain itself to the caller (who frees it with
    // DestroyPackage), or null when nothing was collected; the chain here is
    // empty afterwards.
    CDataPackage* Detach();
    void Clear();

private:
    void Link(CDataPackage* aLevel);
    // Copies aCount bytes from the front of aLevel into the gathering level.
    int Gather(CDataPackage& aLevel, DWORD aCount, DWORD aExpected);

    CDataPackage* m_head = nullptr; // DUPLICATED levels, owned
    CDataPackage* m_tail = nullptr;
    CDataPackage* m_gather = nullptr; // the tail when it is our own gathering level
    DWORD m_length = 0;
};
