/*
 * Tests page loading end to end on fixture pages, each in a plain form and a "c_" twin. The
 * engine's own tag walk and header probe are checked against the tag list printed by an
 * independent Python parser. Later tests check the size validation for files and for memory
 * buffers, the tag-count estimate, refusal of oversized declared lengths, definitions built by the
 * test tag loaders and freed in one sweep, JPEG decoding, sprite limits and frame-count-zero
 * pages. TearDown calls free_all_resource, so every test starts with empty registries. Tests that
 * change swf_limits save them first and restore them at the end.
 */
#include "kit/slides/swf/movie_def_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/swf/display_test_util.h"
#include "kit/slides/swf/loaders_test_util.h"
#include "kit/slides/swf/movie_root.h"
#include "kit/slides/swf/sprite_definition.h"
#include "kit/slides/swf/swf_fixtures_test_util.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/swf/tag_loader.h"
#include "kit/slides/util/pu_file.h"
#include "kit/slides/util/pu_jpeg.h"
#include "kit/slides/util/pu_zlib.h"
#include "kit/slides/util/swf_limits.h"

namespace movie_def_impl_test {

using slidestest::Fixture;
using slidestest::FixtureDir;
using slidestest::LogCapture;
using slidestest::ReadFile;
using slidestest::RunOutput;
using slidestest::ScopedRenderHandler;
using slidestest::WriteFile;

// Each name is loaded as given and with a "c_" prefix. WalkTags decides compression from the first
// byte, not from the name.
const std::vector<std::string> kPages = {"basic",  "w11000", "w10990", "w10989",
                                         "tags45", "tags19", "jpeg",   "ffmpeg"};

// What yaswfp, an independent parser, reads in a page.
struct Reference {
    // Header fields, in the order the script prints them after "header". The frame extents are in
    // twips and rate is raw 8.8 fixed point, so the tests divide them by 20 and by 256.
    std::string signature;
    int version = 0, length = 0, xmin = 0, xmax = 0, ymin = 0, ymax = 0, rate = 0, count = 0;
    std::vector<int> tags; // top-level, End excluded
};

// Runs list_tags.py and reads its output word by word. "header" is followed by nine fields and
// "tag" by one type; any other word is skipped. If the script prints nothing, signature stays
// empty, which the test asserts against.
Reference ReadReference(const std::string& path) {
    Reference r;
    std::istringstream lines(
        RunOutput("/usr/bin/python3 " + slidestest::SourceDir() + "/testing/swf/list_tags.py " + path));
    std::string word;
    // Ends when extraction fails, so a truncated header line leaves the rest of the fields at 0.
    while (lines >> word) {
        if (word == "header") {
            lines >> r.signature >> r.version >> r.length >> r.xmin >> r.xmax >> r.ymin >> r.ymax >> r.rate >>
                r.count;
        } else if (word == "tag") {
            int type;
            lines >> type;
            r.tags.push_back(type);
        }
    }
    return r;
}

// The engine's own tag walk over a page: top-level types up to End.
std::vector<int> WalkTags(std::vector<unsigned char>& bytes) {
    pu_file src(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
    // Skips signature, version and the 4-byte length before any inflater exists, so the inflater
    // starts on the zlib body.
    src.set_position(8);
    // Declared before swf_stream, so the stream is destroyed first and never outlives the body it
    // reads.
    std::unique_ptr<pu_file> inflater;
    pu_file* body = &src;
    if (bytes[0] == 'C') {
        inflater.reset(zlib_make_inflater(&src));
        body = inflater.get();
    }
    swf_stream in(body);
    swf_rect frame;
    frame.read(&in);
    // Frame rate and frame count are two 16-bit fields; one 32-bit read discards both.
    in.read_u32();
    std::vector<int> types;
    while (!body->get_eof()) {
        int type = in.open_tag();
        // Closing at once skips the tag's data, so the next open_tag lands on the next header.
        in.close_tag();
        // End has type 0, so any type of 0 or below ends the walk.
        if (type <= 0) {
            break;
        }
        types.push_back(type);
    }
    return types;
}

class MovieLoading : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(FixtureDir().empty()); }
    void TearDown() override { free_all_resource(); }
};

