/*
 * Dispatches the session's "ems" and "chatcensor" XML messages to handlers, and builds the XML
 * text that players send. LiveEmsDispatch parses the content and walks the message elements,
 * wrapping each in a CLiveEmsMessage with the transport sender, transaction and group flag.
 * LiveEmsHandle picks the handler by the "type" attribute from kLiveEmsRows. Each handler reads
 * attributes and child text, then acts through ILiveEmsTarget: it calls the player's sink, changes
 * the user status, or ejects. Its LiveEmsNext result decides whether later messages in the same
 * document are handled. LiveXmlAttribute, LiveXmlCData and LiveChatDocument build outgoing chat
 * documents, and LiveApplyQaHistory replays a question history through OnQA.
 */
#include "core/live/common/session/live_ems.h"

#include <tinyxml.h>

#include <algorithm>

#include "core/base/log/log_wrapper.h"
#include "core/base/time_value.h"
#include "core/base/util/util_api.h"
#include "core/live/common/channel/live_user_info.h"
#include "core/live/common/join/live_balancer_ping.h"
#include "core/play/live_xml_guard.h"

bool CLiveEmsSettings::AcceptsControlFrom(DWORD sender) const {
    // With bControlFromAnySender off, only sender ids listed in controlSenders pass, so an empty
    // list refuses every sender.
    return bControlFromAnySender ||
           std::find(controlSenders.begin(), controlSenders.end(), sender) != controlSenders.end();
}

bool CLiveEmsSettings::TakesModuleEmsType(const std::string& type) const {
    // Only types listed in unknownModuleEmsTypes are refused; an empty list takes every type.
    return std::find(unknownModuleEmsTypes.begin(), unknownModuleEmsTypes.end(), type) ==
           unknownModuleEmsTypes.end();
}

std::string CLiveEmsMessage::Attr(const char* name) const {
    // A missing attribute reads as an empty string, so absent and empty values are not told apart.
    const char* value = m_element.Attribute(name);
    return value ? value : "";
}

namespace {

// An element's own text: its leading text nodes joined, so that a text
// written as several CDATA sections (to carry "]]>") reads whole again.
std::string LiveEmsOwnText(const TiXmlElement* element) {
    // Stops at the first child that is not text; e.g. <ems>ab<richtext>x</richtext>cd</ems> gives
    // "ab". A null element gives an empty string.
    std::string out;
    for (const TiXmlNode* node = element ? element->FirstChild() : nullptr; node && node->ToText();
         node = node->NextSibling())
        out += node->Value() ? node->Value() : "";
    return out;
}

} // namespace

std::string CLiveEmsMessage::Text() const {
    return LiveEmsOwnText(&m_element);
}

std::string CLiveEmsMessage::ChildText(const char* child) const {
    // A missing child passes null and yields an empty string.
    return LiveEmsOwnText(m_element.FirstChildElement(child));
}

std::string LiveEmsPrint(const TiXmlElement& element) {
    // Stream printing puts the whole element on one line, with no indentation or line breaks.
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    element.Accept(&printer);
    return printer.CStr() ? printer.CStr() : "";
}

std::string LiveEmsPrintIndented(const TiXmlElement& element) {
    TiXmlPrinter printer;
    // Four spaces per nesting level and "\n" between lines, for readable output.
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    element.Accept(&printer);
    return printer.CStr() ? printer.CStr() : "";
}

int64_t CLiveEmsMessage::Number(const char* name) const {
    // The attribute's leading number as ReadLeadingNumber reads it; a missing attribute is read as
    // an empty string.
    return ReadLeadingNumber(Attr(name));
}

