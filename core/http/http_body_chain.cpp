/*
 * Builds a message body by walking the received levels. Each level is either linked as a shared
 * duplicate or copied into the gathering level at the tail, and m_length counts the bytes taken
 * either way. Link appends at m_tail; m_gather is cleared when a shared level is linked, so later
 * copies start a fresh gathering level behind it.
 */
#include "core/http/http_body_chain.h"

#include <algorithm>
#include <new>

#include "core/base/result_codes.h"

void CHttpBodyChain::Link(CDataPackage* aLevel) {
    if (m_tail)
        m_tail->Append(aLevel);
    else
        m_head = aLevel;
    m_tail = aLevel;
}

int CHttpBodyChain::Gather(CDataPackage& aLevel, DWORD aCount, DWORD aExpected) {
    while (aCount > 0) {
        if (!m_gather || m_gather->GetTopLevelSpace() == 0) {
            // The gathering level holds at least this piece, and otherwise no more than the body
            // still lacks, capped at 65,536. For example, 100 bytes with 300 expected give 300;
            // 100 bytes with 1,000,000 expected give 65,536.
            const DWORD size = std::max(aCount, std::min(aExpected, kGatherBytes));
            auto* level = new (std::nothrow) CDataPackage(size);
            if (!level || level->GetTopLevelSpace() == 0) {
                delete level;
                return RV_ERROR_OUT_OF_MEMORY;
            }
            level->SetFlag(CDataPackage::DUPLICATED);
            Link(level);
            m_gather = level;
        }
        const DWORD n = std::min(aCount, m_gather->GetTopLevelSpace());
        DWORD read = 0;
        aLevel.Read(m_gather->GetTopLevelWritePtr(), n, &read, TRUE);
        m_gather->AdvanceTopLevelWritePtr(read);
        m_length += read;
        aExpected -= std::min(aExpected, read);
        // A short read means aLevel ran out; the bytes read so far stay counted in m_length.
        if (read < n)
            return RV_ERROR_PARTIAL_DATA;
        aCount -= n;
    }
    return RV_OK;
}

int CHttpBodyChain::Take(CDataPackage& aData, DWORD aCount, DWORD aExpected) {
    // Raised to aCount so each gathering level sized from it can hold the bytes being taken.
    aExpected = std::max(aExpected, aCount);
    CDataPackage* level = &aData;
    while (aCount > 0 && level) {
        const DWORD len = level->GetTopLevelLength();
        if (len == 0) {
            level = level->GetNext();
            continue;
        }
        // A level that only wraps memory is copied in any case: gather just
        // its unread bytes. So are small pieces and one running past the body.
        if (!level->GetDataBlock() || len < kShareFrom || len > aCount) {
            const DWORD n = std::min(len, aCount);
            const int rv = Gather(*level, n, aExpected);
            if (rv != RV_OK)
                return rv;
            aCount -= n;
            // aExpected shrinks with each piece, so the next gathering level is sized to what the
            // body still lacks.
            aExpected -= n;
            continue;
        }
        CDataPackage* dup = level->DuplicateTopLevel(); // shares the block
        if (!dup)
            return RV_ERROR_OUT_OF_MEMORY;
        Link(dup);
        m_gather = nullptr; // later small pieces go behind the shared level
        m_length += len;
        aCount -= len;
        aExpected -= len;
        // Moving the source's read pointer past the shared bytes keeps them out of what the caller
        // parses next.
        level->AdvanceTopLevelReadPtr(len);
        level = level->GetNext();
    }
    return aCount == 0 ? RV_OK : RV_ERROR_PARTIAL_DATA;
}

CDataPackage* CHttpBodyChain::Duplicate() const {
    return m_length > 0 && m_head ? m_head->DuplicatePackage() : nullptr;
}

CDataPackage* CHttpBodyChain::Detach() {
    // A chain holding only empty levels is freed here rather than handed out.
    CDataPackage* chain = m_length > 0 ? m_head : nullptr;
    if (!chain && m_head)
        m_head->DestroyPackage();
    m_head = m_tail = m_gather = nullptr;
    m_length = 0;
    return chain;
}

void CHttpBodyChain::Clear() {
    if (m_head)
        m_head->DestroyPackage();
    m_head = m_tail = m_gather = nullptr;
    m_length = 0;
}