TEST_F(MovieLoading, TagWalkAndProbeAgreeWithYaswfp) {
    for (const std::string& page : kPages) {
        for (const std::string& name : {page, "c_" + page}) {
            SCOPED_TRACE(name);
            std::string path = Fixture(name + ".swf");
            Reference ref = ReadReference(path);
            ASSERT_FALSE(ref.signature.empty());
            std::vector<unsigned char> bytes = ReadFile(path);
            EXPECT_EQ(ref.tags, WalkTags(bytes));

            int version = -1, width = -1, height = -1, count = -1;
            float rate = -1;
            get_movie_info(path.c_str(), &version, &width, &height, &rate, &count);
            EXPECT_EQ(ref.version, version);
            // The probe rounds twips to the nearest pixel: a span of 10989 twips gives 549.45 +
            // 0.5 = 549.95, truncated to 549.
            EXPECT_EQ(static_cast<int>((ref.xmax - ref.xmin) / 20.0 + 0.5), width);
            EXPECT_EQ(static_cast<int>((ref.ymax - ref.ymin) / 20.0 + 0.5), height);
            // For example, 24 fps is stored as 6144, and 6144 / 256 gives 24.0.
            EXPECT_FLOAT_EQ(ref.rate / 256.0f, rate);
            EXPECT_EQ(ref.count, count);

            // The page walk skips every tag without a loader and names each.
            ScopedRenderHandler render;
            LogCapture log;
            // Tag-load failures are read back from the log; type 0 is filtered out so End never
            // counts as skipped.
            std::unique_ptr<movie_def_impl> m(create_movie(path.c_str()));
            ASSERT_TRUE(m);
            std::vector<int> skipped;
            for (const std::string& line : LogCapture::Lines()) {
                int type;
                if (sscanf(line.c_str(), "*** no tag loader for type %d", &type) == 1 && type != 0) {
                    skipped.push_back(type);
                }
            }
            std::vector<int> expected;
            int frames = 0;
            // Type 1 is ShowFrame, so it counts frames. Every other tag without a registered
            // loader should appear in the log, in the same order.
            for (int t : ref.tags) {
                if (t == 1) {
                    frames++;
                } else if (!get_tag_loader(t)) {
                    expected.push_back(t);
                }
            }
            EXPECT_EQ(expected, skipped);
            EXPECT_EQ(frames, m->get_loading_frame());
            // A header count of 0 yields the frames actually read, and a page with no ShowFrame
            // still reports one frame.
            EXPECT_EQ(std::max({ref.count, frames, 1}), m->get_frame_count());
        }
    }
}

// The probe and the loaded definition can disagree: for w10989 the probe rounds to 549 while
// get_width gives 550.
TEST_F(MovieLoading, FrameSizesInPixels) {
    struct WidthCase {
        const char* page;
        int probed;
        int width;
    };
    for (const WidthCase& c :
         {WidthCase{"w11000", 550, 550}, WidthCase{"w10990", 550, 550}, WidthCase{"w10989", 549, 550}}) {
        SCOPED_TRACE(c.page);
        std::vector<unsigned char> bytes = ReadFile(Fixture(std::string(c.page) + ".swf"));
        int width = 0;
        // Null outputs are not written, so one field can be probed alone.
        get_movie_info_mem(bytes.data(), static_cast<int>(bytes.size()), nullptr, &width, nullptr, nullptr,
                           nullptr);
        EXPECT_EQ(c.probed, width);
        ScopedRenderHandler render;
        std::unique_ptr<movie_def_impl> m(create_movie_mem(bytes.data(), static_cast<int>(bytes.size())));
        ASSERT_TRUE(m);
        EXPECT_EQ(c.width, m->get_width());
        EXPECT_EQ(100, m->get_height());
        EXPECT_EQ(10, m->get_version());
        EXPECT_FLOAT_EQ(24, m->get_frame_rate());
    }
}

