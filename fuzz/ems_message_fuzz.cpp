// The session's control documents as a live player receives them: the first
// byte picks the reader (control messages, roster, question history), the
// sender, group delivery and whether ejection senders are limited; the rest
// is the document. Every handler runs against a player
// stand-in that reads what the sink is given, and the user cache it fills is
// looked up afterwards.
#include <cstdint>
#include <string>

#include "core/live/common/live_ems.h"
#include "core/live/common/live_user_info.h"
#include "fuzz/fuzz_support.h"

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
    EmsFuzzSink sink;
    UserStatus status;
    CLiveModuleState moduleState;
    CLiveUserInfoCache cache;
    CLiveEmsSettings settings;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    qvfuzz::Input in(data, size);
    const uint8_t selector = in.Byte();
    EmsFuzzTarget target;
    target.settings.bControlFromAnySender = (selector & 0x80) == 0;
    // 0x20, 0x10 and 0x08 pick the roster, question-history and module readers.
    if ((selector & 0x38) == 0x08)
        LiveModuleDispatch(target, in.Rest(), selector);
    else if (selector & 0x20)
        LiveApplyRoster(target, target.cache, in.Rest());
    else if (selector & 0x10)
        LiveApplyQaHistory(target, in.Rest());
    else
        LiveEmsDispatch(target, selector & 0x07, in.Rest(), selector, (selector & 0x40) ? TRUE : FALSE);
    std::vector<CUserInfo> all;
    target.cache.TakeAll(0, all);
    return 0;
}
