// The XML text and UTF-8 helpers of the utility API on outside text (chat
// lines, command XML): entity coding both ways, element and attribute
// lookup, code point decoding and encoding, legality checks and the
// in-place cleaning of text that XML cannot carry.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/util/util_api.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string encoded, decoded;
    CUtilAPI::XMLSCEncode(text, encoded);
    if (CUtilAPI::XMLSCDecode(encoded, decoded) != 0 || decoded != text)
        std::abort(); // entity coding must round-trip
    CUtilAPI::XMLSCDecode(text, decoded);

    DWORD offset = 0;
    std::string element;
    for (int i = 0; i < 64 && CUtilAPI::XMLGetElement(text, offset, "msg", element, i & 1) == 0; ++i) {
        std::string value;
        CUtilAPI::XMLGetAttribute(element, "id", value);
    }
    std::string value;
    CUtilAPI::XMLGetAttribute(text, "type", value);

    const int count = CUtilAPI::UTF82Unicode(text, nullptr, 0);
    std::vector<DWORD> codes(static_cast<size_t>(count > 0 ? count : 1));
    const int got = CUtilAPI::UTF82Unicode(text, codes.data(), static_cast<int>(codes.size()));
    std::string back;
    CUtilAPI::Unicode2UTF8(codes.data(), got, back);
    for (size_t i = 0; i < text.size(); ++i) {
        const int len = CUtilAPI::GetUTF8Len(static_cast<BYTE>(text[i]));
        if (len > 0 && i + static_cast<size_t>(len) <= text.size()) {
            DWORD code = 0;
            CUtilAPI::UTF82Unicode(reinterpret_cast<const BYTE*>(text.data()) + i, len, code);
            CUtilAPI::IsEmoji(code);
            CUtilAPI::IsValidXMLChar(code);
        }
    }
    CUtilAPI::IsLegalUTF8(text, TRUE);
    CUtilAPI::IsLegalUTF8(text, FALSE);
    std::string cleaned = text;
    CUtilAPI::UnLegalXMLUTF82Space(cleaned);
    if (cleaned.size() != text.size())
        std::abort(); // cleaning keeps the length
    return 0;
}
