// The kit's query-value encoding, registered as "QVURLEncode" by kit/common
// so that the reward add-on (which links no other deliverable) encodes as the
// rest of the kit does. Header only. Stateless; any thread.
#pragma once

#include <optional>
#include <string>

class IQVURLEncoder {
public:
    virtual ~IQVURLEncoder() = default;
    // None for none.
    virtual std::optional<std::string> URLEncode(const std::optional<std::string>& text) const = 0;
};
