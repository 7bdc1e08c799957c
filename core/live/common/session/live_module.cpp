// The module form of the session's control vocabulary, as the CDN, HLS and
// WebSocket players receive it over their command channels. The EMS types
// inside a module run on the same handlers as the RTMP form; only the types
// the module form alone carries are read here.
#include <strings.h>
#include <tinyxml.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/util/util_api.h"
#include "core/live/common/channel/live_user_info.h"
#include "core/live/common/join/live_balancer_ping.h"
#include "core/live/common/pages/live_page_info.h"
#include "core/live/common/session/live_ems.h"
#include "core/play/live_xml_guard.h"

namespace {

// Looks up one attribute and returns an empty string when the element is null or the attribute is
// absent. Callers can therefore pass optional children, such as the Q&A answer, without checking
// them first. An absent attribute and an empty one read the same.
std::string LiveModuleAttr(const TiXmlElement* element, const char* name) {
    const char* value = element ? element->Attribute(name) : nullptr;
    return value ? value : "";
}

// Numeric attributes go through ReadLeadingNumber and are then narrowed with static_cast to DWORD,
// so a result wider than 32 bits keeps only its low 32 bits.
DWORD LiveModuleUInt(const TiXmlElement* element, const char* name) {
    return static_cast<DWORD>(ReadLeadingNumber(LiveModuleAttr(element, name)));
}

// Same null tolerance as LiveModuleAttr, for an element's text instead of an attribute.
std::string LiveModuleText(const TiXmlElement* element) {
    const char* text = element ? element->GetText() : nullptr;
    return text ? text : "";
}

// Every sink notification in this file goes through target.CallLiveSink. Handlers never hold a
// sink themselves, and whether the call runs is up to the target.
void LiveModuleSink(ILiveEmsTarget& target, const std::function<void(IRtmpPlayerSink&)>& call) {
    target.CallLiveSink(call);
}

// Votes, annotation commands and slides, in the layout the player hands on.
std::string LiveModulePrint(ILiveEmsTarget& target, const TiXmlElement& element) {
    // Whether the printed XML is indented is set per session by bIndentedModulePrint.
    return target.EmsSettings().bIndentedModulePrint ? LiveEmsPrintIndented(element) : LiveEmsPrint(element);
}

// ---- EMS types only the module form carries ----

bool LiveModuleEms(ILiveEmsTarget& target, const TiXmlElement& ems, const std::string& module) {
    // Returns true when the message is finished here, including the logged rejections. It returns
    // false only for a type that TakesModuleEmsType accepts but no branch below matches. Only that
    // case goes on to LiveEmsHandle in LiveModuleEmsElement; a type the settings refuse is logged
    // and dropped.
    const std::string type = LiveModuleAttr(&ems, "type");
    if (!target.EmsSettings().TakesModuleEmsType(type)) {
        QV_LOG_ERROR("unknow emsType" << target.EmsSettings().UnknownSeparator() << type
                                      << ", metaData=" << module);
        return true;
    }
    if (type == "onResInfoNotify") {
        const TiXmlElement* info = ems.FirstChildElement("ResourceInfo");
        if (!info) {
            QV_LOG_ERROR("ems onResInfoNotify get ResourceInfo fail,data=" << module);
            return true;
        }
        // Only PUBLIC_ASK_ID and PUBLIC_CHAT_ID reach the target. Each call passes the one id it
        // carries and null in place of the other. Any other resource name is only logged.
        for (const TiXmlElement* res = info->FirstChildElement("Resource"); res;
             res = res->NextSiblingElement("Resource")) {
            const std::string name = LiveModuleAttr(res, "name");
            const DWORD value = LiveModuleUInt(res, "value");
            if (name == "PUBLIC_ASK_ID")
                target.ModulePublicIds(nullptr, &value);
            else if (name == "PUBLIC_CHAT_ID")
                target.ModulePublicIds(&value, nullptr);
            else
                QV_LOG_INFO("ems onResInfoNotify name=" << name << " value=" << LiveModuleAttr(res, "value"));
        }
        return true;
    }
    if (type == "pause" || type == "resume") {
        // "resume" gives on = TRUE, so the sink gets OnPublish(TRUE) and then ModulePaused(false).
        // "pause" gives OnPublish(FALSE) and then ModulePaused(true).
        const BOOL on = type == "resume" ? TRUE : FALSE;
        QV_LOG_INFO("ems " << type);
        LiveModuleSink(target, [&](IRtmpPlayerSink& sink) { sink.OnPublish(on); });
        target.ModulePaused(!on);
        return true;
    }
    // The list is searched in this order: RosterInfoHistroy, then RosterInfoNotify, then
    // RosterInfoDisable. The last is tried only when bRosterDisableList is set.
    if (type == "onRosterInfolist") {
        const TiXmlElement* list = ems.FirstChildElement("RosterInfoHistroy");
        if (!list)
            list = ems.FirstChildElement("RosterInfoNotify");
        const bool disable = target.EmsSettings().bRosterDisableList;
        if (!list && disable)
            list = ems.FirstChildElement("RosterInfoDisable");
        // The two failure checks log different messages, depending on whether the
        // RosterInfoDisable name was also searched.
        if (!list && !disable) {
            QV_LOG_ERROR(
                "ems onRosterInfolist get RosterInfoHistroy or RosterInfoNotify fail,data=" << module);
            return true;
        }
        if (!list) {
            QV_LOG_ERROR(
                "ems onRosterInfolist get RosterInfoHistroy or RosterInfoNotify or RosterInfoDisable "
                "fail,data="
                << module);
            return true;
        }
        // The last argument is true only when the list found is the history form.
        LiveApplyRosterList(target, target.EmsUserInfo(), *list,
                            std::string(list->Value()) == "RosterInfoHistroy");
        return true;
    }
    if (type == "close") {
        QV_LOG_INFO("ems close reason=" << LiveModuleAttr(&ems, "reason"));
        target.ModuleClose(LiveModuleAttr(&ems, "reason"));
        return true;
    }
    if (type == "chat") {
        const std::string senderIdText = LiveModuleAttr(&ems, "senderId").empty()
                                             ? LiveModuleAttr(&ems, "senderid")
                                             : LiveModuleAttr(&ems, "senderId");
        const LONGLONG senderId = ReadLeadingNumber(senderIdText);
        const std::string sender = LiveModuleAttr(&ems, "sender");
        const LONGLONG time = ReadLeadingNumber(LiveModuleAttr(&ems, "utctime"));
        const DWORD role = LiveModuleUInt(&ems, "senderRole");
        // This message object is built only to pull the plain and rich text, so its other
        // arguments are zero.
        const CLiveEmsMessage msg(ems, 0, 0, false);
        const std::string text = msg.Text();
        const bool hasRich = ems.FirstChildElement("richtext") != nullptr;
        // With no richtext child and bChatRichTextFallback set, the plain text is sent as the rich
        // text too. Otherwise the richtext child's text is used.
        const std::string rich =
            !hasRich && target.EmsSettings().bChatRichTextFallback ? text : msg.ChildText("richtext");
        const DWORD senderUserId = LiveModuleUInt(&ems, "senderid");
        const std::string id = LiveModuleAttr(&ems, "id");
        // Only the exact value "1" routes the message to OnGroupChat.
        const bool group = LiveModuleAttr(&ems, "group") == "1";
        // toSubClass and toGroup are read only when bModuleChatTargets is set; otherwise the sink
        // gets empty strings.
        const bool targets = target.EmsSettings().bModuleChatTargets;
        const std::string toSubClass = targets ? LiveModuleAttr(&ems, "toSubClass") : std::string();
        const std::string toGroup = targets ? LiveModuleAttr(&ems, "toGroup") : std::string();
        QV_LOG_INFO("ems chat sender=" << sender << ", senderId=" << LiveModuleAttr(&ems, "senderId")
                                       << ", senderid=" << LiveModuleAttr(&ems, "senderid")
                                       << ", groupid=" << LiveModuleAttr(&ems, "groupid")
                                       << ", group=" << LiveModuleAttr(&ems, "group") << ", text=" << text
                                       << ", richtext=" << rich << ", id=" << id);
        LiveModuleSink(target, [&](IRtmpPlayerSink& sink) {
            if (group)
                sink.OnGroupChat(senderId, sender, time, role, text, rich, senderUserId, id, toSubClass,
                                 toGroup);
            else
                sink.OnChat(senderId, sender, time, role, text, rich, senderUserId, id, toSubClass, toGroup);
        });
        return true;
    }
    // Hands the message back to the caller for the shared EMS handlers.
    return false;
}

// ---- modules ----

using LiveModuleHandler = void (*)(ILiveEmsTarget&, const TiXmlElement&, DWORD, const std::string&);

// The "video" form: one call per change of the video, sharing and
// on-demand states, in that order.
void LiveModuleVideoChild(ILiveEmsTarget& target, const TiXmlElement& module, const std::string& data) {
    // Only the first "video" child is read.
    const TiXmlElement* video = module.FirstChildElement("video");
    if (!video) {
        QV_LOG_ERROR("module videoparam get video fail,data=" << data);
        return;
    }
    const std::string type = LiveModuleAttr(video, "type"), vod = LiveModuleAttr(video, "vod");
    QV_LOG_INFO("module videoparam video type=" << type << ", width=" << LiveModuleAttr(video, "width")
                                                << ", height=" << LiveModuleAttr(video, "height")
                                                << ", vod=" << vod);
    CLiveModuleState& state = target.ModuleState();
    // Begin and end fire only on a change of state. Repeated "video" messages, or repeated "no"
    // messages, produce no further calls. "as" also counts as video running.
    if ((type == "video" || type == "as") && state.bVideoEnded) {
        state.bVideoEnded = false;
        LiveModuleSink(target, [](IRtmpPlayerSink& sink) { sink.OnVideoBegin(); });
    } else if (type == "no" && !state.bVideoEnded) {
        state.bVideoEnded = true;
        LiveModuleSink(target, [](IRtmpPlayerSink& sink) { sink.OnVideoEnd(); });
    }
    std::string& sharing = state.strScreenShared;
    // Sharing switches only between "video" and "as". For example, if strScreenShared holds
    // "video" and type is "as", it becomes "as" and OnScreenStatus(TRUE) is sent. A stored value
    // that is neither string is never replaced here.
    if ((type == "video" && sharing == "as") || (type == "as" && sharing == "video")) {
        sharing = type;
        const BOOL on = type == "as" ? TRUE : FALSE;
        LiveModuleSink(target, [on](IRtmpPlayerSink& sink) { sink.OnScreenStatus(on); });
    }
    // Only the exact strings "true" and "false" can change the on-demand flag, and only when they
    // differ from the stored value. Any other vod value leaves it unchanged.
    if ((vod == "false" && state.bLiveDemand) || (vod == "true" && !state.bLiveDemand)) {
        state.bLiveDemand = vod == "true";
        target.ModuleLiveDemand(state.bLiveDemand);
    }
}

void LiveModuleVideoParam(ILiveEmsTarget& target, const TiXmlElement& module, DWORD,
                          const std::string& data) {
    // bVideoParamVideoChild picks between two layouts of the module: a "video" child or a
    // "videoparam" child.
    if (target.EmsSettings().bVideoParamVideoChild) {
        LiveModuleVideoChild(target, module, data);
        return;
    }
    const TiXmlElement* param = module.FirstChildElement("videoparam");
    if (!param) {
        QV_LOG_ERROR("module videoparam get video fail,data=" << data);
        return;
    }
    const std::string isas = LiveModuleAttr(param, "isas");
    const std::string width = LiveModuleAttr(param, "width"), height = LiveModuleAttr(param, "height");
    QV_LOG_INFO("module videoparam video issas=" << isas << ", width=" << width << ", height=" << height);
    // The size is passed on every message, as the raw attribute strings.
    target.ModuleVideoSize(width, height);
    // In this form strScreenShared holds the isas text ("true" or "false"), in the same field the
    // video-child form uses for "video" or "as". The new value is stored every time. A
    // notification goes out only on a change between "false" and "true": for example, a stored
    // "false" followed by isas="true" sends OnScreenStatus(TRUE).
    std::string& kept = target.ModuleState().strScreenShared;
    const bool stop = isas == "false" && kept == "true";
    const bool start = isas == "true" && kept == "false";
    kept = isas;
    if (stop || start)
        LiveModuleSink(target, [&](IRtmpPlayerSink& sink) { sink.OnScreenStatus(start ? TRUE : FALSE); });
}

void LiveModuleDocument(ILiveEmsTarget& target, const TiXmlElement& module, DWORD ts,
                        const std::string& data) {
    const bool content = target.EmsSettings().bDocumentContentPage;
    // A close is honoured only in the content form. In the other form such a module still goes on
    // to the page lookup.
    if (content && LiveModuleAttr(&module, "type") == "close") {
        QV_LOG_INFO("module document type=close");
        return;
    }
    const TiXmlElement* page = module.FirstChildElement("page");
    if (!page) {
        QV_LOG_ERROR("module document get page fail,data=" << data);
        return;
    }
    // The slide is optional; without one, an empty string is passed as the slide XML.
    const TiXmlElement* slide = page->FirstChildElement("slide");
    if (content) {
        CPageInfo info;
        info.strName = LiveModuleAttr(page, "content"); // kept as given, ".png" too
        info.dwDocType = LiveModuleUInt(page, "type");
        info.dwWidth = LiveModuleUInt(page, "width");
        info.dwHeight = LiveModuleUInt(page, "height");
        const std::string speedup = LiveModuleAttr(page, "speedup");
        // speedup is compared without regard to case, unlike the exact-match boolean attributes
        // elsewhere in this file.
        info.bSpeedUp = strcasecmp(speedup.c_str(), "true") == 0 ? 1 : 0;
        info.dwStep = LiveModuleUInt(page, "step");
        info.dwTimeStamp = ts;
        info.strSlideXml = slide ? LiveModulePrint(target, *slide) : std::string();
        QV_LOG_INFO("module document page type="
                    << LiveModuleAttr(page, "type") << ", content=" << info.strName << ", width="
                    << LiveModuleAttr(page, "width") << ", height=" << LiveModuleAttr(page, "height")
                    << ", speedup=" << speedup << ", step=" << LiveModuleAttr(page, "step"));
        // ModuleShowPageInfo, at the end of this file, forwards these fields to ModuleShowPage
        // with strName as the page name.
        target.ModuleShowPageInfo(info);
        return;
    }
    // In this form the page name comes from the "hls" attribute.
    target.ModuleShowPage(LiveModuleAttr(page, "hls"), LiveModuleUInt(page, "width"),
                          LiveModuleUInt(page, "height"),
                          slide ? LiveModulePrint(target, *slide) : std::string(), ts);
}

void LiveModuleDocumentAction(ILiveEmsTarget& target, const TiXmlElement& module, DWORD ts,
                              const std::string& data) {
    const TiXmlElement* command = module.FirstChildElement("command");
    if (!command) {
        QV_LOG_ERROR("module document action get command fail,data=" << data);
        return;
    }
    QV_LOG_INFO("module document action type=" << LiveModuleAttr(command, "type"));
    // Only frameIdx goes on, passed through LiveModuleUInt and printed back in decimal. The
    // command type is only logged.
    LiveNotifyDocumentAction(target, std::to_string(LiveModuleUInt(command, "frameIdx")), ts);
}

void LiveModuleAnnotation(ILiveEmsTarget& target, const TiXmlElement& module, DWORD ts, const std::string&) {
    // Each command child is handled on its own, so one module can annotate several pages.
    for (const TiXmlElement* command = module.FirstChildElement("command"); command;
         command = command->NextSiblingElement("command")) {
        const std::string doc = LiveModuleAttr(command, "documentid");
        const std::string page = LiveModuleAttr(command, "pageid");
        // Only commands that carry both ids are checked against the page on display. Commands
        // lacking either id go straight to ModuleAnnotation.
        if (!doc.empty() && !page.empty()) {
            // Named as the session names its pages: SWF or PNG.
            const std::string name = doc + "_" + page + (target.ModuleSwfPages() ? ".swf" : ".png");
            const std::string current = target.ModuleCurrentPageName();
            if (name != current) {
                // A command for another page is offered to ModuleHoldAnnotation and then skipped
                // here. The log line is written only when the target declines to hold it.
                if (!target.ModuleHoldAnnotation(name, ts, *command))
                    QV_LOG_INFO("module annotation not current display PageName =" << current << ", "
                                                                                   << name);
                continue;
            }
        }
        QV_LOG_INFO("module annotation timestamp=" << ts);
        target.ModuleAnnotation(ts, LiveModulePrint(target, *command));
    }
}

void LiveModuleLiveText(ILiveEmsTarget& target, const TiXmlElement& module, DWORD, const std::string& data) {
    // Only the first LiveTextItem is forwarded.
    const TiXmlElement* item = module.FirstChildElement("LiveTextItem");
    if (!item) {
        QV_LOG_ERROR("module livetext get LiveTextItem fail,data=" << data);
        return;
    }
    LiveNotifyLiveText(target, LiveModuleAttr(item, "lang"), LiveModuleText(item));
}

void LiveModuleLottery(ILiveEmsTarget& target, const TiXmlElement& module, DWORD, const std::string& data) {
    const TiXmlElement* lottery = module.FirstChildElement("lottery");
    if (!lottery) {
        QV_LOG_ERROR("module lottery get lottery fail,data=" << data);
        return;
    }
    // cmd is read as a number and info is passed as raw text.
    LiveNotifyLottery(target, LiveModuleUInt(lottery, "cmd"), LiveModuleAttr(lottery, "info"));
}

void LiveModuleQa(ILiveEmsTarget& target, const TiXmlElement& module, DWORD, const std::string& data) {
    const TiXmlElement* qa = module.FirstChildElement("qa");
    if (!qa) {
        QV_LOG_ERROR("module qa get qa fail,data=" << data);
        return;
    }
    const TiXmlElement* question = qa->FirstChildElement("question");
    if (!question) {
        QV_LOG_ERROR("module qa get question fail,data=" << data);
        return;
    }
    // The answer is optional; when it is missing, its text, user and timestamp are read from a
    // null element.
    const TiXmlElement* answer = qa->FirstChildElement("answer");
    const std::string id = LiveModuleAttr(question, "id"), text = LiveModuleText(question),
                      user = LiveModuleAttr(question, "user"), answerText = LiveModuleText(answer),
                      answerUser = LiveModuleAttr(answer, "user");
    const DWORD questionTime = LiveModuleUInt(question, "timestamp");
    const DWORD answerTime = LiveModuleUInt(answer, "timestamp");
    const LONGLONG owner = ReadLeadingNumber(LiveModuleAttr(question, "questionownerid"));
    // Only the exact value "true" marks the question as removed.
    const BOOL removed = LiveModuleAttr(question, "removed") == "true" ? TRUE : FALSE;
    // With bQaRequiresId set, a question without an id is dropped silently. The live form always
    // passes an empty answer id.
    if (target.EmsSettings().bQaRequiresId && id.empty())
        return;
    LiveModuleSink(target, [&](IRtmpPlayerSink& sink) {
        sink.OnQA(id, text, user, "", answerText, answerUser, questionTime, answerTime, owner, removed);
    });
}

void LiveModuleQaHistory(ILiveEmsTarget& target, const TiXmlElement& module, DWORD, const std::string&) {
    // The history form keeps every field as an attribute of each "qa" element rather than in
    // question and answer children. Each row produces its own OnQA call.
    for (const TiXmlElement* qa = module.FirstChildElement("qa"); qa; qa = qa->NextSiblingElement("qa")) {
        const std::string id = LiveModuleAttr(qa, "id"), question = LiveModuleAttr(qa, "question"),
                          owner = LiveModuleAttr(qa, "questionowner"),
                          answerId = LiveModuleAttr(qa, "answerid"), answer = LiveModuleAttr(qa, "answer"),
                          answerOwner = LiveModuleAttr(qa, "answerowner");
        const DWORD questionTime = LiveModuleUInt(qa, "questiontimestamp");
        const DWORD answerTime = LiveModuleUInt(qa, "qaanswertimestamp");
        const LONGLONG ownerId = ReadLeadingNumber(LiveModuleAttr(qa, "questionownerid"));
        if (target.EmsSettings().bQaRequiresId && id.empty())
            continue;
        bool removed = false;
        if (target.EmsSettings().bQaHistoryRemovedWhenEmpty) {
            // Only the id left: the question was withdrawn.
            removed = true;
            // The id is not in this list. With bQaRequiresId set, a row without an id has already
            // been skipped above.
            for (const char* name : {"question", "questionowner", "questionownerid", "answerid", "answer",
                                     "answerowner", "questiontimestamp", "qaanswertimestamp"})
                removed = removed && LiveModuleAttr(qa, name).empty();
        }
        LiveModuleSink(target, [&](IRtmpPlayerSink& sink) {
            sink.OnQA(id, question, owner, answerId, answer, answerOwner, questionTime, answerTime, ownerId,
                      removed ? TRUE : FALSE);
        });
    }
}

void LiveModuleVote(ILiveEmsTarget& target, const TiXmlElement& module, DWORD, const std::string&) {
    // The whole module element, its own tag included, is printed and sent as the vote.
    const std::string vote = LiveModulePrint(target, module);
    QV_LOG_INFO("module vote strVote=" << vote);
    LiveModuleSink(target, [&](IRtmpPlayerSink& sink) { sink.OnVote(vote); });
}

void LiveModuleThirdSurvey(ILiveEmsTarget& target, const TiXmlElement& module, DWORD,
                           const std::string& data) {
    const TiXmlElement* url = module.FirstChildElement("url");
    if (!url) {
        QV_LOG_ERROR("module thirdsurvey get url fail,data=" << data);
        return;
    }
    // The text of the first "url" child is passed to OnOpenUrl.
    const std::string address = LiveModuleText(url);
    LiveModuleSink(target, [&](IRtmpPlayerSink& sink) { sink.OnOpenUrl(address); });
}

void LiveModuleUserNum(ILiveEmsTarget& target, const TiXmlElement& module, DWORD, const std::string& data) {
    const TiXmlElement* num = module.FirstChildElement("usernum");
    if (!num) {
        QV_LOG_ERROR("module usernum get usernum fail,data=" << data);
        return;
    }
    const DWORD count = LiveModuleUInt(num, "num");
    CLiveModuleState& state = target.ModuleState();
    QV_LOG_INFO("module usernum num=" << LiveModuleAttr(num, "num")
                                      << ", timestamp=" << LiveModuleAttr(num, "timestamp")
                                      << ", m_dwUserNum=" << state.dwLastTotal);
    // Unless bUserNumEveryTime is set, a count equal to the last one sent is dropped. bTotalSent
    // makes sure the first count always goes out. For example, counts 10, 10 and 12 notify 10 and
    // then 12.
    if (!target.EmsSettings().bUserNumEveryTime && state.bTotalSent && state.dwLastTotal == count)
        return;
    state.bTotalSent = true;
    state.dwLastTotal = count;
    LiveNotifyOnlineCount(target, count);
}

void LiveModuleLayout(ILiveEmsTarget& target, const TiXmlElement& module, DWORD, const std::string& data) {
    const TiXmlElement* layout = module.FirstChildElement("layout");
    if (!layout) {
        QV_LOG_ERROR("module layout get layout fail,data=" << data);
        return;
    }
    LiveNotifyLayout(target, LiveModuleUInt(layout, "type"));
}

void LiveModuleCensor(ILiveEmsTarget& target, const TiXmlElement& element, DWORD timestamp) {
    const std::string type = LiveModuleAttr(&element, "type"), id = LiveModuleAttr(&element, "id");
    QV_LOG_INFO("chatcensor type=" << type << ", id=" << id
                                   << ", TimeStamp=" << (timestamp == 0xFFFFFFFF ? 0 : timestamp));
    LiveModuleSink(target, [&](IRtmpPlayerSink& sink) { sink.OnChatcensor(type, id); });
}

// One ems message: a module "ems" child or, in the WebSocket form, a root
// "ems" element.
void LiveModuleEmsElement(ILiveEmsTarget& target, const TiXmlElement& ems, const std::string& data) {
    // Types handled only in the module form are tried first. The rest fall through to the shared
    // EMS handlers.
    if (LiveModuleEms(target, ems, data))
        return;
    // The sender comes from the "senderid" attribute only when bModuleSenderFromAttr is set;
    // otherwise it is 0.
    const DWORD sender = target.EmsSettings().bModuleSenderFromAttr ? LiveModuleUInt(&ems, "senderid") : 0;
    const CLiveEmsMessage msg(ems, sender, 0, false);
    LiveEmsNext next = LiveEmsNext::Continue;
    // A type that no shared handler takes is logged with the full data.
    if (!LiveEmsHandle(target, msg, next))
        QV_LOG_ERROR("unknow emsType" << target.EmsSettings().UnknownSeparator()
                                      << LiveModuleAttr(&ems, "type") << ", metaData=" << data);
}

void LiveModuleEmsChild(ILiveEmsTarget& target, const TiXmlElement& module, DWORD ts,
                        const std::string& data) {
    const TiXmlElement* ems = module.FirstChildElement("ems");
    if (!ems) {
        // With bModuleEmsCensorChild set, a module holding a chatcensor child and no ems child is
        // treated as a censor message.
        const TiXmlElement* censor =
            target.EmsSettings().bModuleEmsCensorChild ? module.FirstChildElement("chatcensor") : nullptr;
        if (censor) {
            LiveModuleCensor(target, *censor, ts);
            return;
        }
        QV_LOG_ERROR("module ems get ems fail,data=" << data);
        return;
    }
    LiveModuleEmsElement(target, *ems, data);
}

struct LiveModuleRow {
    const char* name;
    LiveModuleHandler handle;
};

// Looked up by linear scan in LiveModuleHandleAt, where the first name match wins. The "ems" row
// also needs bModuleEms.
const LiveModuleRow kLiveModuleRows[] = {
    {"videoparam", LiveModuleVideoParam},
    {"document", LiveModuleDocument},
    {"document action", LiveModuleDocumentAction},
    {"annotation", LiveModuleAnnotation},
    {"livetext", LiveModuleLiveText},
    {"lottery", LiveModuleLottery},
    {"qa", LiveModuleQa},
    {"qahistroy", LiveModuleQaHistory},
    {"vote", LiveModuleVote},
    {"thirdsurvey", LiveModuleThirdSurvey},
    {"usernum", LiveModuleUserNum},
    {"layout", LiveModuleLayout},
    {"ems", LiveModuleEmsChild},
};

} // namespace

