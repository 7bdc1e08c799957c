// UTF-8 (RFC 2279: sequences of up to six bytes, code points of up to 31
// bits), code points, and the checks that keep text legal inside XML.
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/util/util_api.h"

namespace {

constexpr DWORD kReplacement = 0xFFFD;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kOnes = 0x0101010101010101ull;

// For 8 ASCII bytes (no high bit): true when one of them is below 0x20.
inline bool HasControl(uint64_t word) {
    return ((word - kOnes * 0x20) & ~word & kHighBits) != 0;
}

inline uint64_t Load8(const unsigned char* p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

// Length of the sequence a lead byte starts, 0 for a byte that starts none
// (continuation byte 0x80..0xBF, 0xFE, 0xFF).
inline int SequenceLength(unsigned char c) {
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    if ((c & 0xFC) == 0xF8)
        return 5;
    if ((c & 0xFE) == 0xFC)
        return 6;
    return 0;
}

// Bytes the shortest encoding of a code point takes.
inline int EncodedLength(DWORD code) {
    return code <= 0x7F        ? 1
           : code <= 0x7FF     ? 2
           : code <= 0xFFFF    ? 3
           : code <= 0x1FFFFF  ? 4
           : code <= 0x3FFFFFF ? 5
                               : 6;
}

} // namespace

int CUtilAPI::GetUTF8Len(BYTE lead) {
    if (lead < 0x80)
        return 1;
    if (lead < 0xC0)
        return -1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF8)
        return 4;
    if (lead < 0xFC)
        return 5;
    return 6;
}

void CUtilAPI::UTF82Unicode(const BYTE* bytes, int len, DWORD& code) {
    static const BYTE kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    if (!bytes || len < 1 || len > 6) {
        QV_ASSERT(FALSE);
        code = 0;
        return;
    }
    DWORD value = bytes[0] & kLeadMask[len];
    for (int i = 1; i < len; ++i)
        value = (value << 6) | (bytes[i] & 0x3F);
    code = value;
}

int CUtilAPI::UTF82Unicode(const std::string& text, DWORD* codes, int capacity) {
    if (text.empty() || (codes && capacity <= 0))
        return 0;
    const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
    const int nSize = static_cast<int>(text.size());
    int count = 0;
    int i = 0;
    while (i < nSize) {
        if (codes && count >= capacity)
            break;
        const int n = GetUTF8Len(p[i]);
        DWORD code = kReplacement;
        if (n < 0) {
            i += 1; // a stray continuation byte stands for one unknown character
        } else if (i + n > nSize) {
            QV_ASSERT(n <= nSize - i);
            i = nSize; // cut short by the end of the text
        } else {
            UTF82Unicode(p + i, n, code);
            i += n;
        }
        if (codes)
            codes[count] = code;
        ++count;
    }
    return count;
}

void CUtilAPI::Unicode2UTF8(DWORD code, BYTE* pOutput, int& outSize) {
    if (!(pOutput && outSize >= 6)) {
        QV_ASSERT(pOutput && outSize >= 6);
        outSize = 0;
        return;
    }
    if (code >= 0x80000000u) {
        QV_ASSERT(FALSE);
        outSize = 0;
        return;
    }
    const int n = EncodedLength(code);
    if (n == 1) {
        pOutput[0] = static_cast<BYTE>(code);
    } else {
        static const BYTE kLeadBits[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
        for (int i = n - 1; i > 0; --i) {
            pOutput[i] = static_cast<BYTE>(0x80 | (code & 0x3F));
            code >>= 6;
        }
        pOutput[0] = static_cast<BYTE>(kLeadBits[n] | code);
    }
    outSize = n;
}

BOOL CUtilAPI::Unicode2UTF8(const DWORD* codes, int count, std::string& out) {
    if (!codes || count == 0)
        return FALSE;
    for (int i = 0; i < count; ++i) {
        BYTE buf[6];
        int size = sizeof(buf);
        Unicode2UTF8(codes[i], buf, size);
        if (size == 0) {
            QV_ASSERT(FALSE);
            continue;
        }
        out.append(reinterpret_cast<const char*>(buf), size);
    }
    return TRUE;
}

BOOL CUtilAPI::IsLegalUTF8(const std::string& text, BOOL checkControls) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Plain ASCII runs are most of the text: 8 bytes at a time.
        if (i + 8 <= n) {
            const uint64_t w = Load8(p + i);
            if ((w & kHighBits) == 0 && (!checkControls || !HasControl(w))) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (checkControls && c < 0x20 && c != 0x0A && c != 0x0D)
                return FALSE;
            ++i;
            continue;
        }
        int follow;
        if (c >= 0xC0 && c <= 0xDF)
            follow = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            follow = 2;
        else if (c >= 0xF0 && c <= 0xF7)
            follow = 3;
        else if (c >= 0xF8 && c <= 0xFB)
            follow = 4;
        else
            return FALSE;
        if (n - i - 1 < static_cast<size_t>(follow))
            return FALSE;
        for (int k = 1; k <= follow; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return FALSE;
        }
        i += follow + 1;
    }
    return TRUE;
}

