/*
 * Applies one metadata message. First the optional vod switch on the live-on-demand flag is
 * handled, reporting only a real change. Then the top-level elements of each parsed XML item go to
 * the callback. A parse failure skips only that item.
 */
#include "core/live/common/channel/live_meta_elements.h"

#include <tinyxml.h>

#include "core/base/log/log_wrapper.h"
#include "core/play/live_xml_guard.h"

void LiveForEachMetaElement(const CLiveMetaData& meta, bool& liveDemand,
                            const std::function<void(bool)>& onDemand,
                            const std::function<void(const std::string&, const TiXmlElement&, DWORD)>& each) {
    if (meta.hasVod) {
        bool demand = liveDemand;
        // Only "false" while the flag is set, or "true" while it is clear, changes it. Any other
        // text, or a value equal to the current state, leaves demand unchanged, so onDemand is not
        // called.
        if (meta.vod == "false" && liveDemand)
            demand = false;
        else if (meta.vod == "true" && !liveDemand)
            demand = true;
        if (demand != liveDemand) {
            liveDemand = demand;
            onDemand(demand);
        }
    }
    for (const CLiveMetaItem& item : meta.data) {
        if (item.content.empty())
            continue;
        TiXmlDocument doc;
        const TiXmlElement* element =
            LiveParseCommandXml(doc, item.content) ? doc.FirstChildElement() : nullptr;
        if (!element) {
            QV_LOG_ERROR("XML get FirstChildElement fail,data=" << item.content);
            continue;
        }
        // The elements are visited in document order, and each one gets its item's whole text
        // along with it.
        for (; element; element = element->NextSiblingElement())
            each(item.content, *element, meta.timestamp);
    }
}
