// Timing driver of bench/vod_chain.sh: plays one recording from its record
// XML's URL through the whole recorded chain in software mode (the core's
// recorded player, the bridge, the sink adapter, VodPlayer and VodGLView,
// with the PCM player writing nowhere) at a speed value (8: 4x) from the
// first status on, until the end.
// Usage: vod_chain_tool URL DATA-HOME SPEED-VALUE
//   prints "<ended 0/1> <images shown>"; the script times the whole process.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kit/vod/player/vod_player.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "os/view/screen.h"
#include "os/view/window.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vod_chain_tool URL DATA-HOME SPEED-VALUE\n");
        return 2;
    }
    os::paths::setDataHome(argv[2]);
    os::Screen::main().setScale(1.0);
    auto view = VodGLView::initWithFrame({0, 0, 1280, 720});
    auto window = std::make_shared<os::Window>(os::Rect(0, 0, 1280, 720));
    window->addSubview(view);
    long images = 0;
    auto viewDelegate = std::make_shared<QVVodGLViewDelegate>();
    viewDelegate->currentRenderImage = [&](VodGLView&, const std::shared_ptr<os::Image>&) { ++images; };
    view->setDelegate(viewDelegate);
    view->setEnableRenderImage(true);

    bool opened = false, ended = false;
    int initResult = -1;
    auto delegate = std::make_shared<VodPlayDelegate>();
    delegate->onInit = [&](int32_t result, bool, int32_t, const nlohmann::json&) { initResult = result; };
    delegate->onVodPlayStatus = [&](uint32_t status) {
        opened = opened || status == 0;
        ended = ended || status == 4;
    };
    auto player = VodPlayer::init();
    player->delegate = delegate;
    auto item = std::make_shared<downItem>();
    item->strURL = argv[1];
    item->strDownloadID = "bench";
    item->mDomain = "127.0.0.1";
    item->tid = "t";
    player->playItem = item;
    player->mVideoView = view;
    player->OnlinePlay(false, false);
    auto& loop = os::RunLoop::main();
    if (!loop.runUntil([&] { return opened || initResult > 0; }, std::chrono::seconds(60)) || !opened) {
        std::fprintf(stderr, "not opened (%d)\n", initResult);
        return 1;
    }
    player->SpeedPlay(std::atoi(argv[3]));
    loop.runUntil([&] { return ended; }, std::chrono::seconds(600));
    player->destroy();
    std::printf("%d %ld\n", ended ? 1 : 0, images);
    std::fflush(stdout);
    // The bridge's delayed clean-up and the core's threads are not waited for.
    std::_Exit(ended ? 0 : 1);
}
