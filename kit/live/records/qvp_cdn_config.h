// The CDN state the live sink reports to the delegate. Plain record.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct QVPCDNConfig {
    bool isUseCdn = false;
    std::optional<std::string> usingCdnLine;
    std::optional<std::vector<std::string>> cdnLineArray;
};