TEST_F(MovieLoading, SizeChecksAsFileAndAsMemory) {
    ScopedRenderHandler render;
    std::vector<unsigned char> bytes = ReadFile(Fixture("basic.swf"));
    std::unique_ptr<movie_def_impl> exact(create_movie(Fixture("basic.swf").c_str()));
    EXPECT_TRUE(exact);

    // Five bytes more: beyond the file tolerance of 4, within the memory one of 32.
    std::vector<unsigned char> padded = bytes;
    padded.insert(padded.end(), 5, 0);
    // Written into the fixture directory so create_movie meets the padding as a file on disk.
    std::string padded_path = FixtureDir() + "/padded.swf";
    WriteFile(padded_path, padded);
    {
        LogCapture log;
        EXPECT_EQ(nullptr, create_movie(padded_path.c_str()));
        EXPECT_TRUE(log.Contains("initial file size not match"));
    }
    std::unique_ptr<movie_def_impl> from_memory(
        create_movie_mem(padded.data(), static_cast<int>(padded.size())));
    EXPECT_TRUE(from_memory);

    // A compressed page ends validation at the declared length - 8.
    std::vector<unsigned char> compressed = ReadFile(Fixture("c_basic.swf"));
    pu_file file(pu_file::memory_buffer, static_cast<int>(compressed.size()), compressed.data());
    movie_def_impl checker;
    int initial = 0, logical = 0;
    // Returns 0 because integer division by 20 sends any count under 20 to 0. The logical size
    // comes from the uncompressed twin's length, and the initial size is the compressed file's
    // length.
    EXPECT_EQ(0, checker.read_only_tag(&file, &initial, &logical));
    EXPECT_EQ(static_cast<int>(bytes.size()) - 8, logical);
    EXPECT_EQ(static_cast<int>(compressed.size()), initial);

    // End followed by bytes: validation fails and creation stops at the first check.
    std::vector<unsigned char> trailing = ReadFile(Fixture("end_trailing.swf"));
    pu_file trailing_file(pu_file::memory_buffer, static_cast<int>(trailing.size()), trailing.data());
    // The 12345 sentinel shows that a failed validation leaves the initial size unwritten.
    initial = logical = 12345;
    EXPECT_EQ(-1, checker.read_only_tag(&trailing_file, &initial, &logical));
    EXPECT_EQ(12345, initial);
    {
        LogCapture log;
        EXPECT_EQ(nullptr, create_movie_mem(trailing.data(), static_cast<int>(trailing.size())));
        EXPECT_TRUE(log.Contains("initial file size not match"));
    }
    {
        // Reading alone stops at the End tag with the safety message.
        LogCapture log;
        pu_file again(pu_file::memory_buffer, static_cast<int>(trailing.size()), trailing.data());
        movie_def_impl m;
        // Stopping at End is not an early stop, so read still returns true.
        EXPECT_TRUE(m.read(&again));
        EXPECT_TRUE(log.Contains("hit stream-end tag, but not at the end of the file yet"));
    }
}

