#include "core/play/live_xml_guard.h"

#include <tinyxml.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/util/util_api.h"

bool LiveParseCommandXml(TiXmlDocument& doc, const std::string& text) {
    if (!XmlDepthWithin(text, kLiveXmlMaxDepth)) {
        QV_LOG_ERROR("xml nested deeper than " << kLiveXmlMaxDepth
                                               << " levels or unreadable, dropped, length=" << text.size());
        return false;
    }
    std::string wholeText;
    doc.Parse(CUtilAPI::WholeUTF8(text, wholeText), nullptr, TIXML_ENCODING_UTF8);
    return true;
}
