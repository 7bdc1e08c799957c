// The session's control vocabulary: the small XML documents ("ems" and
// "chatcensor" elements) that steer a live session, read once for every live
// player. One table keyed by the message type names each handler; a player
// supplies what differs between players through ILiveEmsTarget (how the
// session is left after an ejection, how a mute is answered, how a page is
// shown, its rostrum state and its user-information cache). All on the
// player's thread (the core's main task thread).
#pragma once

#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/live/common/session/live_notify.h"
#include "core/play/live_types.h"

class TiXmlElement;
class CLiveUserInfoCache;

// Which senders may eject, mute or ask for the viewer's logs. The service is
// expected to send these itself (sender 0), but it may relay an organiser's
// command under the organiser's id, so by default every sender is accepted
// and logged; a deployment that knows its service can name the senders.
struct CLiveEmsSettings {
    bool bControlFromAnySender = true;
    std::vector<DWORD> controlSenders{0};
    bool AcceptsControlFrom(DWORD sender) const;

    // ---- where players read the module form differently; the defaults
    // are the RTMP player's ----
    // Votes, annotation commands and page slides are handed on in TinyXML's
    // default layout (four spaces, line breaks), not compactly.
    bool bIndentedModulePrint = false;
    // A module-form chat without a "richtext" child passes its text as the
    // rich text too.
    bool bChatRichTextFallback = false;
    // The sender of a module-form ems message is the number of its
    // "senderid" attribute (0 otherwise): the roll call keeps it for its
    // answer, "publicMsg" reports it.
    bool bModuleSenderFromAttr = false;
    // Module-form ems types this player does not take: logged as unknown.
    std::vector<std::string> unknownModuleEmsTypes;
    bool TakesModuleEmsType(const std::string& type) const;
    // A "dataindex" root is read (false: logged as an unknown element).
    bool bDataIndexRoot = true;
    // A module "ems" without an "ems" child is read by its first
    // "chatcensor" child.
    bool bModuleEmsCensorChild = false;
    // A module-form chat passes its "toSubClass" and "toGroup" (else empty).
    bool bModuleChatTargets = false;
    // A "qa" module or "qahistroy" entry without an id is dropped.
    bool bQaRequiresId = false;
    // A "qahistroy" entry whose attributes besides "id" are all empty is a
    // withdrawn question (else no entry is).
    bool bQaHistoryRemovedWhenEmpty = false;
    // A "common" broadmessage passes the text of its "extendedMessage"
    // child, empty included (else its first child printed).
    bool bCommonBroadcastText = false;

    // ---- the WebSocket player's reading; the defaults keep the others' ----
    // A root "ems" element is an ems message on its own "type".
    bool bRootEmsElement = false;
    // A module "ems" is read (false: logged as an unknown module).
    bool bModuleEms = true;
    // "unknow element", "unknow moduleName" and "unknow emsType" lines with
    // ':' before the name instead of '='.
    bool bColonLogTexts = false;
    // Every "usernum" count is reported, repeated ones included.
    bool bUserNumEveryTime = false;
    // "videoparam" is read from its "video" child: the type "video", "as" or
    // "no" turns the video and screen sharing on or off, "vod" the live
    // on-demand state (else the "videoparam" child's "isas" and size).
    bool bVideoParamVideoChild = false;
    // A "document" names its page by "content" unchanged, with the page's
    // type, "speedup" and "step"; a document of type "close" is ignored
    // (else the page is the "hls" name).
    bool bDocumentContentPage = false;
    // "onRosterInfolist" takes a "RosterInfoDisable" list (false: an error).
    bool bRosterDisableList = true;
    char UnknownSeparator() const { return bColonLogTexts ? ':' : '='; }
};

struct CLiveModuleState {
    std::string strScreenShared; // the last "isas" text
    bool bTotalSent = false;
    DWORD dwLastTotal = 0;
    // The "video" form of "videoparam": no video is shown (set at the start
    // and at each new connection), and the session is live on demand.
    bool bVideoEnded = true;
    bool bLiveDemand = false;
};

