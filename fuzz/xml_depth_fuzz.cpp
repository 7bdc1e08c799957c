// The XML depth guard against TinyXML itself: whatever text the measure lets
// through, the tree TinyXML builds from it is no deeper than the measure
// said. Checked the ways the kit hands a text to TinyXML: measured as it is
// and parsed as UTF-8 or with TinyXML choosing the encoding; through
// LiveParseCommandXml (commands, chat pages, notices, rosters; the
// recordings' actions are read the same way: repaired, UTF-8); and as the
// slide player does (repaired by the kit's codec, encoding left to
// TinyXML). Each input is checked as it is and as a text of markup pieces
// (one per input byte), which reaches the mixes of markup that hide tags
// far sooner than single bytes do. A bypass aborts with the text's measure
// and TinyXML's depth.
#include <tinyxml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "core/base/util/util_api.h"
#include "core/base/util/xml_depth.h"
#include "core/play/live_xml_guard.h"
#include "core/play/tinyxml_tree_depth_test_util.h"
#include "fuzz/fuzz_support.h"
#include "kit/common/text/qv_text_codec.h"

namespace {

void Bypass(const char* path, int measured, int built) {
    std::fprintf(stderr, "xml depth bypass (%s): measured %d, TinyXML built %d\n", path, measured, built);
    std::abort();
}

// Measures text, and when it passes, parses exactly that text.
void CheckMeasured(const char* path, const char* text, TiXmlEncoding encoding) {
    const int measured = XmlDepth(text);
    if (measured > kXmlMaxDepth)
        return;
    TiXmlDocument doc;
    doc.Parse(text, nullptr, encoding);
    const int built = qvtest::TinyXmlTreeDepth(doc);
    if (built > measured)
        Bypass(path, measured, built);
}

// Pieces of markup and of the bytes TinyXML reads its own way: quotes,
// comment, CDATA and declaration ends, entities, cut and whole UTF-8
// sequences, byte order marks, 0x7F.
const char* const kPieces[] = {"<a>",
                               "</a>",
                               "<b x='1'>",
                               "</b>",
                               "<a/>",
                               "<!--",
                               "-->",
                               "<![CDATA[",
                               "]]>",
                               "<?xml",
                               "?>",
                               " version=",
                               " encoding=",
                               " standalone=",
                               " versions=",
                               " a=",
                               "'",
                               "\"",
                               "&#x",
                               "&#",
                               "&amp;",
                               "&",
                               ";",
                               "x",
                               "#",
                               "1",
                               ">",
                               "<",
                               "/>",
                               "/",
                               "\xC3",
                               "\xE4\xB8",
                               "\xE4\xB8\xAD",
                               "\xEF\xBB\xBF",
                               "\xEF\xBF\xBE",
                               " ",
                               "\n",
                               "\x7F",
                               "<\x7F",
                               "a",
                               "=",
                               "<!",
                               "<?",
                               "<!DOCTYPE",
                               "<\xEF\xBB\xBF",
                               "\xF0\x9F\x98",
                               "\xF0\x9F\x98\x80",
                               "<_",
                               "\x80",
                               "\xFF"};

std::string FromPieces(const std::string& bytes) {
    std::string text;
    for (const char c : bytes)
        text += kPieces[static_cast<unsigned char>(c) % std::size(kPieces)];
    return text;
}

void CheckAll(const std::string& text) {
    // The measure alone, on the text as it came.
    CheckMeasured("utf-8", text.c_str(), TIXML_ENCODING_UTF8);
    CheckMeasured("encoding unknown", text.c_str(), TIXML_ENCODING_UNKNOWN);

    // The engine's guard: repaired, measured, parsed as UTF-8.
    {
        TiXmlDocument doc;
        if (LiveParseCommandXml(doc, text)) {
            std::string whole;
            const int measured = XmlDepth(CUtilAPI::WholeUTF8(text, whole), kLiveXmlMaxDepth);
            const int built = qvtest::TinyXmlTreeDepth(doc);
            if (measured > kLiveXmlMaxDepth || built > measured)
                Bypass("LiveParseCommandXml", measured, built);
        }
    }

    // The slide player: repaired by the kit's codec, encoding unknown.
    std::string repaired;
    CheckMeasured("slides", qvWholeUTF8(text, repaired), TIXML_ENCODING_UNKNOWN);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckAll(text);
    CheckAll(FromPieces(text));
    return 0;
}
