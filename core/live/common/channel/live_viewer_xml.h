// The XML texts of the viewer's own commands that the live players with a
// command channel (the CDN, HLS and WebSocket players) send alike, and the
// form of a player's send function the shared command steps call. Viewer
// texts sit in CDATA sections and every attribute value is escaped, so no
// text can add an element. Pure functions, any thread.
#pragma once

#include <functional>
#include <string>

#include "core/base/base_types.h"
#include "core/play/live_types.h"

// The declaration every command text starts with.
inline constexpr char kLiveXmlHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// A player's send of one XML text as a "send" command on its own channel,
// with its own log line: the transport's result (10001 without a channel).
using LiveSendXml = std::function<int(const std::string& xml)>;

// <module name='ems'><`element` userstatus='N' /></module>: the status word
// as the focus status ("focus") or as the answer to a roll call ("rollcall").
std::string LiveUserStatusXml(const char* element, DWORD status);
// A question: <module name="qa" userid=".."><qamsg id=".." name="..">text</qamsg></module>.
std::string LiveQuestionXml(LONGLONG userId, const std::string& id, const std::string& name,
                            const std::string& text);
// "The same question": <module name="qa" userid=".."><qaasksame id=".." name=".."/></module>.
std::string LiveSameQuestionXml(LONGLONG userId, const std::string& id, const std::string& name);
// A new name: <module name='rosterinfo'><roster name=".."></roster></module>.
std::string LiveRenameXml(const std::string& name);
// The server's look-up of users ("user.app.info" requests) in an "ems" module.
std::string LiveUserLookupXml(const std::string& request);
