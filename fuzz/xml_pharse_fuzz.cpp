// The record XML tree builder on arbitrary bytes: no crash, no hang, one
// completion, and every child's parent is the node that holds it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/vod/player/xml_pharse.h"
#include "os/log.h"

namespace {
void check(const std::shared_ptr<XMLElement>& node) {
    for (const auto& child : node->subElements) {
        if (child->parent.lock() != node) {
            abort();
        }
        check(child);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool s_quiet = [] {
        os::setLogSink([](const std::string&) {});
        return true;
    }();
    (void)s_quiet;
    XmlPharse parse;
    int calls = 0;
    parse.pharseXml(std::string(reinterpret_cast<const char*>(data), size),
                    [&](std::shared_ptr<XMLElement> root) {
                        ++calls;
                        if (root) {
                            if (root->parent.lock()) {
                                abort();
                            }
                            check(root);
                        }
                    });
    if (calls != 1) {
        abort();
    }
    return 0;
}
