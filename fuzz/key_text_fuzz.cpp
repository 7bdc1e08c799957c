// Word lists and chat texts: the bytes before the first NUL are a word list,
// the rest a text to filter.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/live/key_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    std::string list = input.substr(0, split);
    std::string text = split == std::string::npos ? input : input.substr(split + 1);
    SensiviteTextFilter::CKeyText filter(""); // no address: nothing is downloaded
    filter.Rebuild(list);
    std::string out;
    filter.Filter(text, out);
    return 0;
}
