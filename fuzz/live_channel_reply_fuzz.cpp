// Server messages of the live players' command channels: any text is framed
// as each of the two JSON replies, and what the framing lets through is read
// as a join reply and as metadata; metadata contents are parsed as XML the
// way the players do before dispatching them.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/live/common/channel/live_channel_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string msg(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"joinresult", "metadata"}) {
        std::string json;
        if (LiveSplitReply(msg, name, json) != LiveReplyFrame::Ok)
            json = msg;
        CLiveJoinReply reply;
        (void)LiveParseJoinReply(json, reply);
        CLiveMetaData meta;
        if (LiveParseMetaData(json, meta)) {
            for (const CLiveMetaItem& item : meta.data) {
                TiXmlDocument doc;
                doc.Parse(item.content.c_str(), nullptr, TIXML_ENCODING_UTF8);
                for (const TiXmlElement* e = doc.FirstChildElement(); e; e = e->NextSiblingElement())
                    (void)e->Value();
            }
        }
    }
    return 0;
}