TEST_F(MovieLoading, TagCountEstimateAndSignature) {
    // The estimate is the tag count divided by 20 in integer arithmetic: any count from 40 to 59
    // gives 2, and any count below 20 gives 0.
    for (auto [page, expected] :
         {std::pair<const char*, int>{"tags45.swf", 2}, {"tags19.swf", 0}, {"c_tags45.swf", 2}}) {
        std::vector<unsigned char> bytes = ReadFile(Fixture(page));
        EXPECT_EQ(expected, movie_def_impl::count_movie_mem_tag(bytes.data(), static_cast<int>(bytes.size())))
            << page;
    }
    std::vector<unsigned char> bytes = ReadFile(Fixture("basic.swf"));
    // A bad signature makes the probe reset version to 0 while width keeps its sentinel 33. The
    // estimate returns -1 and creation returns null.
    bytes[0] = 'X';
    int version = 7, width = 33;
    get_movie_info_mem(bytes.data(), static_cast<int>(bytes.size()), &version, &width, nullptr, nullptr,
                       nullptr);
    EXPECT_EQ(0, version);
    EXPECT_EQ(33, width);
    EXPECT_EQ(-1, movie_def_impl::count_movie_mem_tag(bytes.data(), static_cast<int>(bytes.size())));
    ScopedRenderHandler render;
    EXPECT_EQ(nullptr, create_movie_mem(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(nullptr, create_movie("/nonexistent/page.swf"));
    // Even a file that cannot be opened zeroes the version output.
    version = 3;
    get_movie_info("/nonexistent/page.swf", &version, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, version);
}

TEST_F(MovieLoading, ShortBuffersThatAreNotPagesGiveNull) {
    // Within the memory tolerance of 32 bytes a failed validation once left
    // both sizes at 0 and passed, so any short buffer became a 0x0 page.
    auto le32 = [](std::vector<unsigned char>& out, uint32_t v) {
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    };
    struct ShortCase {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    std::vector<ShortCase> cases;
    cases.push_back({"eight zero bytes", std::vector<unsigned char>(8, 0)});
    cases.push_back({"32 bytes of 0xAB", std::vector<unsigned char>(32, 0xAB)});
    {
        // The little-endian length 16 equals the buffer size, so only the signature is wrong.
        std::vector<unsigned char> b = {'X', 'W', 'S', 10};
        le32(b, 16);
        b.resize(16, 0);
        cases.push_back({"wrong signature, length 16", b});
    }
    {
        // A 13-byte GIF header: a plausible signature from another format, shorter than any page
        // header plus rect.
        std::vector<unsigned char> b = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
        cases.push_back({"another format's header", b});
    }
    ScopedRenderHandler render;
    for (ShortCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nullptr, create_movie_mem(c.bytes.data(), static_cast<int>(c.bytes.size())));
    }
}

// No ScopedRenderHandler here: creation still returns a definition, but it logs the parse error
// and reads no frame.
TEST_F(MovieLoading, ReadingNeedsARenderHandler) {
    std::vector<unsigned char> bytes = ReadFile(Fixture("basic.swf"));
    LogCapture log;
    std::unique_ptr<movie_def_impl> m(create_movie_mem(bytes.data(), static_cast<int>(bytes.size())));
    ASSERT_TRUE(m); // returned with what it holds
    EXPECT_TRUE(log.Contains("error: zarvo Render not ready (parse)"));
    EXPECT_EQ(0, m->get_loading_frame());
}

// Counts the compressed bytes a load takes from its source.
struct CountingSource {
    std::vector<unsigned char> bytes;
    int read = 0;
    int position = 0;

    static int Read(void* dst, int count, void* data) {
        CountingSource* s = static_cast<CountingSource*>(data);
        // Clamped to the bytes left, so a read at the end returns 0 and copies nothing.
        int n = std::min(count, static_cast<int>(s->bytes.size()) - s->position);
        memcpy(dst, s->bytes.data() + s->position, static_cast<size_t>(n));
        s->position += n;
        s->read += n;
        return n;
    }
    static int Seek(int p, void* data) {
        CountingSource* s = static_cast<CountingSource*>(data);
        // Out-of-range positions are clamped into [0, size] instead of failing.
        s->position = std::min(std::max(p, 0), static_cast<int>(s->bytes.size()));
        return 0;
    }
    static int Tell(const void* data) { return static_cast<const CountingSource*>(data)->position; }
    static bool Eof(void* data) {
        CountingSource* s = static_cast<CountingSource*>(data);
        return s->position >= static_cast<int>(s->bytes.size());
    }
    static int End(void* data) {
        CountingSource* s = static_cast<CountingSource*>(data);
        s->position = static_cast<int>(s->bytes.size());
        return 0;
    }

    pu_file File() { return pu_file(this, Read, nullptr, Seek, End, Tell, Eof, nullptr); }
};

// Builds a CWS page, version 10, whose little-endian length field is declared rather than the real
// length. The body is compressed by Python's zlib at level 9 through temporary files in the
// fixture directory.
std::vector<unsigned char> CompressedPage(uint32_t declared, const std::vector<unsigned char>& body) {
    std::string in = FixtureDir() + "/bomb_body";
    std::string out = FixtureDir() + "/bomb_z";
    WriteFile(in, body);
    EXPECT_TRUE(slidestest::Shell("/usr/bin/python3 -c \"import zlib,sys; open(sys.argv[2],'wb').write("
                                  "zlib.compress(open(sys.argv[1],'rb').read(), 9))\" " +
                                  in + " " + out));
    std::vector<unsigned char> page = {'C', 'W', 'S', 10};
    for (int i = 0; i < 4; i++) {
        page.push_back(static_cast<unsigned char>(declared >> (8 * i)));
    }
    std::vector<unsigned char> z = ReadFile(out);
    page.insert(page.end(), z.begin(), z.end());
    return page;
}

TEST_F(MovieLoading, DeclaredLengthOverTheLimitIsRefusedBeforeInflating) {
    // 32 MiB of zeros behind a header declaring 4 GiB - 1.
    std::vector<unsigned char> body = {0x00}; // RECT with 0 bits
    // Zeros compress to a small input, so reading far past 8 bytes would mean the body was being
    // inflated.
    body.resize(32u << 20, 0);
    CountingSource source;
    source.bytes = CompressedPage(0xFFFFFFFFu, body);
    {
        pu_file file = source.File();
        movie_def_impl m;
        // Both size outputs are null; read_only_tag must accept that when it refuses.
        EXPECT_EQ(-1, m.read_only_tag(&file, nullptr, nullptr));
        EXPECT_LE(source.read, 8);
    }
    ScopedRenderHandler render;
    LogCapture log;
    EXPECT_EQ(nullptr, create_movie_mem(source.bytes.data(), static_cast<int>(source.bytes.size())));
    EXPECT_TRUE(log.Contains("over the limit"));

    // Under a lowered limit, a page within it whose one tag claims far more
    // than the page stops at the tag header.
    swf_limits saved = get_swf_limits();
    get_swf_limits().max_page_length = 1u << 20;
    // Padded with zeros to 16 MiB. The declared length equals the lowered limit, so only the tag's
    // own claimed length can stop the walk.
    std::vector<unsigned char> big = {0x00, 0x00, 0x0C, 0x01, 0x00, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x10};
    big.resize(16u << 20, 0);
    source.bytes = CompressedPage(1u << 20, big);
    source.read = 0;
    source.position = 0;
    pu_file file = source.File();
    movie_def_impl m;
    EXPECT_EQ(-1, m.read_only_tag(&file, nullptr, nullptr));
    // Well under the compressed size of the padding: the walk stopped at the tag header instead of
    // inflating to find the tag's end.
    EXPECT_LT(source.read, 64 * 1024);
    // Restored so later tests in the run see the default limits.
    get_swf_limits() = saved;
}

TEST_F(MovieLoading, ControlTagsBuildADefinitionReleasedInOneSweep) {
    // Loaders for the control tags these pages use; unregistered at the end so other tests see
    // only the engine's loaders.
    slidestest::RegisterTestLoaders();
    for (const char* page : {"basic.swf", "c_basic.swf"}) {
        SCOPED_TRACE(page);
        ScopedRenderHandler render;
        LogCapture log;
        std::unique_ptr<movie_def_impl> m(create_movie(Fixture(page).c_str()));
        ASSERT_TRUE(m);
        EXPECT_EQ(3, m->get_frame_count());
        EXPECT_EQ(3u, m->get_playlist(0).size()); // background and two placements
        EXPECT_EQ(2u, m->get_playlist(1).size());
        EXPECT_EQ(2u, m->get_playlist(2).size());
        EXPECT_TRUE(m->get_playlist(3).empty());
        character_def* sprite = m->get_character_def(2);
        ASSERT_TRUE(sprite);
        EXPECT_STREQ("sprite_character", sprite->get_tag_name());
        EXPECT_EQ(9u, m_all_execute_tag.size()); // seven in the page, two in the sprite

        std::unique_ptr<movie_root> root(m->create_instance());
        // Advancing by 0 executes frame 0's playlist. Placing undefined character 3 logs an error,
        // and only two layers result.
        root->advance(0);
        EXPECT_EQ(2, root->get_my_layer_count());
        EXPECT_STREQ("clip1", root->get_my_layer_name(0));
        EXPECT_TRUE(log.Contains("error: sprite::add_display_object(): unknown cid = 3"));
        EXPECT_EQ(0x30, root->get_background_color().m_b);
        // Two advances take the root from frame 0 to frame 2, where the background's blue channel
        // has changed.
        root->advance(1.0f / 12.5f);
        root->advance(1.0f / 12.5f);
        EXPECT_EQ(0x60, root->get_background_color().m_b);
        EXPECT_EQ(2, root->get_current_frame());
        // The instance is released before the sweep. The definition m outlives free_all_resource
        // and is deleted at the end of the iteration.
        root.reset();
        free_all_resource();
        EXPECT_TRUE(m_all_execute_tag.empty());
        EXPECT_TRUE(m_all_character.empty());
        EXPECT_TRUE(m_all_sprite_definition.empty());
    }
    slidestest::UnregisterTestLoaders();
}

TEST_F(MovieLoading, JpegTagsDecodeDuringThePageWalk) {
    slidestest::RegisterTestLoaders();
    for (const char* page : {"jpeg.swf", "c_jpeg.swf", "ffmpeg.swf", "c_ffmpeg.swf"}) {
        SCOPED_TRACE(page);
        ScopedRenderHandler render;
        std::unique_ptr<movie_def_impl> m(create_movie(Fixture(page).c_str()));
        ASSERT_TRUE(m);
        // Index 0 catches "ffmpeg.swf" and index 2 catches "c_ffmpeg.swf"; both expect two 320x240
        // frames.
        std::vector<std::string> expected =
            page[0] == 'f' || page[2] == 'f'
                ? std::vector<std::string>{"create_bitmap_info_rgb 320 240", "create_bitmap_info_rgb 320 240"}
                : std::vector<std::string>{"create_bitmap_info_rgb 16 16",
                                           "create_bitmap_info_rgb 24 8",
                                           "create_bitmap_info_rgb 20 12",
                                           "create_bitmap_info_rgb 20 12",
                                           "create_bitmap_info_rgba 20 12",
                                           "create_bitmap_info_rgba 4 3"}; // the lossless tag, engine loader
        EXPECT_EQ(expected, render.handler.Matching("create_bitmap_info"));
        free_all_resource();
        // Every bitmap created during the walk is deleted by the sweep, one for one.
        EXPECT_EQ(expected.size(), render.handler.Matching("delete_bitmap_info").size());
    }
    slidestest::UnregisterTestLoaders();
}

TEST_F(MovieLoading, SelfPlacingSpriteStopsAtTheLimits) {
    slidestest::RegisterTestLoaders();
    swf_limits saved = get_swf_limits();
    // Two settings, so each limit alone is shown to stop the self-placing sprite: a tight
    // character cap under loose nesting, then tight nesting under a loose cap.
    for (auto [nesting, characters] : {std::pair<int, size_t>{64, 2000}, {6, 100000}}) {
        get_swf_limits().max_sprite_nesting = nesting;
        get_swf_limits().max_characters = characters;
        ScopedRenderHandler render;
        LogCapture log;
        std::unique_ptr<movie_def_impl> m(create_movie(Fixture("self_sprite.swf").c_str()));
        ASSERT_TRUE(m);
        std::unique_ptr<movie_root> root(m->create_instance());
        root->advance(0.1f);
        root->advance(0.1f);
        root->display();
        // The character registry never grows past the cap, even after two advances and a display.
        EXPECT_LE(m_all_character.size(), characters);
        EXPECT_TRUE(log.Contains("too many nested or placed characters"));
        root.reset();
        free_all_resource();
    }
    get_swf_limits() = saved;
    slidestest::UnregisterTestLoaders();
}

TEST_F(MovieLoading, DefinitionTagsInsideASpriteAreDropped) {
    ScopedRenderHandler render;
    LogCapture log;
    std::unique_ptr<movie_def_impl> page(slidestest::MakePageDef(2000, 2000, 10 << 8));
    sprite_definition* sprite = new sprite_definition(page.get());
    // Put in the registry so the TearDown sweep frees it; nothing else owns it.
    m_all_sprite_definition.insert(sprite);
    std::vector<unsigned char> tables = ReadFile(Fixture("img_a.jpg"));
    pu_file file(pu_file::memory_buffer, static_cast<int>(tables.size()), tables.data());
    sprite->set_jpeg_loader(jpeg_input::create_swf_jpeg2_header_only(&file)); // freed, not kept
    EXPECT_EQ(nullptr, sprite->get_jpeg_loader());
    // The sprite offers itself as the character, and the lookup shows that nothing was stored.
    sprite->add_character(5, sprite);
    EXPECT_EQ(nullptr, sprite->get_character_def(5));
    EXPECT_TRUE(log.Contains("error: jpeg tables appear in sprite tags!"));
    EXPECT_TRUE(log.Contains("error: add_character tag appears in sprite tags!"));

    // A second JPEGTables tag in a page replaces the first decoder.
    pu_file again(pu_file::memory_buffer, static_cast<int>(tables.size()), tables.data());
    page->set_jpeg_loader(jpeg_input::create_swf_jpeg2_header_only(&file));
    page->set_jpeg_loader(jpeg_input::create_swf_jpeg2_header_only(&again));
    EXPECT_NE(nullptr, page->get_jpeg_loader());
}

// Five advances of 0.5 s run past the last of the two frames, so the root must loop and still
// render.
TEST_F(MovieLoading, FfmpegPageWithFrameCountZeroPlaysItsFrames) {
    ScopedRenderHandler render;
    std::unique_ptr<movie_def_impl> m(create_movie(Fixture("ffmpeg.swf").c_str()));
    ASSERT_TRUE(m);
    EXPECT_EQ(2, m->get_loading_frame());
    EXPECT_EQ(2, m->get_frame_count());
    std::unique_ptr<movie_root> root(m->create_instance());
    for (int i = 0; i < 5; i++) {
        root->advance(0.5f);
    }
    EXPECT_TRUE(root->has_looped());
    root->display();
    EXPECT_FALSE(render.handler.Matching("begin_display").empty());
}

} // namespace movie_def_impl_test
