// Stream notifications as the server sends them to the RTMP live viewer: the
// first byte picks a data message or a command (AMF0), the rest is its body.
// What decodes is routed by name as the session routes it (annotations,
// resources, document switches, everything else to the viewer's own table),
// then the 10 ms tick releases pages and annotations on a media clock the
// selector also moves. The page notices, the XML of the notifications, the
// resource list and the animation-step texts all see the bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/base/loop/thread_manager.h"
#include "core/live/rtmp_player/rtmp_player.h"
#include "core/media/amf/flash_stream.h"
#include "core/media/rtmp/rtmp_invoke.h"
#include "core/media/rtmp/rtmp_param_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

// The players' cache directories go below it; each player removes its own,
// and the folder itself goes at exit (a plain array: no destructor to race).
char g_notifyFuzzDir[] = "/tmp/qv-notify-fuzz-XXXXXX";

struct NotifyFuzzSink : IRtmpPlayerSink {
    int OnGetAudioQueueLen() override { return 0; }
};

void RouteNotify(CRtmpPlayer& player, CRtmpNotify& notify) {
    const std::string& name = notify.GetName();
    const CParamReader p(notify.GetParams());
    if (name == "onAnnoData")
        player.OnAnnotation(p.Str(0), 0);
    else if (name == "onResInfoNotify")
        player.OnResource(p.Str(0));
    else if (name == "onDocumentSwitch")
        player.OnDocSwitch(p.UInt(0), p.UInt(1), p.Str(2));
    else if (name == "onDocumentClear")
        player.OnDocSwitch(0, 0, std::string());
    else
        player.OnMetaData(&notify, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    static CThreadManager* manager = CThreadManager::Instance();
    (void)manager;
    static const std::string cacheDir = [] {
        if (!mkdtemp(g_notifyFuzzDir))
            return std::string();
        std::atexit([] { rmdir(g_notifyFuzzDir); });
        return std::string(g_notifyFuzzDir);
    }();
    static NotifyFuzzSink sink;
    qvfuzz::Input in(data, size);
    const uint8_t selector = in.Byte();
    CRtmpPlayer player(1, 2, "fuzz", "http://127.0.0.1:1", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, cacheDir,
                       (selector & 2) ? TRUE : FALSE, (selector & 4) ? TRUE : FALSE, 0);
    player.SetSinkForTest(&sink);
    player.StartPlayingForTest();
    CDataPackage pkg = qvfuzz::Wrap(in.Data(), in.Size());
    CFlashStream stream(pkg, 0);
    if (selector & 1) {
        CRtmpInvoke invoke(TRUE);
        if (invoke.Decode(stream) != 0)
            return 0;
        CRtmpNotify notify(invoke.GetName(), FALSE);
        for (CAmfType* value : invoke.GetParams())
            notify.SetParams(value);
        RouteNotify(player, notify);
    } else {
        CRtmpNotify notify;
        if (notify.Decode(stream) != 0)
            return 0;
        RouteNotify(player, notify);
    }
    // Release whatever waits, also across the tick wrap.
    for (DWORD clock : {0u, 0xFFFFFFF0u, 0x10u}) {
        player.SetMediaClockForTest(clock);
        player.PushMedia();
        player.RequestPagePngFile();
    }
    return 0;
}
