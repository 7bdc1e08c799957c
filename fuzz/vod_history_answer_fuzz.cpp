// The client API's chat and Q&A history answers on arbitrary bytes: no
// crash, no hang, and nothing read from a document of another kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/vod/player/vod_history_answer.h"
#include "os/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool s_quiet = [] {
        os::setLogSink([](const std::string&) {});
        return true;
    }();
    (void)s_quiet;
    const VodHistoryAnswer read =
        qvVodReadHistoryAnswer(std::string(reinterpret_cast<const char*>(data), size));
    if (read.kind == VodHistoryAnswer::Kind::None && (!read.chats.empty() || !read.questions.empty())) {
        abort();
    }
    if (read.kind == VodHistoryAnswer::Kind::Chat && !read.questions.empty()) {
        abort();
    }
    for (const auto& chat : read.chats) {
        if (!chat || chat->text != chat->richText) {
            abort();
        }
    }
    return 0;
}
