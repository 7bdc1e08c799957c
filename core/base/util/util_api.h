// CUtilAPI: the core's stateless utilities: MD5 and Base64 (mbed TLS), URL
// and XML escaping, a text-search lookup of elements and attributes in small
// XML fragments, UTF-8 and code points, file and path helpers, host queries.
// Every function is static and may run on any thread, except where noted.
#pragma once

#include <string>

#include "core/base/base_types.h"

class CUtilAPI {
public:
    // Incremental MD5 state (RFC 1321). After MD5Final the digest is in `digest`.
    struct MD5_CTX {
        DWORD count[2]; // bits hashed so far, low word first
        DWORD state[4];
        BYTE buffer[64]; // the input block being filled
        BYTE digest[16];
    };

    // ---- digests and Base64 (util_api_codec.cpp) ----
    static void MD5Init(MD5_CTX* ctx);
    static void MD5Update(MD5_CTX* ctx, const void* data, DWORD len);
    static void MD5Final(MD5_CTX* ctx);
    // Writes the digest to out (16 bytes) and returns out; with a null out the
    // digest goes to a per-thread buffer that the thread's next such call reuses.
    static BYTE* MD5(const void* data, DWORD len, BYTE* out);
    // The value of one hexadecimal digit (either case), or -1.
    static int HexDigitValue(char c);
    // out = 32 lower-case hex digits.
    static void HexMD5(const void* data, DWORD len, std::string& out);
    // out = standard Base64 (RFC 4648 alphabet, '=' fill, no line breaks).
    static void Base64Encoder(const void* data, DWORD len, std::string& out);
    // Skips leading blanks and tabs, then decodes the run of alphabet
    // characters up to the first other byte ('=', line break, NUL, ...);
    // the rest is ignored. A lone character left over a group is dropped.
    static void Base64Decoder(const char* text, std::string& out);

    // ---- URL escaping (util_api_codec.cpp) ----
    // Appends the encoding: A-Z a-z 0-9 * - . _ kept, blank as '+', any other
    // byte as %XX (upper case). RV_ERROR_FAILURE for null or empty input.
    static int URLEncode(const void* data, DWORD len, std::string& out);
    // out = decoded text: '+' is a blank, %XX a byte (either case); a '%' with
    // fewer than two characters after it ends the text; a '%' not followed by
    // two hex digits is kept as it is. RV_ERROR_INVALID_ARG for null text.
    static int URLDecode(const char* text, std::string& out);
    // The raw value of name=... that begins the text or follows '?', '/' or
    // '&', up to the next '&'. RV_ERROR_NOT_FOUND leaves value untouched.
    static int GetURLParameter(const char* url, const char* name, std::string& value);

    // ---- XML text (util_api_xml.cpp) ----
    // out = text with & < > ' " as entities. Returns 0.
    static int XMLSCEncode(const std::string& text, std::string& out);
    // Decodes the five entities above; any other '&' ends the call with
    // RV_ERROR_NOT_OPEN, out holding the text decoded before it.
    static int XMLSCDecode(const std::string& text, std::string& out);
    // Finds the next element `name` at or after offset: "<name" followed by
    // white space, '>' or '/'. A self-closing element gives its whole tag;
    // otherwise out is the content up to the first "</name>" (or the whole
    // element with `whole`). offset moves past the element. RV_ERROR_FAILURE
    // leaves out and offset untouched. Nested elements of one name are not counted.
    static int XMLGetElement(const std::string& xml, DWORD& offset, const std::string& name, std::string& out,
                             BOOL whole);
    // The raw value of the first `name = 'v'` or `name = "v"` whose name is
    // preceded by white space; the value ends at the quote that opened it.
    // RV_ERROR_NOT_FOUND leaves value untouched.
    static int XMLGetAttribute(const std::string& element, const std::string& name, std::string& value);

