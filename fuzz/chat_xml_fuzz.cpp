// The recorded chat XML reader on arbitrary bytes: no crash, no hang, and
// every record it keeps is whole (a message always has its rich form when it
// has a plain text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/vod/player/chat_xml_parse_operation.h"
#include "os/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool s_quiet = [] {
        os::setLogSink([](const std::string&) {});
        return true;
    }();
    (void)s_quiet;
    ChatXMLParseOperation op(std::string(reinterpret_cast<const char*>(data), size));
    op.start();
    if (!op.resultChatArray || !op.censorArray) {
        abort();
    }
    for (const auto& chat : *op.resultChatArray) {
        if (!chat || (!chat->text.empty() && chat->richText.empty())) {
            abort();
        }
    }
    for (const auto& entry : *op.censorArray) {
        if (!entry.contains("id") || !entry.contains("type") || !entry.contains("timestamp")) {
            abort();
        }
    }
    return 0;
}
