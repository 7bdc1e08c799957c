// MD5 and Base64 decoding through mbed TLS, Base64 encoding, URL escaping.
#include <mbedtls/base64.h>
#include <mbedtls/md5.h>

#include <array>
#include <cstring>

#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"

namespace {

// MD5_CTX keeps the classic RFC 1321 layout (a bit count); mbed TLS keeps a
// byte count. The state moves between the two around each call.
void LoadMd5(const CUtilAPI::MD5_CTX& from, mbedtls_md5_context& to) {
    // The bit count spans two 32-bit words, low word first; shifting right by 3 turns bits into
    // bytes. For example, 100 bytes hashed gives count[0] = 800, which becomes total[0] = 100.
    const uint64_t bytes = ((static_cast<uint64_t>(from.count[1]) << 32) | from.count[0]) >> 3;
    to.total[0] = static_cast<uint32_t>(bytes);
    to.total[1] = static_cast<uint32_t>(bytes >> 32);
    // The chaining state and the partial block are copied unchanged; the copy lengths are the mbed
    // TLS field sizes.
    memcpy(to.state, from.state, sizeof(to.state));
    memcpy(to.buffer, from.buffer, sizeof(to.buffer));
}

void StoreMd5(const mbedtls_md5_context& from, CUtilAPI::MD5_CTX& to) {
    // This reverses LoadMd5: bytes are multiplied by 8 and split into low and high words, the bit
    // count that MD5_CTX users see between updates.
    const uint64_t bits = ((static_cast<uint64_t>(from.total[1]) << 32) | from.total[0]) << 3;
    to.count[0] = static_cast<DWORD>(bits);
    to.count[1] = static_cast<DWORD>(bits >> 32);
    memcpy(to.state, from.state, sizeof(to.state));
    memcpy(to.buffer, from.buffer, sizeof(to.buffer));
}

// The check accepts only the 64 alphabet characters. '=' is excluded, so the run that
// Base64Decoder measures always stops before any padding.
constexpr bool IsBase64Char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Bytes that URL encoding keeps as they are.
constexpr std::array<bool, 256> kUrlKeep = [] {
    // The table is built at compile time. It is indexed by an unsigned byte, so every value 0..255
    // has an entry.
    std::array<bool, 256> keep{};
    for (int c = 0; c < 256; ++c)
        keep[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                  c == '-' || c == '.' || c == '_';
    return keep;
}();

constexpr char kHexChars[] = "0123456789ABCDEF";

} // namespace

// Maps a hex digit of either case to 0..15 and anything else to -1. URLDecode uses this to tell a
// real escape from a stray '%'.
int CUtilAPI::HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each MD5 call builds a fresh mbed TLS context and frees it before returning, so the MD5_CTX
// holds all state between calls. The memset clears fields that StoreMd5 never writes, such as
// digest.
void CUtilAPI::MD5Init(MD5_CTX* ctx) {
    mbedtls_md5_context md;
    mbedtls_md5_init(&md);
    mbedtls_md5_starts_ret(&md);
    memset(ctx, 0, sizeof(*ctx));
    StoreMd5(md, *ctx);
    mbedtls_md5_free(&md);
}

void CUtilAPI::MD5Update(MD5_CTX* ctx, const void* data, DWORD len) {
    // An empty update returns at once and skips the load/store round trip.
    if (len == 0)
        return;
    mbedtls_md5_context md;
    mbedtls_md5_init(&md);
    LoadMd5(*ctx, md);
    mbedtls_md5_update_ret(&md, static_cast<const unsigned char*>(data), len);
    StoreMd5(md, *ctx);
    mbedtls_md5_free(&md);
}

void CUtilAPI::MD5Final(MD5_CTX* ctx) {
    mbedtls_md5_context md;
    mbedtls_md5_init(&md);
    LoadMd5(*ctx, md);
    mbedtls_md5_finish_ret(&md, ctx->digest);
    StoreMd5(md, *ctx);
    mbedtls_md5_free(&md);
}

BYTE* CUtilAPI::MD5(const void* data, DWORD len, BYTE* out) {
    // One buffer per thread, so callers on two threads do not overwrite each other.
    static thread_local BYTE s_digest[16];
    // Without a caller buffer, the digest goes into the thread-local one, and the next call on the
    // same thread overwrites it.
    BYTE* digest = out ? out : s_digest;
    mbedtls_md5_ret(static_cast<const unsigned char*>(data), len, digest);
    return digest;
}

void CUtilAPI::HexMD5(const void* data, DWORD len, std::string& out) {
    BYTE digest[16];
    MD5(data, len, digest);
    out.resize(32);
    for (int i = 0; i < 16; ++i) {
        static constexpr char kLower[] = "0123456789abcdef";
        // Two lower-case hex characters per byte, high nibble first: 0x3f becomes "3f", giving 32
        // characters for 16 bytes.
        out[2 * i] = kLower[digest[i] >> 4];
        out[2 * i + 1] = kLower[digest[i] & 15];
    }
}

// mbed TLS encodes in constant time (meant for keys), several times slower
// than a table; encoding is on the media path, so it is done here.
void CUtilAPI::Base64Encoder(const void* data, DWORD len, std::string& out) {
    static constexpr char six2pr[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.clear();
    if (len == 0)
        return;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    // Each started 3-byte group becomes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.resize((static_cast<size_t>(len) + 2) / 3 * 4);
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= len; i += 3, o += 4) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        o[0] = six2pr[v >> 18];
        o[1] = six2pr[(v >> 12) & 63];
        o[2] = six2pr[(v >> 6) & 63];
        o[3] = six2pr[v & 63];
    }
    // When one or two bytes are left, the missing bytes count as zero and the unused characters
    // become '='. One byte 0x61 gives v = 0x610000, indexes 24 and 16, so "YQ==".
    if (i < len) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (i + 1 < len ? uint32_t{in[i + 1]} << 8 : 0);
        o[0] = six2pr[v >> 18];
        o[1] = six2pr[(v >> 12) & 63];
        o[2] = i + 1 < len ? six2pr[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
}

void CUtilAPI::Base64Decoder(const char* text, std::string& out) {
    out.clear();
    if (!text)
        return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    // Only spaces and tabs are skipped. Any other byte outside the alphabet, a newline included,
    // ends the input.
    while (*p == ' ' || *p == '\t')
        ++p;
    const unsigned char* end = p;
    while (IsBase64Char(*end))
        ++end;
    const size_t run = static_cast<size_t>(end - p);
    const size_t full = run / 4 * 4;
    out.resize(full / 4 * 3 + 2);
    size_t got = 0;
    if (full > 0 &&
        mbedtls_base64_decode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &got, p, full) != 0)
        got = 0;
    out.resize(got);
    // These are the characters after the last whole group. In "YWI=" the run is 3, full is 0 and
    // rest is 3.
    const size_t rest = run - full;
    if (rest >= 2) { // a last group of 2 or 3 characters: 1 or 2 bytes
        // The tail is padded with '=' so mbed TLS accepts a whole group: "YQ" becomes "YQ==", one
        // byte. A single leftover character is dropped.
        unsigned char group[4] = {'=', '=', '=', '='};
        memcpy(group, p + full, rest);
        unsigned char bytes[3];
        size_t n = 0;
        if (mbedtls_base64_decode(bytes, sizeof(bytes), &n, group, 4) == 0)
            out.append(reinterpret_cast<const char*>(bytes), n);
    }
}

