// The font markup of the chat rows on arbitrary bytes: parsing must neither
// crash nor hang, and escaped text must read back as itself in one run.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "os/graphics/rich_text_markup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    os::AttributedString parsed = os::parseFontMarkup(text);
    // Markup never adds text: entities and tags only shrink it.
    if (parsed.length() > text.size())
        std::abort();
    os::AttributedString literal =
        os::parseFontMarkup("<font color='#626262'>" + os::escapeMarkupText(text) + "</font>");
    if (literal.string() != text || literal.runs().size() > 1)
        std::abort();
    return 0;
}
