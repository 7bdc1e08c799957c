/*
 * Repairs broken UTF-8, measures the nesting depth of the repaired text and only then lets TinyXML
 * parse it. A text that is too deep or cannot be measured is logged and refused before TinyXML
 * sees it.
 */
#include "core/play/live_xml_guard.h"

#include <tinyxml.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/util/util_api.h"

bool LiveParseCommandXml(TiXmlDocument& doc, const std::string& text) {
    // Measured as repaired: the measure follows the very bytes TinyXML reads.
    std::string wholeText;
    const char* whole = CUtilAPI::WholeUTF8(text, wholeText);
    if (!XmlDepthWithin(whole, kLiveXmlMaxDepth)) {
        QV_LOG_ERROR("xml nested deeper than " << kLiveXmlMaxDepth
                                               << " levels or unreadable, dropped, length=" << text.size());
        return false;
    }
    doc.Parse(whole, nullptr, TIXML_ENCODING_UTF8);
    return true;
}
