// The strings-table reader of the resource bundles on arbitrary bytes: it
// must neither crash nor hang, and a table it writes back reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "os/graphics/strings_table.h"

namespace {
std::string stringsFuzzQuote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto table = os::parseStringsTable(std::string(reinterpret_cast<const char*>(data), size));
    std::string written;
    for (const auto& [key, value] : table)
        written += stringsFuzzQuote(key) + " = " + stringsFuzzQuote(value) + ";\n";
    if (os::parseStringsTable(written) != table)
        std::abort();
    return 0;
}