BOOL CUtilAPI::IsEmoji(DWORD code) {
    static const DWORD kRanges[][2] = {
        {0x2194, 0x2199},   {0x23E9, 0x23F3},   {0x24C2, 0x24C2},   {0x2702, 0x27B0},   {0x1F170, 0x1F19A},
        {0x1F1E0, 0x1F1FF}, {0x1F300, 0x1F5EE}, {0x1F600, 0x1F64F}, {0x1F680, 0x1F6C5},
    };
    for (const auto& r : kRanges) {
        if (code >= r[0] && code <= r[1])
            return TRUE;
    }
    return FALSE;
}

BOOL CUtilAPI::IsValidXMLChar(DWORD code) {
    if (code < 0x20)
        return code == 0x09 || code == 0x0A || code == 0x0D;
    if (IsEmoji(code))
        return FALSE;
    return code < 0xD800 || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

void CUtilAPI::UnLegalXMLUTF82Space(std::string& text) {
    unsigned char* p = reinterpret_cast<unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            const uint64_t w = Load8(p + i);
            if ((w & kHighBits) == 0 && !HasControl(w)) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D)
                p[i] = ' ';
            ++i;
            continue;
        }
        const int len = SequenceLength(c);
        bool wellFormed = len > 0 && static_cast<size_t>(len) <= n - i;
        for (int k = 1; wellFormed && k < len; ++k)
            wellFormed = (p[i + k] & 0xC0) == 0x80;
        if (!wellFormed) {
            // One bad byte is one bad byte: the characters after it are kept
            // (continuation bytes that followed it are then strays of their own).
            p[i] = ' ';
            ++i;
            continue;
        }
        DWORD code;
        UTF82Unicode(p + i, len, code);
        // Over-long forms are refused by XML parsers as well.
        if (!IsValidXMLChar(code) || EncodedLength(code) != len)
            memset(p + i, ' ', len);
        i += len;
    }
}

namespace {

// Length of the whole sequence starting at i, or 0 when the byte there starts
// none (a stray continuation byte, C0, C1, F5..FF, or a sequence cut short).
size_t WholeSequenceAt(const unsigned char* p, size_t n, size_t i) {
    const unsigned char c = p[i];
    if (c < 0x80)
        return 1;
    size_t len;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4;
    else
        return 0;
    if (n - i < len)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80)
            return 0;
    }
    return len;
}

} // namespace

const char* CUtilAPI::WholeUTF8(const std::string& text, std::string& repaired) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    size_t len = 1;
    while (i < n && (len = WholeSequenceAt(p, n, i)) != 0)
        i += len;
    if (i == n)
        return text.c_str();
    repaired.assign(text, 0, i);
    while (i < n) {
        len = WholeSequenceAt(p, n, i);
        if (len == 0) {
            repaired += "\xEF\xBF\xBD";
            ++i;
        } else {
            repaired.append(text, i, len);
            i += len;
        }
    }
    return repaired.c_str();
}