namespace {

void LiveModuleHandleAt(ILiveEmsTarget& target, const TiXmlElement& element, DWORD timestamp,
                        const std::string* text, int depth) {
    const std::string tag = element.Value() ? element.Value() : "";
    // The whole document in log lines; the element itself without one.
    std::string printed;
    // When text is given, the same caller string is passed down to nested elements. When it is
    // null, each element prints itself on its own.
    const std::string& data = text ? *text : (printed = LiveEmsPrint(element));
    // dataindex is a wrapper only when bDataIndexRoot is set; otherwise it falls through to the
    // unknown-element log. Nesting starts at depth 1. With a maximum of 3, a dataindex at depth 3
    // is logged and none of its children are handled.
    if (tag == "dataindex" && target.EmsSettings().bDataIndexRoot) {
        if (depth >= kLiveXmlMaxDepth) {
            QV_LOG_ERROR("dataindex nested deeper than " << kLiveXmlMaxDepth << ", metaData=" << data);
            return;
        }
        for (const TiXmlElement* child = element.FirstChildElement(); child;
             child = child->NextSiblingElement())
            LiveModuleHandleAt(target, *child, timestamp, text, depth + 1);
        return;
    }
    // A root chatcensor is handled whatever the settings.
    if (tag == "chatcensor") {
        LiveModuleCensor(target, element, timestamp);
        return;
    }
    const CLiveEmsSettings& settings = target.EmsSettings();
    // A root ems element is accepted only with bRootEmsElement.
    if (tag == "ems" && settings.bRootEmsElement) {
        QV_LOG_INFO("ems " << LiveModuleAttr(&element, "type")
                           << ", TimeStamp=" << (timestamp == 0xFFFFFFFF ? 0 : timestamp));
        LiveModuleEmsElement(target, element, data);
        return;
    }
    if (tag != "module") {
        QV_LOG_ERROR("unknow element" << settings.UnknownSeparator() << tag << ", metaData=" << data);
        return;
    }
    const std::string name = LiveModuleAttr(&element, "name");
    // A module named "null" is ignored without a log line.
    if (name == "null")
        return;
    for (const LiveModuleRow& row : kLiveModuleRows) {
        if (name == row.name && (settings.bModuleEms || name != "ems")) {
            row.handle(target, element, timestamp, data);
            return;
        }
    }
    QV_LOG_ERROR("unknow moduleName" << settings.UnknownSeparator() << name << ", metaData=" << data);
}

} // namespace

