// The metadata message of the CDN and HLS players' command channels, read
// alike: the "vod" switch of the live-on-demand flag and the XML items whose
// top-level elements go, in order, to the player's command dispatch. On the
// player's thread (the core's main task thread).
#pragma once

#include <functional>
#include <string>

#include "core/base/base_types.h"
#include "core/live/common/channel/live_channel_reply.h"

class TiXmlElement;

// "vod" "false" while the flag is on clears it, "true" while it is off sets
// it; a change is stored in liveDemand and passed to onDemand. Then every
// top-level element of every non-empty XML item goes to each with the item's
// text and the message's time stamp; an item without an element is logged
// ("XML get FirstChildElement fail,data=") and skipped, one nested too deeply
// is dropped (LiveParseCommandXml).
void LiveForEachMetaElement(const CLiveMetaData& meta, bool& liveDemand,
                            const std::function<void(bool)>& onDemand,
                            const std::function<void(const std::string&, const TiXmlElement&, DWORD)>& each);
