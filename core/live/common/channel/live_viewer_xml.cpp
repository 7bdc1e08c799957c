/*
 * Builds the XML texts of the viewer's commands by joining strings. Each text starts with the XML
 * declaration and sits in a module element. Attribute values pass through LiveXmlAttribute and
 * question text through LiveXmlCData.
 */
#include "core/live/common/channel/live_viewer_xml.h"

#include <cstdint>

#include "core/live/common/session/live_ems.h"

namespace {

// The start of the "qa" module, whose user id is the viewer's, unsigned.
std::string QaModule(LONGLONG userId) {
    // The id is written as unsigned, so -1 becomes 18446744073709551615.
    return std::string(kLiveXmlHead) + "<module name=\"qa\" userid=\"" +
           std::to_string(static_cast<uint64_t>(userId)) + "\">";
}

} // namespace

std::string LiveUserStatusXml(const char* element, DWORD status) {
    // The element name and status go in as given: ("focus", 2) gives <focus userstatus='2' />
    // inside the ems module.
    return std::string(kLiveXmlHead) + "<module name='ems'><" + element + " userstatus='" +
           std::to_string(status) + "' /></module>";
}

std::string LiveQuestionXml(LONGLONG userId, const std::string& id, const std::string& name,
                            const std::string& text) {
    return QaModule(userId) + "<qamsg" + LiveXmlAttribute("id", id) + LiveXmlAttribute("name", name) + ">" +
           LiveXmlCData(text) + "</qamsg></module>";
}

std::string LiveSameQuestionXml(LONGLONG userId, const std::string& id, const std::string& name) {
    return QaModule(userId) + "<qaasksame" + LiveXmlAttribute("id", id) + LiveXmlAttribute("name", name) +
           "/></module>";
}

std::string LiveRenameXml(const std::string& name) {
    return std::string(kLiveXmlHead) + "<module name='rosterinfo'><roster" + LiveXmlAttribute("name", name) +
           "></roster></module>";
}

std::string LiveUserLookupXml(const std::string& request) {
    // The request is inserted as it is, because it is already the XML of LiveUserLookupRequest.
    return std::string(kLiveXmlHead) + "<module name=\"ems\">" + request + "</module>";
}
