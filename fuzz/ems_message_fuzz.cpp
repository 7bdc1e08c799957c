// The session's control documents as a live player receives them: the first
// byte picks the reader (control messages, roster, question history), the
// sender, group delivery and whether ejection senders are limited; the rest
// is the document (module readers: 0x40 with the CDN player's settings).
// A document the depth check accepts is checked against TinyXML's own
// nesting. Every handler runs against a player
// stand-in that reads what the sink is given, and the user cache it fills is
// looked up afterwards.
#include <cstdint>
#include <string>

#include "core/hls/hls_annotation_buffer.h"
#include "core/live/common/channel/live_user_info.h"
#include "core/live/common/session/live_ems.h"
#include "core/play/live_xml_guard.h"
#include "core/play/tinyxml_tree_depth_test_util.h"
#include "fuzz/fuzz_support.h"

#include <tinyxml.h>

#include <cstdlib>
#include <vector>

namespace {

struct EmsFuzzSink : IRtmpPlayerSink {
    size_t bytes = 0;
    void OnChat(LONGLONG, const std::string& name, LONGLONG, DWORD, const std::string& text,
                const std::string& rich, DWORD, const std::string& id, std::string sub,
                std::string group) override {
        bytes += name.size() + text.size() + rich.size() + id.size() + sub.size() + group.size();
    }
    void OnGetUserInfoById(CUserInfo* users, DWORD count) override {
        for (DWORD i = 0; i < count; ++i)
            bytes += users[i].name.size() + users[i].appData.size();
    }
};

class EmsFuzzTarget : public ILiveEmsTarget {
public:
    void CallLiveSink(const std::function<void(IRtmpPlayerSink&)>& call) override { call(sink); }
    void OnAnimation(const std::string& step, DWORD) override { sink.bytes += step.size(); }
    bool EmsHasSink() override { return true; }
    void EmsEject(RET_CODE) override {}
    void EmsMuted(BOOL, DWORD) override {}
    void EmsShowPage(DWORD, DWORD) override {}
    void EmsRostrum(const std::string& id) override { sink.bytes += id.size(); }
    CLiveUserInfoCache& EmsUserInfo() override { return cache; }
    LONGLONG EmsViewerId() const override { return 1; }
    const CLiveEmsSettings& EmsSettings() const override { return settings; }
    bool EmsHasSession() override { return true; }
    void EmsAcknowledge() override {}
    UserStatus& EmsUserStatus() override { return status; }
    void EmsSendUserStatus() override { sink.bytes += status.Get() & 1; }
    bool EmsPublishing(bool video) const override { return video; }
    void EmsStopPublishing(bool, bool) override {}
    void EmsStoreRollCall(const std::string& type, DWORD) override { sink.bytes += type.size(); }
    void EmsSwitchClass(DWORD) override {}
    void ModuleShowPage(const std::string& url, DWORD, DWORD, const std::string& slide, DWORD) override {
        sink.bytes += url.size() + slide.size();
    }
    bool ModuleSwfPages() const override { return false; }
    std::string ModuleCurrentPageName() const override { return "1_1.png"; }
    void ModuleAnnotation(DWORD, const std::string& xml) override { sink.bytes += xml.size(); }
    void ModulePublicIds(const DWORD*, const DWORD*) override {}
    void ModuleClose(const std::string& reason) override { sink.bytes += reason.size(); }
    CLiveModuleState& ModuleState() override { return moduleState; }
    // The HLS player's hooks: the announced size, the pause, and annotation
    // commands held for a page not yet shown.
    void ModuleVideoSize(const std::string& width, const std::string& height) override {
        sink.bytes += width.size() + height.size();
    }
    void ModulePaused(bool paused) override { sink.bytes += paused ? 1 : 0; }
    bool ModuleHoldAnnotation(const std::string& page, DWORD timestamp,
                              const TiXmlElement& command) override {
        if (!settings.bModuleEmsCensorChild)
            return false;
        held.AddCommand(page, timestamp, LiveEmsPrintIndented(command));
        return true;
    }
    EmsFuzzSink sink;
    StAnnotation held;
    UserStatus status;
    CLiveModuleState moduleState;
    CLiveUserInfoCache cache;
    CLiveEmsSettings settings;
};

// A document the depth check lets through must not be deeper for TinyXML
// (walked without recursion).
void CheckDepthBound(const std::string& text) {
    if (!XmlDepthWithin(text))
        return;
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (qvtest::TinyXmlTreeDepth(doc) > kLiveXmlMaxDepth)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    qvfuzz::Input in(data, size);
    const uint8_t selector = in.Byte();
    EmsFuzzTarget target;
    target.settings.bControlFromAnySender = (selector & 0x80) == 0;
    // 0x20, 0x10 and 0x08 pick the roster, question-history and module readers.
    CheckDepthBound(in.Rest());
    if ((selector & 0x38) == 0x08) {
        // 0x40: the module form as the CDN player reads it.
        if (selector & 0x40) {
            target.settings.bIndentedModulePrint = true;
            target.settings.bChatRichTextFallback = true;
            target.settings.bModuleSenderFromAttr = true;
            target.settings.unknownModuleEmsTypes = {"broadmessage", "msg", "user"};
        }
        // 0x04: the module form as the HLS player reads it.
        if (selector & 0x04) {
            target.settings.bIndentedModulePrint = true;
            target.settings.bChatRichTextFallback = true;
            target.settings.bModuleSenderFromAttr = true;
            target.settings.unknownModuleEmsTypes = {"msg", "user", "webVideo", "webAudioVideo"};
            target.settings.bDataIndexRoot = false;
            target.settings.bModuleEmsCensorChild = true;
            target.settings.bModuleChatTargets = true;
            target.settings.bQaRequiresId = true;
            target.settings.bQaHistoryRemovedWhenEmpty = true;
            target.settings.bCommonBroadcastText = true;
        }
        // 0x02: the WebSocket player's reading (root "ems", video child,
        // content-named pages, every count, no RosterInfoDisable).
        if (selector & 0x02) {
            target.settings.bIndentedModulePrint = true;
            target.settings.bChatRichTextFallback = true;
            target.settings.bModuleSenderFromAttr = true;
            target.settings.unknownModuleEmsTypes = {"msg", "user", "pause", "resume"};
            target.settings.bDataIndexRoot = false;
            target.settings.bRootEmsElement = true;
            target.settings.bModuleEms = false;
            target.settings.bColonLogTexts = true;
            target.settings.bUserNumEveryTime = true;
            target.settings.bVideoParamVideoChild = true;
            target.settings.bDocumentContentPage = true;
            target.settings.bRosterDisableList = false;
        }
        LiveModuleDispatch(target, in.Rest(), selector);
    } else if (selector & 0x20)
        LiveApplyRoster(target, target.cache, in.Rest());
    else if (selector & 0x10)
        LiveApplyQaHistory(target, in.Rest());
    else
        LiveEmsDispatch(target, selector & 0x07, in.Rest(), selector, (selector & 0x40) ? TRUE : FALSE);
    std::vector<CUserInfo> all;
    target.cache.TakeAll(0, all);
    return 0;
}
