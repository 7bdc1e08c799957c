// Fuzz target: one chat-history answer from the service, read page after
// page into the chat file being built (TinyXML underneath), and the CDATA
// splitting of chat texts. Any crash or read past the text is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/log/log_wrapper.h"
#include "core/record/download/vod_chat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool s_quiet = [] {
        CLogWrapper::Instance()->SetLogLevel(0); // errors and failed assertions only
        return true;
    }();
    (void)s_quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CSmartPointer<CVodChat> chat(new CVodChat());
    // Twice: the second page joins the file the first one began.
    chat->HandleAnswer(text);
    chat->HandleAnswer(text);
    CVodChat::SafeCData(text);
    return 0;
}
