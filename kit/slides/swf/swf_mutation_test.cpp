// Every fixture, mutated with a fixed seed (bit flips, truncations, edited
// length fields), through probing, validation, reading with the stand-in
// loaders, playing and drawing: each run must end with a result, never a
// crash, a hang or a read out of bounds (the sanitizers check the last).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/swf/loaders_test_util.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/movie_root.h"
#include "kit/slides/swf/swf_fixtures_test_util.h"
#include "kit/slides/util/pu_file.h"
#include "kit/slides/util/pu_image.h"
#include "kit/slides/util/swf_limits.h"

namespace swf_mutation_test {

using slidestest::Fixture;
using slidestest::FixtureDir;
using slidestest::ReadFile;

// The loop is single-threaded, so ThreadSanitizer has nothing to find in it
// and only makes it several times slower; under it a quarter of the mutations
// still run every path, while AddressSanitizer builds run them all.
#if defined(__SANITIZE_THREAD__)
constexpr int kRoundsDivisor = 4;
#else
constexpr int kRoundsDivisor = 1;
#endif

std::vector<unsigned char> Mutate(const std::vector<unsigned char>& in, std::mt19937& rng) {
    std::vector<unsigned char> out = in;
    if (out.empty()) {
        return out;
    }
    switch (rng() % 4) {
    case 0: // bit flips
        for (unsigned i = 0, n = 1 + rng() % 8; i < n; i++) {
            out[rng() % out.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
        }
        break;
    case 1: // truncation
        out.resize(rng() % out.size());
        break;
    case 2: { // a length-like field set to an edge value
        static const uint32_t edges[] = {0, 0x3F, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
        uint32_t value = edges[rng() % 7];
        size_t at = rng() % out.size();
        for (size_t k = 0; k < 4 && at + k < out.size(); k++) {
            out[at + k] = static_cast<unsigned char>(value >> (8 * k));
        }
        break;
    }
    default: // a short tag header forced to the long form
    {
        size_t at = rng() % out.size();
        out[at] |= 0x3F;
    } break;
    }
    return out;
}

void RunPage(std::vector<unsigned char>& bytes) {
    int version = 0, width = 0, height = 0, count = 0;
    float rate = 0;
    get_movie_info_mem(bytes.data(), static_cast<int>(bytes.size()), &version, &width, &height, &rate,
                       &count);
    movie_def_impl::count_movie_mem_tag(bytes.data(), static_cast<int>(bytes.size()));
    {
        pu_file file(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
        movie_def_impl unchecked;
        unchecked.read(&file); // reading without the validation pass first
    }
    std::unique_ptr<movie_def_impl> m(create_movie_mem(bytes.data(), static_cast<int>(bytes.size())));
    if (m) {
        std::unique_ptr<movie_root> root(m->create_instance());
        root->set_display_viewport(0, 0, 320, 240);
        for (int i = 0; i < 4; i++) {
            root->advance(0.1f);
            root->display();
        }
        root->goto_frame(1);
        root->goto_frame(0);
    }
    free_all_resource();
}

TEST(SwfMutation, EveryFixtureMutatedEndsWithAResult) {
    ASSERT_FALSE(FixtureDir().empty());
    slidestest::ScopedRenderHandler render;
    slidestest::RegisterTestLoaders();
    swf_limits saved = get_swf_limits();
    get_swf_limits().max_page_length = 4u << 20; // bounds the work a mutated header may ask for
    std::mt19937 rng(20261214);
    const std::vector<std::string> pages = {"basic",        "c_basic",  "jpeg",       "c_jpeg",
                                            "ffmpeg",       "c_ffmpeg", "tags45",     "c_tags19",
                                            "end_trailing", "w10989",   "self_sprite"};
    for (const std::string& name : pages) {
        SCOPED_TRACE(name);
        std::vector<unsigned char> original = ReadFile(Fixture(name + ".swf"));
        const int rounds = (name.find("ffmpeg") != std::string::npos ? 100 : 300) / kRoundsDivisor;
        for (int i = 0; i < rounds; i++) {
            std::vector<unsigned char> bytes = Mutate(original, rng);
            RunPage(bytes);
            render.handler.Clear();
        }
    }
    for (const char* jpeg : {"img_a.jpg", "img_c.jpg"}) {
        std::vector<unsigned char> original = ReadFile(Fixture(jpeg));
        for (int i = 0; i < 200 / kRoundsDivisor; i++) {
            std::vector<unsigned char> bytes = Mutate(original, rng);
            pu_file file(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
            delete read_jpeg(&file);
            pu_file again(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
            delete image_read_swf_jpeg3(&again);
        }
    }
    get_swf_limits() = saved;
    slidestest::UnregisterTestLoaders();
}

} // namespace swf_mutation_test
