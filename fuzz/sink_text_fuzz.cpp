// The live sink's text filters on arbitrary bytes from the session: sender
// names through the emoji filter and chat text through the entity table must
// neither crash nor hang; the emoji filter never grows a name and keeps a
// well-formed name well formed, and entity replacement never grows a text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/common/text/qv_text_codec.h"
#include "kit/live/bridge/qvp_sink_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string name = emotionFilter(text);
    if (name.size() > text.size())
        std::abort();
    if (qvIsValidUTF8(text) && !qvIsValidUTF8(name))
        std::abort(); // no character is ever cut
    // "<br>" becomes three characters, every other entity fewer than its own.
    if (htmlReplaceFilter(text).size() > text.size())
        std::abort();
    return 0;
}
