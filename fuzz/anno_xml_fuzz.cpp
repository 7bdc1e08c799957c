// The annotation XML parser on arbitrary bytes: whatever it makes is merged
// into a page, drawn at a fixed scale and hit-tested, none of which may crash.
#include <cstdint>
#include <string>

#include "kit/docview/qv_anno_xml_parse_operation.h"
#include "kit/docview/qv_pv_anno_parse.h"
#include "os/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        os::setLogSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    for (int64_t sdkType : {1, 2}) {
        QVAnnoXMLParseOperation op(std::vector<uint8_t>(data, data + size), sdkType);
        op.errorHandler = [](const QVXMLParseError&) {};
        op.main();
        if (!op.resultAnnoArray)
            std::abort(); // a finished, uncancelled run always has a result
        auto page = std::make_shared<QVDocPage>();
        QVPVAnnoParse::merge(*op.resultAnnoArray, page,
                             [](const std::shared_ptr<QVAnnoBase>& anno, const std::shared_ptr<QVDocPage>&) {
                                 QVAnnoData context;
                                 context.scaleX = 0.5f;
                                 context.scaleY = 0.5f;
                                 anno->annoLayerWithAnnoData(context);
                                 anno->annoContainsPoint({10, 10});
                             });
    }
    return 0;
}