int CUtilAPI::URLEncode(const void* data, DWORD len, std::string& out) {
    // Null or empty input fails and leaves out untouched. Otherwise the result is appended to what
    // out already holds.
    if (!data || len == 0)
        return RV_ERROR_FAILURE;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    out.reserve(out.size() + len + len / 2);
    for (DWORD i = 0; i < len; ++i) {
        const unsigned char c = p[i];
        if (kUrlKeep[c]) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHexChars[c >> 4]);
            out.push_back(kHexChars[c & 15]);
        }
    }
    return RV_OK;
}

int CUtilAPI::URLDecode(const char* text, std::string& out) {
    if (!text)
        return RV_ERROR_INVALID_ARG;
    out.clear();
    for (const char* p = text; *p; ++p) {
        if (*p == '+') {
            out.push_back(' ');
        } else if (*p == '%') {
            if (!p[1] || !p[2])
                break; // a cut escape ends the text
            const int hi = HexDigitValue(p[1]);
            const int lo = HexDigitValue(p[2]);
            if (hi < 0 || lo < 0) {
                out.push_back('%'); // not an escape: kept as written
                continue;
            }
            // "%4a" gives 4 * 16 + 10 = 74, which is 'J'. The loop's own increment then steps past
            // the second digit.
            out.push_back(static_cast<char>(hi * 16 + lo));
            p += 2;
        } else {
            out.push_back(*p);
        }
    }
    return RV_OK;
}

int CUtilAPI::GetURLParameter(const char* url, const char* name, std::string& value) {
    if (!url || !name || !*name)
        return RV_ERROR_NOT_FOUND;
    const std::string key = std::string(name) + "=";
    const char* hit = url;
    while ((hit = strstr(hit, key.c_str())) != nullptr) {
        // A hit counts only at the start or right after '?', '/' or '&'. In "/p?xid=1&id=2" the
        // hit inside "xid=" is skipped, and the hit after '&' yields "2".
        if (hit == url || hit[-1] == '?' || hit[-1] == '/' || hit[-1] == '&') {
            const char* from = hit + key.size();
            const char* to = strchr(from, '&');
            // The value runs to the next '&' or to the end and is returned still escaped. value is
            // left unchanged when nothing is found.
            value.assign(from, to ? static_cast<size_t>(to - from) : strlen(from));
            return RV_OK;
        }
        hit += key.size(); // inside a longer name: go on after it
    }
    return RV_ERROR_NOT_FOUND;
}
