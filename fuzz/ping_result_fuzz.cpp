// Load-balancer answers: any body is parsed as a PingResult, and what it
// yields drives the refusal code; the emoji rule runs over the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/live/common/join/live_balancer_ping.h"
#include "core/play/live_text_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    CPingResult answer;
    if (ParsePingResult(body, answer))
        (void)PingRefusalCode(answer.reason);
    (void)ReadLeadingNumber(body);
    (void)TextStripSpecialEmoji(body);
    (void)NameStripSpecialEmoji(body);
    return 0;
}
