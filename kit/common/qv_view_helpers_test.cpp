/*
 * Tests the kit's GIF helpers and view frame accessors. A fixture writes two one-colour GIF frames
 * with giflib and joins them into animations with the gifsicle program. The GIF tests check frame
 * counts, summed delays, scale, colour, bundle lookup, and scaling with cropping, and they are
 * skipped when gifsicle is not installed. A last test sets frame parts on the main thread.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kit/common/qv_gif.h"
#include "kit/common/qv_rect_extension.h"
#include "os/paths.h"
#include "os/view/screen.h"
#include "testing/main_thread.h"
#include "testing/peer_process.h"

namespace qv_view_helpers_test {

// One 4x2 frame of a single colour index (0 red, 1 blue).
void writeFrameGif(const std::string& path, int colour) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_TRUE(gif);
    GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    // The screen is 4x2 with colour resolution 1 and background index 0; the two-colour map makes
    // index 0 red and index 1 blue.
    EGifPutScreenDesc(gif, 4, 2, 1, 0, map);
    EGifPutImageDesc(gif, 0, 0, 4, 2, false, nullptr);
    GifPixelType row[4] = {GifPixelType(colour), GifPixelType(colour), GifPixelType(colour),
                           GifPixelType(colour)};
    // Two rows of four pixels fill the 4x2 image.
    EGifPutLine(gif, row, 4);
    EGifPutLine(gif, row, 4);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct QVGifFixture : ::testing::Test {
    void SetUp() override {
        // The skip comes before the directory is made, so TearDown finds dir empty and removes
        // nothing.
        if (qvtest::FindProgram("gifsicle").empty())
            GTEST_SKIP() << "gifsicle is not installed";
        dir = qvtest::MakeTempDir("qv-gif");
        writeFrameGif(dir + "/red.gif", 0);
        writeFrameGif(dir + "/blue.gif", 1);
    }
    void TearDown() override {
        if (!dir.empty())
            qvtest::RemoveTree(dir);
    }
    // gifsicle's arguments between the program and the output.
    std::string make(const std::string& name, const std::vector<std::string>& args) {
        std::vector<std::string> argv{"gifsicle"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("-o");
        argv.push_back(dir + "/" + name);
        std::string out;
        // A failed run records a failure together with gifsicle's output, but the path is still
        // returned.
        EXPECT_EQ(qvtest::RunProgram(argv, &out), 0) << out;
        return dir + "/" + name;
    }
    std::string dir;
};

TEST_F(QVGifFixture, FrameDelaysAddUpAsTheViewerPlaysThem) {
    std::string red = dir + "/red.gif", blue = dir + "/blue.gif";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        double duration;
    } cases[] = {
        // 0.05 s, 0.005 s (stored as 0) and none: 0.05 + 0.1 + 0.1
        {"mixed.gif", {"--delay", "5", red, "--delay", "0", blue, "--no-delay", red}, 0.25},
        {"zeros.gif", {"--delay", "0", red, blue, red}, 0.3},
    };
    // Each case must give three frames, as counted by gifsicle's own info, and a second frame that
    // is blue.
    for (const auto& c : cases) {
        std::string path = make(c.name, c.args);
        std::string info;
        ASSERT_EQ(qvtest::RunProgram({"gifsicle", "--info", path}, &info), 0);
        EXPECT_NE(info.find("3 images"), std::string::npos) << info;
        auto image = qv_animatedGIFWithData(readBytes(path));
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->images().size(), 3u);
        // A zero or missing delay counts as 0.1 s, so the three zero delays of zeros.gif add up to
        // 0.3.
        EXPECT_NEAR(image->duration(), c.duration, 1e-6) << c.name << "\n" << info;
        EXPECT_EQ(image->scale(), os::Screen::main().scale());
        // Frame 1 comes from blue.gif, so the blue channel of its first pixel is full.
        EXPECT_NEAR(image->images()[1]->pixelAt(0, 0).blue, 1.0, 0.01);
    }
    auto still = qv_animatedGIFWithData(readBytes(red));
    ASSERT_TRUE(still);
    // A single-frame file still decodes but is not animated; empty data and a truncated header
    // give no image.
    EXPECT_FALSE(still->isAnimated());
    EXPECT_FALSE(qv_animatedGIFWithData({}));
    EXPECT_FALSE(qv_animatedGIFWithData({'G', 'I', 'F', '8', '9', 'a', 1}));
}

TEST_F(QVGifFixture, NamedGifComesFromTheDrovelBundle) {
    std::filesystem::create_directories(dir + "/res/Drovel.bundle");
    std::filesystem::copy_file(make("anim.gif", {"--delay", "5", dir + "/red.gif", dir + "/blue.gif"}),
                               dir + "/res/Drovel.bundle/smile.gif");
    // Points resource lookup at the temporary directory; it is reset at the end so that later
    // tests see the default.
    os::paths::setResourcesDirectory(dir + "/res");
    auto image = qv_animatedGIFNamed("smile");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->images().size(), 2u);
    EXPECT_FALSE(qv_animatedGIFNamed("absent"));
    // A name that climbs out of the bundle must not resolve, even though this path leads back to
    // the same file.
    EXPECT_FALSE(qv_animatedGIFNamed("../Drovel.bundle/smile"));
    os::paths::setResourcesDirectory("");
}

TEST_F(QVGifFixture, ScalingAndCroppingFillsTheTarget) {
    auto image = qv_animatedGIFWithData(
        readBytes(make("two.gif", {"--delay", "5", dir + "/red.gif", dir + "/blue.gif"})));
    ASSERT_TRUE(image);
    os::Size own = image->size(); // 2 x 1 points at scale 2
    struct Case {
        os::Size target;
    } cases[] = {{{8, 2}}, {{2, 4}}};
    for (const auto& c : cases) {
        auto scaled = qv_animatedImageByScalingAndCroppingToSize(image, c.target);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled->size(), c.target);
        EXPECT_EQ(scaled->images().size(), 2u);
        EXPECT_DOUBLE_EQ(scaled->duration(), image->duration());
        // Filled to every corner: no transparent edge.
        auto last = scaled->images().back();
        EXPECT_NEAR(last->pixelAt(0, 0).alpha, 1.0, 0.01);
        EXPECT_NEAR(last->pixelAt(last->pixelWidth() - 1, last->pixelHeight() - 1).blue, 1.0, 0.01);
    }
    // The image's own size and a zero size give back the same image; a single zero side or a
    // missing image gives none.
    EXPECT_EQ(qv_animatedImageByScalingAndCroppingToSize(image, own), image);
    EXPECT_EQ(qv_animatedImageByScalingAndCroppingToSize(image, {0, 0}), image);
    EXPECT_FALSE(qv_animatedImageByScalingAndCroppingToSize(image, {0, 5}));
    EXPECT_FALSE(qv_animatedImageByScalingAndCroppingToSize(nullptr, {5, 5}));
}

TEST(QVRectExtension, SettersReplaceOneComponent) {
    qvRunOnMain([] {
        os::View view(os::Rect(10, 20, 30, 40));
        setQv_width(view, 100);
        EXPECT_EQ(view.frame(), os::Rect(10, 20, 100, 40));
        setQv_x(view, 1);
        setQv_height(view, 5);
        EXPECT_EQ(view.frame(), os::Rect(1, 20, 100, 5));
        // With width 100, centre x 0 puts x at -50; with height 5, centre y 0 puts y at -2.5.
        setQv_centerX(view, 0);
        EXPECT_EQ(qv_x(view), -50);
        setQv_centerY(view, 0);
        EXPECT_EQ(qv_origin(view), (os::Point{-50, -2.5}));
        setQv_size(view, {4, 4});
        setQv_origin(view, {7, 8});
        EXPECT_EQ(view.frame(), os::Rect(7, 8, 4, 4));
        // Origin x 7 plus half of width 4 gives centre x 9.
        EXPECT_EQ(qv_centerX(view), 9);
        EXPECT_EQ(qv_size(view), (os::Size{4, 4}));
    });
}

} // namespace qv_view_helpers_test