struct CPageInfo;

class ILiveEmsTarget : public ILiveNotifyTarget {
public:
    // Whether a sink is set now; without one a document is not read.
    virtual bool EmsHasSink() = 0;
    // The viewer was ejected (2) or logged in elsewhere (14): tell the
    // application and leave the session.
    virtual void EmsEject(RET_CODE code) = 0;
    // The viewer's chat was muted or unmuted by the command with that id.
    virtual void EmsMuted(BOOL bMute, DWORD dwInvokeId) = 0;
    // Fetch and show a document page.
    virtual void EmsShowPage(DWORD docId, DWORD pageId) = 0;
    // Somebody ("0": nobody) is on the rostrum now.
    virtual void EmsRostrum(const std::string& globalUserId) = 0;
    virtual CLiveUserInfoCache& EmsUserInfo() = 0;
    virtual LONGLONG EmsViewerId() const = 0;
    virtual const CLiveEmsSettings& EmsSettings() const = 0;

    // Invitations and roll calls are answered on the player's session; the
    // invitation types need one.
    virtual bool EmsHasSession() = 0;
    // The acknowledgement of an invitation or roll call: "_result" with
    // null and undefined.
    virtual void EmsAcknowledge() = 0;
    virtual UserStatus& EmsUserStatus() = 0;
    virtual void EmsSendUserStatus() = 0;
    // The viewer publishes its microphone (false) or camera (true).
    virtual bool EmsPublishing(bool video) const = 0;
    // The speaking right is withdrawn: stop publishing audio and/or video.
    virtual void EmsStopPublishing(bool audio, bool video) = 0;
    // Kept for the viewer's answer to the roll call.
    virtual void EmsStoreRollCall(const std::string& type, DWORD sender) = 0;
    // A "rollCall" has just set the status base word (0x400), before the
    // status is sent: a player that answers a roll call itself does so here.
    virtual void EmsRollCallBase() {}
    // Switch to the main (1) or sub (0) class of a double-teacher session.
    virtual void EmsSwitchClass(DWORD status) = 0;

    // ---- what only the module form of the command channels carries ----
    // A document page by address, with its animation description.
    virtual void ModuleShowPage(const std::string& url, DWORD width, DWORD height,
                                const std::string& slideXml, DWORD timestamp) = 0;
    // Pages are named "<doc>_<page>.swf" (true) or ".png"; the page on display.
    virtual bool ModuleSwfPages() const = 0;
    virtual std::string ModuleCurrentPageName() const = 0;
    virtual void ModuleAnnotation(DWORD timestamp, const std::string& xml) = 0;
    // The session's public chat and question ids.
    virtual void ModulePublicIds(const DWORD* chatId, const DWORD* askId) = 0;
    // The organiser ended the session.
    virtual void ModuleClose(const std::string& reason) = 0;
    // Kept between documents: the last screen-sharing flag and online count.
    virtual CLiveModuleState& ModuleState() = 0;
    // An element of a command document that came another way (the
    // annotation file), with the document's text: by default the module
    // dispatch (LiveModuleHandle).
    virtual void ModuleHandleElement(const std::string& text, const TiXmlElement& element, DWORD timestamp);
    // "videoparam" announced the stream's size (each text empty when not
    // given). Nothing by default.
    virtual void ModuleVideoSize(const std::string& width, const std::string& height) {
        (void)width;
        (void)height;
    }
    // The "content" form of a document page (bDocumentContentPage): name,
    // document type, size, slide, speed-up, step and time stamp filled. By
    // default shown as ModuleShowPage shows a page.
    virtual void ModuleShowPageInfo(const CPageInfo& page);
    // "videoparam" switched live on demand on or off. Nothing by default.
    virtual void ModuleLiveDemand(bool onDemand) { (void)onDemand; }
    // The page pipeline showed this page (after OnPage). Nothing by default.
    virtual void ModulePageShown(const std::string& name) { (void)name; }
    // "pause" (true) or "resume" (false), after OnPublish. Nothing by default.
    virtual void ModulePaused(bool paused) { (void)paused; }
    // An annotation command for a page ("<doc>_<page>" and the page suffix)
    // that is not on display: true when the player keeps it for that page,
    // false (the default) to skip it.
    virtual bool ModuleHoldAnnotation(const std::string& page, DWORD timestamp, const TiXmlElement& command) {
        (void)page;
        (void)timestamp;
        (void)command;
        return false;
    }

protected:
    ~ILiveEmsTarget() = default;
};

