// Fuzz target: an animation XML beside a page of three named clips, read by
// the slide player (effects, steps, groups, paths), then played: the
// transition and every group run through the clock, moves back and to
// steps, and the page closed. Drawing goes to a recording render handler.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "kit/slides/player/player_pages_test_util.h"
#include "kit/slides/player/swf_player_impl.h"
#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/render/render_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> page = [] {
        // The player's log lines would dominate the run time.
        if (!std::freopen("/dev/null", "w", stdout)) {
            std::fclose(stdout);
        }
        return slidestest::MakeClipPage();
    }();
    if (size > (64u << 10)) {
        return 0;
    }
    std::unique_ptr<SwfPlayerImpl> player(static_cast<SwfPlayerImpl*>(CreateSwfPlayer()));
    slidestest::RecordingRenderHandler handler;
    render::set_render_handler(&handler);
    slidestest::RecordingSink sink;
    player->SetSink(&sink);
    std::vector<uint8_t> xml(data, data + size);
    player->OpenFile(const_cast<uint8_t*>(page.data()), static_cast<int>(page.size()), xml.data(),
                     static_cast<int>(xml.size()), 1);
    slidestest::RunClock(player.get(), sink, 400);
    for (int i = 0; i < 4 && player->NextAnimation() >= 0; ++i) {
        slidestest::RunClock(player.get(), sink, 400);
    }
    player->PrevAnimation();
    player->GotoAnimation(static_cast<int>(size % 7), (size & 1) != 0);
    slidestest::RunClock(player.get(), sink, 400);
    player->GotoGroup(-1, true);
    player->ReOpenFile();
    player->CloseFile();
    player.reset();
    render::set_render_handler(nullptr);
    return 0;
}
