/*
 * Forwards live-session notifications to a player's ILiveNotifyTarget and reads the XML these
 * notifications carry. The document action goes to OnAnimation with its timestamp; live text,
 * lottery, layout and online count each run one sink method through CallLiveSink. The two parsers
 * each keep a TiXmlDocument for the length of the call, find the first top-level element of a
 * given name, and copy what they need into strings, so nothing points into the document once it is
 * destroyed.
 */
#include "core/live/common/session/live_notify.h"
#include "core/play/live_xml_guard.h"

#include <tinyxml.h>

namespace {

// The returned element belongs to doc, so the caller must keep doc alive while using it. Gives
// null when LiveParseCommandXml fails, when the document reports an error, or when no top-level
// element has this name.
const TiXmlElement* LiveNotifyFirstTop(TiXmlDocument& doc, const std::string& xml, const char* name) {
    if (!LiveParseCommandXml(doc, xml) || doc.Error())
        return nullptr;
    return doc.FirstChildElement(name);
}

// A null element and a missing attribute both give an empty string, so a missing "command" child
// can be passed straight in.
std::string LiveNotifyAttribute(const TiXmlElement* element, const char* name) {
    const char* value = element ? element->Attribute(name) : nullptr;
    return value ? value : "";
}

} // namespace

void LiveNotifyDocumentAction(ILiveNotifyTarget& target, const std::string& frameIdx, DWORD timestamp) {
    target.OnAnimation(frameIdx, timestamp);
}

void LiveNotifyLiveText(ILiveNotifyTarget& target, const std::string& lang, const std::string& text) {
    target.CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnLiveText(lang, text); });
}

void LiveNotifyLottery(ILiveNotifyTarget& target, DWORD command, const std::string& text) {
    target.CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnLottery(command, text); });
}

void LiveNotifyLayout(ILiveNotifyTarget& target, DWORD module) {
    target.CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnModuleFocus(module); });
}

void LiveNotifyOnlineCount(ILiveNotifyTarget& target, DWORD count) {
    target.CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnRosterTotal(count); });
}

bool LiveParseXmlNotify(const std::string& xml, std::string& name, std::string& frameIdx) {
    TiXmlDocument doc;
    const TiXmlElement* module = LiveNotifyFirstTop(doc, xml, "module");
    if (!module)
        return false;
    name = LiveNotifyAttribute(module, "name");
    frameIdx = LiveNotifyAttribute(module->FirstChildElement("command"), "frameIdx");
    return true;
}

bool LiveParseLiveTextEms(const std::string& xml, std::string& lang, std::string& text) {
    TiXmlDocument doc;
    const TiXmlElement* ems = LiveNotifyFirstTop(doc, xml, "ems");
    if (!ems)
        return false;
    lang = LiveNotifyAttribute(ems, "lang");
    // GetText gives null when the element holds no text of its own, which leaves text empty.
    const char* own = ems->GetText();
    text = own ? own : "";
    return true;
}