// One message element with the values of the call that brought it.
class CLiveEmsMessage {
public:
    CLiveEmsMessage(const TiXmlElement& element, DWORD sender, DWORD transaction, bool group)
        : m_element(element), m_sender(sender), m_transaction(transaction), m_group(group) {}
    // Missing attributes, children and texts read as "".
    std::string Attr(const char* name) const;
    std::string Text() const;
    std::string ChildText(const char* child) const;
    // Numbers read from the start of the attribute's text; none give 0.
    int64_t Number(const char* name) const;
    DWORD UInt(const char* name) const { return static_cast<DWORD>(Number(name)); }
    const TiXmlElement& Element() const { return m_element; }
    DWORD Sender() const { return m_sender; }
    DWORD Transaction() const { return m_transaction; }
    bool IsGroup() const { return m_group; }

private:
    const TiXmlElement& m_element;
    DWORD m_sender;
    DWORD m_transaction;
    bool m_group;
};

enum class LiveEmsNext { Continue, EndDocument };

// Reads one EMS document and runs the handler of each message in turn: every
// "ems" element in document order, then the "chatcensor" elements after the
// last of them.
void LiveEmsDispatch(ILiveEmsTarget& target, DWORD dwSender, const std::string& strContent,
                     DWORD dwTransaction, BOOL bIsGroup);
// A command document of the module form: every top-level "module",
// "chatcensor" and "dataindex" element with the command's timestamp
// (all ones: none).
// Documents nested deeper than kLiveXmlMaxDepth (live_xml_guard.h) are
// dropped unread.
void LiveModuleDispatch(ILiveEmsTarget& target, const std::string& xml, DWORD timestamp);
// One top-level element; `text` is the whole document for log lines (the
// element printed when null). "dataindex" nesting past kLiveXmlMaxDepth is
// not followed.
void LiveModuleHandle(ILiveEmsTarget& target, const TiXmlElement& element, DWORD timestamp,
                      const std::string* text = nullptr);

// An element as XML text without indentation or line breaks.
std::string LiveEmsPrint(const TiXmlElement& element);
// The same in TinyXML's default layout: four spaces per level, "\n" after
// each line.
std::string LiveEmsPrintIndented(const TiXmlElement& element);
// Runs the handler of one message; false when its type has none.
bool LiveEmsHandle(ILiveEmsTarget& target, const CLiveEmsMessage& msg, LiveEmsNext& next);

// A question history ("QaHistroy"): each "qa" item goes to the sink as OnQA,
// flagged when only its id is left (a withdrawn question). False when the
// text holds no history.
bool LiveApplyQaHistory(ILiveNotifyTarget& target, const std::string& xml);

// ---- documents the viewer sends ----
// ` name="value"` with the value escaped for an attribute.
std::string LiveXmlAttribute(const char* name, const std::string& value);
// A CDATA section holding `text` unchanged: each "]]>" inside it is split
// across two sections, so no text can end the section early.
std::string LiveXmlCData(const std::string& text);
// A chat message as the receivers read it ("chat" EMS): public ("group" 1)
// or private; `senderXml` is the viewer's name already escaped.
std::string LiveChatDocument(bool bPublic, const std::string& id, const std::string& senderXml,
                             LONGLONG senderId, const std::string& toSubclass, const std::string& toGroup,
                             DWORD sendTime, const std::string& text, const std::string& richText);