namespace {

using LiveEmsHandler = LiveEmsNext (*)(ILiveEmsTarget&, const CLiveEmsMessage&);

void LiveEmsSink(ILiveEmsTarget& target, const std::function<void(IRtmpPlayerSink&)>& call) {
    // Lets the handlers pass their sink calls to the target as lambdas.
    target.CallLiveSink(call);
}

// Ejection, mute and log requests change the viewer's own session: their
// sender is logged and checked against the setting.
bool LiveEmsControlAllowed(ILiveEmsTarget& target, const CLiveEmsMessage& msg, const std::string& type) {
    if (target.EmsSettings().AcceptsControlFrom(msg.Sender()))
        return true;
    QV_LOG_WARN("ems type " << type << " from sender " << msg.Sender() << " not accepted");
    return false;
}

LiveEmsNext LiveEmsEject(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    // Like the other control handlers, a refused request still returns Continue, so later messages
    // in the document are handled.
    if (!LiveEmsControlAllowed(target, msg, "ejectUser"))
        return LiveEmsNext::Continue;
    QV_LOG_INFO("ejected " << msg.Attr("reason") << ", sender=" << msg.Sender());
    target.EmsEject(RET_LEAVE_EJECTED);
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsEjectDup(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    if (!LiveEmsControlAllowed(target, msg, "ejectdup"))
        return LiveEmsNext::Continue;
    QV_LOG_INFO("ejectdup relogin same userid:" << target.EmsViewerId() << ", sender=" << msg.Sender());
    target.EmsEject(RET_LEAVE_DUPLICATE);
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsMute(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    if (!LiveEmsControlAllowed(target, msg, "muteChat"))
        return LiveEmsNext::Continue;
    QV_LOG_INFO("muteChat on=" << msg.Attr("on") << ", sender=" << msg.Sender());
    // Only the exact text "1" mutes; any other value, including a missing attribute, unmutes.
    target.EmsMuted(msg.Attr("on") == "1" ? TRUE : FALSE, msg.Transaction());
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsLogGet(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    if (!LiveEmsControlAllowed(target, msg, "USER_LOG_GET"))
        return LiveEmsNext::Continue;
    QV_LOG_INFO("USER_LOG_GET sender=" << msg.Sender());
    const LONGLONG type = msg.Number("nType");
    const std::string param = msg.Attr("param");
    LiveEmsSink(target, [&](IRtmpPlayerSink& sink) { sink.OnLogNotice(type, param); });
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsChat(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    const std::string richText = msg.ChildText("richtext");
    // Both spellings of the sender id are logged, because the fields below read both.
    QV_LOG_INFO("chat call to up,bIsGroup=" << (msg.IsGroup() ? 1 : 0) << ",senderId=" << msg.Attr("senderId")
                                            << ",senderid=" << msg.Attr("senderid")
                                            << ",richText=" << richText);
    // The transport sender wins; the "senderid" attribute is used only when the transport sender
    // is 0.
    const DWORD senderUserId = msg.Sender() != 0 ? msg.Sender() : msg.UInt("senderid");
    // "senderId" (capital I) is a separate attribute from "senderid" read above.
    const LONGLONG senderId = msg.Number("senderId");
    const std::string sender = msg.Attr("sender");
    const LONGLONG time = msg.Number("utctime");
    const DWORD role = msg.UInt("senderRole");
    const std::string text = msg.Text();
    const std::string id = msg.Attr("id");
    const std::string toSubclass = msg.Attr("toSubclass");
    const std::string toGroup = msg.Attr("toGroup");
    const bool group = msg.IsGroup();
    LiveEmsSink(target, [&](IRtmpPlayerSink& sink) {
        if (group)
            sink.OnGroupChat(senderId, sender, time, role, text, richText, senderUserId, id, toSubclass,
                             toGroup);
        else
            sink.OnChat(senderId, sender, time, role, text, richText, senderUserId, id, toSubclass, toGroup);
    });
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsChatEnable(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    // Only the exact text "true" enables; "1" or "TRUE" disables.
    const BOOL enabled = msg.Attr("enable") == "true" ? TRUE : FALSE;
    LiveEmsSink(target, [&](IRtmpPlayerSink& sink) { sink.OnChatEnable(enabled); });
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsQaEnable(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    const BOOL enabled = msg.Attr("enable") == "true" ? TRUE : FALSE;
    LiveEmsSink(target, [&](IRtmpPlayerSink& sink) { sink.OnQaEnable(enabled); });
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsLogOnly(ILiveEmsTarget&, const CLiveEmsMessage& msg) {
    QV_LOG_INFO("ems type " << msg.Attr("type"));
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsPublicMsg(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    QV_LOG_INFO("ems publicMsg sender=" << msg.Attr("sender") << ", time=" << msg.Attr("time")
                                        << ", senderid=" << msg.Attr("senderid") << ", text=" << msg.Text());
    BroadCastMsg broadcast;
    broadcast.text = msg.Text();
    broadcast.sendTime = msg.Number("time");
    // The sender comes from the "senderid" attribute only with bModuleSenderFromAttr; otherwise 0
    // is reported.
    const LONGLONG sender = target.EmsSettings().bModuleSenderFromAttr ? msg.Number("senderid") : 0;
    LiveEmsSink(target, [&](IRtmpPlayerSink& sink) { sink.OnPublicMsg(sender, broadcast); });
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsWebVoice(ILiveEmsTarget&, const CLiveEmsMessage& msg) {
    QV_LOG_INFO("webvoice=" << msg.Attr("status") << ", globaluserid=" << msg.Attr("globaluserid")
                            << ", username=" << msg.Attr("username"));
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsText(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    const std::string lang = msg.Attr("lang");
    const std::string text = msg.Text();
    QV_LOG_INFO("onLiveText lang=" << lang << ", text=" << text);
    LiveNotifyLiveText(target, lang, text);
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsCensor(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    const std::string kind = msg.Attr("type");
    const std::string id = msg.Attr("id");
    QV_LOG_INFO("chatcensor " << kind << " id=" << id);
    LiveEmsSink(target, [&](IRtmpPlayerSink& sink) { sink.OnChatcensor(kind, id); });
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsFetchPage(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    QV_LOG_INFO("ems fetchPage docId=" << msg.Attr("docId") << ", pageId=" << msg.Attr("pageId"));
    target.EmsShowPage(msg.UInt("docId"), msg.UInt("pageId"));
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsFileArrived(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    const std::string action = msg.Attr("action");
    const std::string name = msg.ChildText("filename");
    const std::string url = msg.ChildText("fileurl");
    if (name.empty() || url.empty()) {
        QV_LOG_WARN("ems fileArrived filename or fileurl is null,action=" << action);
        return LiveEmsNext::Continue;
    }
    // The reported kind is 1 for "append" and 2 for "remove"; any other action is logged and not
    // reported.
    DWORD kind = 0;
    if (action == "append")
        kind = 1;
    else if (action == "remove")
        kind = 2;
    if (kind == 0) {
        QV_LOG_WARN("ems fileArrived  unknow action=" << action);
        return LiveEmsNext::Continue;
    }
    LiveEmsSink(target, [&](IRtmpPlayerSink& sink) { sink.OnFileShare(kind, name, url); });
    QV_LOG_INFO("fileArrived action=" << action << ", filename=" << name << ", fileurl=" << url);
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsRostrum(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    target.EmsRostrum(msg.Attr("globaluserid"));
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsUserAppInfo(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    // Each <user> child is wrapped so that Attr and Number work on it. Each one is stored in the
    // target's user table with the current tick, then the whole batch is reported in one call.
    std::vector<CUserInfo> users;
    for (const TiXmlElement* user = msg.Element().FirstChildElement("user"); user;
         user = user->NextSiblingElement("user")) {
        const CLiveEmsMessage fields(*user, msg.Sender(), msg.Transaction(), msg.IsGroup());
        CUserInfo info;
        info.userId = fields.Number("globaluserid");
        info.name = fields.Attr("username");
        info.role = static_cast<int32_t>(fields.Number("userRole"));
        info.appData = fields.Attr("userappinfo");
        info.storedTick = get_tick_count();
        target.EmsUserInfo().Store(info);
        users.push_back(info);
    }
    // A message without <user> children makes no sink call.
    if (!users.empty())
        LiveEmsSink(target, [&](IRtmpPlayerSink& sink) {
            sink.OnGetUserInfoById(users.data(), static_cast<DWORD>(users.size()));
        });
    return LiveEmsNext::Continue;
}

// Invitations: "webAudio" (1), "webVideo" (2), "webAudioVideo" (3).
LiveEmsNext LiveEmsInvite(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    const std::string type = msg.Attr("type");
    // Without a session nothing is acknowledged and the rest of the document is dropped.
    if (!target.EmsHasSession()) {
        QV_LOG_ERROR("m_rtmp_client is NULL emsType=" << type);
        return LiveEmsNext::EndDocument;
    }
    target.EmsAcknowledge();
    const std::string cmd = msg.Attr("cmd");
    // The table maps only the three invitation types here. "webVideo" clears audio, "webAudio"
    // clears video, and "webAudioVideo" keeps both.
    const bool audio = type != "webVideo";
    const bool video = type != "webAudio";
    const bool publishingAudio = target.EmsPublishing(false);
    const bool publishingVideo = target.EmsPublishing(true);
    QV_LOG_INFO("emsType=" << type << ", cmd=" << cmd << ", m_bIsPublishAudio=" << (publishingAudio ? 1 : 0)
                           << ", m_bIsPublishVideo=" << (publishingVideo ? 1 : 0));
    UserStatus& status = target.EmsUserStatus();
    if (cmd == "invite") {
        // Only media not already published are invited. E.g. "webAudioVideo" while audio is
        // published invites video only, which gives kind 2.
        const bool inviteAudio = audio && !publishingAudio;
        const bool inviteVideo = video && !publishingVideo;
        if (!inviteAudio && !inviteVideo)
            return LiveEmsNext::Continue;
        if (inviteAudio)
            status.audioInvited = 1;
        if (inviteVideo)
            status.videoInvited = 1;
        target.EmsSendUserStatus();
        // Bit 1 is audio and bit 2 is video, so both give 3.
        const DWORD kind = (inviteAudio ? 1u : 0u) | (inviteVideo ? 2u : 0u);
        LiveEmsSink(target, [&](IRtmpPlayerSink& sink) { sink.OnInvite(kind, TRUE); });
        return LiveEmsNext::Continue;
    }
    if (cmd == "close") {
        // A close clears both the invited and accepted flags, sends the status, stops publishing,
        // and then reports OnInvite with FALSE.
        if (audio)
            status.audioInvited = status.audioAccepted = 0;
        if (video)
            status.videoInvited = status.videoAccepted = 0;
        target.EmsSendUserStatus();
        target.EmsStopPublishing(audio, video);
        const DWORD kind = (audio ? 1u : 0u) | (video ? 2u : 0u);
        LiveEmsSink(target, [&](IRtmpPlayerSink& sink) { sink.OnInvite(kind, FALSE); });
        return LiveEmsNext::Continue;
    }
    QV_LOG_WARN("unknown " << type << ", cmd type " << cmd);
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsRollCall(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    const std::string type = msg.Attr("type");
    // The type and sender are stored, and OnRollCall is reported, whether or not a session exists.
    target.EmsStoreRollCall(type, msg.Sender());
    if (target.EmsHasSession()) {
        target.EmsAcknowledge();
        // Only "rollCall" sets the status base and sends the status; "rollCall2" is only
        // acknowledged.
        if (type == "rollCall") {
            target.EmsUserStatus().base = 1024;
            target.EmsRollCallBase();
            target.EmsSendUserStatus();
        }
    }
    QV_LOG_INFO("ems rollCall timeout=" << msg.Attr("timeout") << ", m_strRollCallType=" << type
                                        << ", m_strSenderid=" << msg.Sender());
    const DWORD timeout = msg.UInt("timeout");
    LiveEmsSink(target, [&](IRtmpPlayerSink& sink) { sink.OnRollCall(timeout); });
    return LiveEmsNext::Continue;
}

LiveEmsNext LiveEmsHongBao(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    // Every path returns EndDocument, so messages after a "hongbao.key" one in the same document
    // are never handled.
    const TiXmlElement* body = msg.Element().FirstChildElement("broadmessage");
    if (!body) {
        QV_LOG_WARN("ems hongbao.key no broadmessage tag");
        return LiveEmsNext::EndDocument;
    }
    const std::string xml = LiveEmsPrint(*body);
    if (xml.empty()) {
        QV_LOG_WARN("broadmessage body is empty");
        return LiveEmsNext::EndDocument;
    }
    LiveEmsSink(target, [&](IRtmpPlayerSink& sink) { sink.OnHongBaoTipNotify(xml); });
    QV_LOG_INFO("ems: " << msg.Attr("type") << " message:" << xml);
    return LiveEmsNext::EndDocument;
}

LiveEmsNext LiveEmsBroadMessage(ILiveEmsTarget& target, const CLiveEmsMessage& msg) {
    QV_LOG_INFO("ems type broadmessage: " << target.EmsViewerId());
    const TiXmlElement* child = msg.Element().FirstChildElement("broadmessage");
    if (!child) {
        QV_LOG_WARN("ems has not broadmessage tag");
        return LiveEmsNext::EndDocument;
    }
    const CLiveEmsMessage body(*child, msg.Sender(), msg.Transaction(), msg.IsGroup());
    const std::string kind = body.Attr("type");
    const std::string action = body.Attr("action");
    // Action "1" switches with 1 and "2" with 0. Other actions fall through to the checks below
    // and end as "not care".
    if (kind == "doubleteacher" && (action == "1" || action == "2")) {
        target.EmsSwitchClass(action == "1" ? 1 : 0);
        return LiveEmsNext::Continue;
    }
    if (kind == "medal" || kind == "favour") {
        const std::string xml = LiveEmsPrint(*child);
        if (xml.empty()) {
            QV_LOG_WARN("broadmessage body is empty");
            return LiveEmsNext::EndDocument;
        }
        LiveEmsSink(target, [&](IRtmpPlayerSink& sink) { sink.OnPraiseMedalNotify(xml); });
        QV_LOG_INFO("favour or medal on notify: " << xml);
        return LiveEmsNext::Continue;
    }
    // With bCommonBroadcastText, the text of <extendedMessage> is reported. Otherwise the next
    // branch prints the first child element as XML.
    if (kind == "common" && target.EmsSettings().bCommonBroadcastText) {
        const TiXmlElement* extended = child->FirstChildElement("extendedMessage");
        if (!extended) {
            QV_LOG_WARN("no extended message");
            return LiveEmsNext::EndDocument;
        }
        const CLiveEmsMessage text(*extended, msg.Sender(), msg.Transaction(), msg.IsGroup());
        const std::string body = text.Text();
        LiveEmsSink(target, [&](IRtmpPlayerSink& sink) { sink.OnCommonBroadMessage(body); });
        QV_LOG_INFO("common broadmessage: " << body);
        return LiveEmsNext::Continue;
    }
    if (kind == "common") {
        const TiXmlElement* first = child->FirstChildElement();
        if (!first) {
            QV_LOG_WARN("broadmessage child is empty");
            return LiveEmsNext::EndDocument;
        }
        const std::string xml = LiveEmsPrint(*first);
        if (xml.empty()) {
            QV_LOG_WARN("broadmessage body is empty");
            return LiveEmsNext::EndDocument;
        }
        LiveEmsSink(target, [&](IRtmpPlayerSink& sink) { sink.OnCommonBroadMessage(xml); });
        QV_LOG_INFO("common broadmessage: " << xml);
        return LiveEmsNext::Continue;
    }
    QV_LOG_WARN("broadmessage not care");
    return LiveEmsNext::Continue;
}

// One row of the dispatch table: a type string and the handler for it.
struct LiveEmsRow {
    const char* type;
    LiveEmsHandler handle;
};

// Tried in this order; the first row of the type runs.
const LiveEmsRow kLiveEmsRows[] = {
    {"fetchPage", LiveEmsFetchPage},
    {"ejectUser", LiveEmsEject},
    {"ejectdup", LiveEmsEjectDup},
    {"muteChat", LiveEmsMute},
    {"USER_LOG_GET", LiveEmsLogGet},
    {"chat", LiveEmsChat},
    {"chatenable", LiveEmsChatEnable},
    {"qaenable", LiveEmsQaEnable},
    {"RoleStatus", LiveEmsLogOnly},
    {"publicMsg", LiveEmsPublicMsg},
    {"webAudio", LiveEmsInvite},
    {"webVideo", LiveEmsInvite},
    {"webAudioVideo", LiveEmsInvite},
    {"webvoice", LiveEmsWebVoice},
    {"rollCall", LiveEmsRollCall},
    {"rollCall2", LiveEmsRollCall},
    {"text", LiveEmsText},
    {"fileArrived", LiveEmsFileArrived},
    {"user.rostrum", LiveEmsRostrum},
    {"hongbao.key", LiveEmsHongBao},
    {"broadmessage", LiveEmsBroadMessage},
    {"msg", LiveEmsCensor},
    {"user", LiveEmsCensor},
    {"user.app.info", LiveEmsUserAppInfo},
};

const TiXmlElement* LiveEmsNextMessage(const TiXmlElement* current) {
    // The next "ems" sibling is preferred, and a "chatcensor" is sought only when no "ems"
    // follows. E.g. <ems/><chatcensor/><ems/> visits both ems elements and never the chatcensor.
    if (const TiXmlElement* ems = current->NextSiblingElement("ems"))
        return ems;
    return current->NextSiblingElement("chatcensor");
}

} // namespace

bool LiveEmsHandle(ILiveEmsTarget& target, const CLiveEmsMessage& msg, LiveEmsNext& next) {
    // The first row with an equal type runs. An unknown type sets Continue and returns false.
    const std::string type = msg.Attr("type");
    for (const LiveEmsRow& row : kLiveEmsRows) {
        if (type == row.type) {
            next = row.handle(target, msg);
            return true;
        }
    }
    next = LiveEmsNext::Continue;
    return false;
}

void LiveEmsDispatch(ILiveEmsTarget& target, DWORD dwSender, const std::string& strContent,
                     DWORD dwTransaction, BOOL bIsGroup) {
    QV_LOG_INFO("strContent=" << strContent << ", dwSender=" << dwSender
                              << ", bIsGroup=" << (bIsGroup ? 1 : 0)
                              << ", m_pSink=" << (target.EmsHasSink() ? "set" : "none"));
    // Empty content or no sink: nothing is parsed.
    if (strContent.empty() || !target.EmsHasSink())
        return;
    TiXmlDocument doc;
    const TiXmlElement* element = nullptr;
    if (LiveParseCommandXml(doc, strContent) && !doc.Error()) {
        // A root "ems" element is preferred; "chatcensor" is tried only when there is none.
        element = doc.FirstChildElement("ems");
        if (!element)
            element = doc.FirstChildElement("chatcensor");
    }
    if (!element) {
        QV_LOG_WARN("parse xml failed no ems and chatcensor msg:" << strContent);
        return;
    }
    for (; element; element = LiveEmsNextMessage(element)) {
        // Every message in the document gets the same transport sender, transaction and group
        // flag.
        const CLiveEmsMessage msg(*element, dwSender, dwTransaction, bIsGroup != FALSE);
        LiveEmsNext next = LiveEmsNext::Continue;
        // An unknown type is only logged, and the walk goes on.
        if (!LiveEmsHandle(target, msg, next))
            QV_LOG_WARN("unknown ems type " << msg.Attr("type"));
        if (next == LiveEmsNext::EndDocument)
            break;
    }
}

std::string LiveXmlAttribute(const char* name, const std::string& value) {
    std::string escaped;
    // The value is escaped with XMLSCEncode. The result starts with a space; e.g. ("id", "7")
    // gives ` id="7"`.
    CUtilAPI::XMLSCEncode(value, escaped);
    return std::string(" ") + name + "=\"" + escaped + "\"";
}

std::string LiveXmlCData(const std::string& text) {
    std::string out = "<![CDATA[";
    size_t from = 0;
    // E.g. "a]]>b" gives "<![CDATA[a]]]]><![CDATA[>b]]>". A parser reads this as two text nodes,
    // "a]]" and ">b", which LiveEmsOwnText joins back into "a]]>b".
    for (size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", from)) {
        // "]]" closes this section, ">" opens the next.
        out.append(text, from, at + 2 - from);
        out += "]]><![CDATA[";
        from = at + 2;
    }
    out.append(text, from, std::string::npos);
    return out + "]]>";
}

std::string LiveChatDocument(bool bPublic, const std::string& id, const std::string& senderXml,
                             LONGLONG senderId, const std::string& toSubclass, const std::string& toGroup,
                             DWORD sendTime, const std::string& text, const std::string& richText) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><ems type=\"chat\" group=\"";
    // The group attribute is "1" for a public chat and "0" otherwise.
    doc += bPublic ? "1\"" : "0\"";
    doc += LiveXmlAttribute("id", id);
    // senderXml is inserted without escaping, unlike id and toSubclass, so it must already be
    // XML-escaped text.
    doc += " sender=\"" + senderXml + "\"";
    doc += " senderId=\"" + std::to_string(senderId) + "\"";
    doc += LiveXmlAttribute("toSubclass", toSubclass);
    doc += LiveXmlAttribute("toGroup", toGroup);
    doc += " sendTime=\"" + std::to_string(sendTime) + "\">";
    doc += LiveXmlCData(text);
    // Both texts go through LiveXmlCData, so any "]]>" inside them survives. LiveEmsChat reads
    // them back with Text and ChildText("richtext").
    doc += "<richtext>" + LiveXmlCData(richText) + "</richtext></ems>";
    return doc;
}

// False when the XML does not parse or has no "QaHistroy" root element. A history without <qa>
// children still returns true.
bool LiveApplyQaHistory(ILiveNotifyTarget& target, const std::string& xml) {
    TiXmlDocument doc;
    const bool parsed = LiveParseCommandXml(doc, xml) && !doc.Error();
    const TiXmlElement* history = parsed ? doc.FirstChildElement("QaHistroy") : nullptr;
    if (!history)
        return false;
    for (const TiXmlElement* qa = history->FirstChildElement("qa"); qa; qa = qa->NextSiblingElement("qa")) {
        const CLiveEmsMessage item(*qa, 0, 0, false);
        static const char* const kOthers[] = {
            "question",    "questionowner",     "answerid",          "answer",
            "answerowner", "questiontimestamp", "qaanswertimestamp", "qaownerid"};
        // A <qa> that has none of these attributes, such as one carrying only an id, is reported
        // as withdrawn.
        bool withdrawn = true;
        for (const char* name : kOthers)
            withdrawn = withdrawn && item.Attr(name).empty();
        const std::string id = item.Attr("id"), question = item.Attr("question"),
                          questionOwner = item.Attr("questionowner"), answerId = item.Attr("answerid"),
                          answer = item.Attr("answer"), answerOwner = item.Attr("answerowner");
        const DWORD questionTime = item.UInt("questiontimestamp");
        const DWORD answerTime = item.UInt("qaanswertimestamp");
        const LONGLONG ownerId = item.Number("qaownerid");
        // One OnQA call for each <qa>, in document order.
        target.CallLiveSink([&](IRtmpPlayerSink& sink) {
            sink.OnQA(id, question, questionOwner, answerId, answer, answerOwner, questionTime, answerTime,
                      ownerId, withdrawn ? TRUE : FALSE);
        });
    }
    return true;
}
