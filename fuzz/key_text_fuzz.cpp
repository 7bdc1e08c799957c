// Word lists and chat texts: the bytes before the first NUL are a word list,
// the rest a text to filter. The compiled matcher may only mask: the output
// keeps every code point of the input in place or puts "*" there. The
// prefilter may not change the result: the walk from every code point gives
// the same output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/util/util_api.h"
#include "core/live/key_text.h"

namespace {

std::vector<DWORD> Codes(const std::string& text) {
    std::vector<DWORD> codes(text.size());
    codes.resize(
        static_cast<size_t>(CUtilAPI::UTF82Unicode(text, codes.data(), static_cast<int>(codes.size()))));
    return codes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    std::string list = input.substr(0, split);
    std::string text = split == std::string::npos ? input : input.substr(split + 1);
    SensiviteTextFilter::CKeyText filter(""); // no address: nothing is downloaded
    filter.Rebuild(list);
    std::string out;
    filter.Filter(text, out);
    if (text.empty())
        return 0;
    std::string everywhere;
    filter.UsePrefilter(false);
    filter.Filter(text, everywhere);
    if (everywhere != out)
        std::abort();
    const std::vector<DWORD> in = Codes(text);
    const std::vector<DWORD> masked = Codes(out);
    if (in.size() != masked.size())
        std::abort();
    for (size_t i = 0; i < in.size(); ++i)
        if (masked[i] != in[i] && masked[i] != '*')
            std::abort();
    return 0;
}