void LiveModuleHandle(ILiveEmsTarget& target, const TiXmlElement& element, DWORD timestamp,
                      const std::string* text) {
    // Top-level calls start at depth 1, which is the count the dataindex limit is measured
    // against.
    LiveModuleHandleAt(target, element, timestamp, text, 1);
}

void ILiveEmsTarget::ModuleShowPageInfo(const CPageInfo& page) {
    // Maps the page fields onto ModuleShowPage, using strName as the page name.
    ModuleShowPage(page.strName, page.dwWidth, page.dwHeight, page.strSlideXml, page.dwTimeStamp);
}

void ILiveEmsTarget::ModuleHandleElement(const std::string& text, const TiXmlElement& element,
                                         DWORD timestamp) {
    // Takes the text first and the element second. The text is passed to the handlers for their
    // log lines.
    LiveModuleHandle(*this, element, timestamp, &text);
}

void LiveModuleDispatch(ILiveEmsTarget& target, const std::string& xml, DWORD timestamp) {
    TiXmlDocument doc;
    // When LiveParseCommandXml fails, nothing further happens here. A document that parses with an
    // error is only warned about.
    if (!LiveParseCommandXml(doc, xml))
        return;
    if (doc.Error()) {
        QV_LOG_WARN("module document does not parse: " << xml);
        return;
    }
    // Each top-level element is handled in document order, and each gets the whole XML string for
    // its log lines.
    for (const TiXmlElement* element = doc.FirstChildElement(); element;
         element = element->NextSiblingElement())
        LiveModuleHandle(target, *element, timestamp, &xml);
}