    // ---- UTF-8 and code points (util_api_utf8.cpp), RFC 2279: up to 6 bytes ----
    // 1..6 from the lead byte, -1 for a continuation byte 0x80..0xBF.
    static int GetUTF8Len(BYTE lead);
    // Decodes one sequence of len (1..6) bytes; following bytes are not checked.
    static void UTF82Unicode(const BYTE* bytes, int len, DWORD& code);
    // Decodes into codes (up to capacity) and returns the count; with null codes
    // returns how many code points the text holds. A stray continuation byte,
    // or a sequence cut short by the end, counts as one U+FFFD.
    static int UTF82Unicode(const std::string& text, DWORD* codes, int capacity);
    // Writes the UTF-8 of code into buf (capacity size >= 6); size = bytes written.
    static void Unicode2UTF8(DWORD code, BYTE* buf, int& size);
    // Appends the UTF-8 of each code point to out. FALSE for null or count 0.
    static BOOL Unicode2UTF8(const DWORD* codes, int count, std::string& out);
    // Sequences of up to 5 bytes with continuation bytes in place; with
    // checkControls only LF, CR and 0x20..0x7F among the ASCII bytes.
    static BOOL IsLegalUTF8(const std::string& text, BOOL checkControls);
    static BOOL IsEmoji(DWORD code);
    static BOOL IsValidXMLChar(DWORD code);
    // In place, keeping the length: every sequence whose code point is not a
    // valid XML character becomes blanks; a byte that starts no well-formed
    // sequence (stray continuation byte, cut sequence) becomes one blank.
    static void UnLegalXMLUTF82Space(std::string& text);
    // Text for an XML parser that trusts its lead bytes: a parser that jumps
    // over a whole sequence from its lead byte would otherwise step past the
    // end of a text cut inside one. Returns text's own characters when every
    // byte of 0x80 and above sits in a whole RFC 3629 sequence (lead C2..F4 and
    // its continuation bytes); else fills repaired with a copy in which every
    // other such byte is U+FFFD, and returns that.
    static const char* WholeUTF8(const std::string& text, std::string& repaired);

    // ---- text, files and host (util_api_fs.cpp) ----
    // Last case-insensitive occurrence of part in text, or null.
    static const char* GetLastSubStrNoCase(const char* text, const char* part);
    // A new[] copy the caller delete[]s; null for null.
    static char* CopyString(const char* text);
    // Deletes everything below the directory without following symbolic links
    // (a link is removed, never its target), and the directory itself with
    // removeDir. RV_ERROR_INVALID_ARG for "", "/", a path that is not a
    // directory or cannot be opened. Removals that fail are skipped.
    static int RemoveAllFiles(const std::string& path, BOOL removeDir);
    static BOOL IsFileExist(const char* path);
    // A name that can only mean one entry directly inside a folder: not
    // empty, not "." or "..", without a slash, backslash or NUL, at most 255 bytes.
    // Names that came from a peer pass this before they are joined to a
    // folder and written.
    static BOOL IsPlainPathComponent(const std::string& name);
    // Not available on this platform: always FALSE.
    static BOOL CopyFile(const char* from, const char* to, BOOL flag);
    // "<run home>/cache", created on first use.
    static const char* GetCacheTmpPath();
    static const char* GetMaxFreeSpaceDisk();
    static BOOL IsUSBDisk(const char* path) { return FALSE; }
    // First IPv4 address of the host name, in network byte order; 0 if unknown.
    static DWORD GetLocalIP();
    // a.b.c.d (each 1-3 digits) as a*2^24+b*2^16+c*2^8+d; 0 when malformed.
    static DWORD GetIPValue(const char* text);
    // Not available on this platform: RV_ERROR_NOT_IMPLEMENTED.
    static int GetMacAddress(std::string& mac);
    static void GetMachineInfo(std::string& a, std::string& b, DWORD& c, std::string& d) {}
    static int InitBoxEnv() { return 0; }
};
