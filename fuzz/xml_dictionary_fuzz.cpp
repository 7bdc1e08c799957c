// The XML-to-dictionary reader on arbitrary bytes: no crash, no hang, and a
// document it reads always gives an object with one root key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/common/text/qv_xml_dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto dictionary = qvXmlDictionary(std::string(reinterpret_cast<const char*>(data), size));
    if (dictionary && (!dictionary->is_object() || dictionary->size() != 1)) {
        abort();
    }
    return 0;
}
