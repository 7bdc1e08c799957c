// The multi-instance player object: its settings, its own lookup against the
// site emulator, and its player on recordings served by nginx.
#include "kit/vod/qv_vod_object.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kit/vod/records/vod_globale_config.h"
#include "os/audio/audio_device.h"
#include "os/audio/audio_session.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "testing/heartbeat_thread.h"
#include "testing/main_thread.h"
#include "testing/nginx_peer.h"
#include "testing/recording_fixtures.h"
#include "testing/site_emulator.h"

using namespace std::chrono_literals;

namespace qv_vod_object_test {

// Each test gets a temporary data home and a WAV file as audio output. It also gets a reset audio
// session, a running site emulator, and httpMode on so requests use plain http.
class QVVodObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = qvtest::MakeTempDir("qv-vodobject");
        os::paths::setDataHome(m_dir + "/home");
        os::AudioDeviceSettings audio;
        audio.output = os::AudioDeviceSettings::Output::WavFile;
        audio.outputPath = m_dir + "/out.wav";
        os::AudioDevice::setSettings(audio);
        os::AudioSession::sharedInstance().resetForTesting();
        ASSERT_TRUE(m_site.Start());
        VodGlobaleConfig::sharedInstance().httpMode = true;
    }
    // Objects are released on the main loop, so their players are destroyed there. An empty
    // heartbeat task and one main-loop pass let queued work run before the global config, audio
    // settings and data home are reset and the directory removed.
    void TearDown() override {
        qvRunOnMain([&] { m_objects.clear(); });
        qvRunOnHeartbeat([] {});
        qvServeMainUntil([] { return true; });
        VodGlobaleConfig::sharedInstance().init();
        VodGlobaleConfig::sharedInstance().httpMode = false;
        VodGlobaleConfig::sharedInstance().vodTimeFlag = false;
        os::AudioDevice::setSettings(os::AudioDeviceSettings{});
        os::paths::setDataHome("");
        qvtest::RemoveTree(m_dir);
    }
    // Each object is made on the main loop and kept in m_objects, so it lives until TearDown.
    std::shared_ptr<QVVodObject> object() {
        std::shared_ptr<QVVodObject> o;
        qvRunOnMain([&] { o = QVVodObject::init(); });
        m_objects.push_back(o);
        return o;
    }
    // A lookup record aimed at the emulator's port with webcast ID V1.
    std::shared_ptr<QVConnectInfo> info() const {
        auto i = std::make_shared<QVConnectInfo>();
        i->setDomain("127.0.0.1:" + std::to_string(m_site.Port()));
        i->setWebcastID("V1");
        i->nickName = "n";
        return i;
    }

    std::string m_dir;
    qvtest::SiteEmulator m_site;
    std::vector<std::shared_ptr<QVVodObject>> m_objects;
    std::shared_ptr<VodPlayDelegate> m_delegate = std::make_shared<VodPlayDelegate>();
};

TEST_F(QVVodObjectTest, SettingsReachThePlayerAndTheProcess) {
    struct Row {
        int32_t cacheMax;
        int32_t cacheNum;
    };
    // cacheNum_Max 0 and -1 become 10, and 3 stays 3. Option 1, set before the player exists,
    // reads back as 5 once the player is made.
    for (const Row& row : {Row{0, 10}, Row{-1, 10}, Row{3, 3}}) {
        auto o = object();
        qvRunOnMain([&] {
            o->cacheNum_Max = row.cacheMax;
            o->setSessionCategoryOption(1); // before the player exists
            o->setIsFlv(true);
            o->createVodPlayerWithDownItem(nullptr, m_delegate);
            ASSERT_TRUE(o->player());
            EXPECT_EQ(o->player()->cacheNum, row.cacheNum);
            EXPECT_EQ(o->player()->sessionCategoryOption(), 5u);
            EXPECT_TRUE(o->player()->multiEnable());
            EXPECT_TRUE(o->player()->flvEnabled);
            // A null item only prepares the player.
            EXPECT_FALSE(o->player()->playItem);
            EXPECT_FALSE(o->player()->isOnlinePlay());
            EXPECT_EQ(o->player()->delegate.lock(), m_delegate);
        });
    }
    // setIsHttps flips httpMode the other way. setIsAutoRequestMore(false) leaves vodTimeFlag
    // true, because it only stores the value.
    auto o = object();
    qvRunOnMain([&] {
        o->setIsHttps(true);
        EXPECT_FALSE(VodGlobaleConfig::sharedInstance().httpMode);
        o->setIsHttps(false);
        EXPECT_TRUE(VodGlobaleConfig::sharedInstance().httpMode);
        o->setAutoRequestMore(true);
        EXPECT_TRUE(VodGlobaleConfig::sharedInstance().vodTimeFlag);
        o->setIsAutoRequestMore(false);
        EXPECT_TRUE(VodGlobaleConfig::sharedInstance().vodTimeFlag);
        o->setHardwareAccelerate(true);
        EXPECT_TRUE(VodGlobaleConfig::sharedInstance().hardwareAccelerate);
    });
    EXPECT_EQ(QVVodObject::getVodOnlineFilesPath(), os::paths::documentsDirectory() + "/onLine/");
}

TEST_F(QVVodObjectTest, LookupCompletesAtOnceOrAfterTheRecordXml) {
    std::ofstream(m_site.DataDir() + "/rec.xml") << R"(<conf storage="55" starttime="s" endtime="e"/>)";
    m_site.SetAnswer(
        "/webcast/site/loginVodEnhanced", 200,
        nlohmann::json{{"result", 1},
                       {"vodId", "V1"},
                       {"xmlUrl", "http://127.0.0.1:" + std::to_string(m_site.Port()) + "/rec.xml"},
                       {"connectSvr", "lb"}}
            .dump(),
        "application/json");
    for (bool more : {false, true}) {
        SCOPED_TRACE(more);
        auto o = object();
        int calls = 0;
        std::shared_ptr<downItem> got;
        unsigned long code = 0;
        qvRunOnMain([&] {
            o->setIsHttps(false);
            o->setIsAutoRequestMore(more);
            o->request(info(), [&](const std::shared_ptr<downItem>& item, unsigned long c) {
                ++calls;
                got = item;
                code = c;
            });
        });
        ASSERT_TRUE(qvServeMainUntil([&] { return calls > 0; }));
        EXPECT_EQ(code, 1u);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->strAlbAddress, "http://lb");
        EXPECT_EQ(got->fileSize, more ? "55" : "0");
        // The setIsHttps(false) given before the request reached the web access.
        EXPECT_FALSE(o->webaccess()->httpsAPI());
    }
    // An object released before the answer: null and 2.
    m_site.SetDelay("/webcast/site/loginVodEnhanced", 500);
    int calls = 0;
    unsigned long code = 0;
    qvRunOnMain([&] {
        auto gone = QVVodObject::init();
        gone->request(info(), [&](const std::shared_ptr<downItem>& item, unsigned long c) {
            ++calls;
            code = item ? 99 : c;
        });
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return calls > 0; }));
    EXPECT_EQ(code, 2u);
}

// Both items play on one player. The second init and the access log show b.xml was fetched.
// destroyVodPlayer then drops the player and marks it destroyed.
TEST_F(QVVodObjectTest, ASecondItemReplacesTheFirstOnTheSamePlayer) {
    const std::string rec = m_dir + "/rec";
    std::filesystem::create_directories(rec);
    // The test is skipped when the recording cannot be made.
    if (!qvtest::recording::MakeAvFlv(rec + "/main.flv", 2)) {
        GTEST_SKIP() << "ffmpeg with libx264 and aac needed";
    }
    for (const char* name : {"a", "b"}) {
        // Both record files point at the same main.flv.
        std::ofstream(rec + "/" + name + ".xml")
            << "<conf duration=\"2.0\" flv=\"main.flv\" videowidth=\"96\" videoheight=\"64\" "
               "starttime=\"2014-05-01 10:00:00\"></conf>\n";
    }
    qvtest::NginxPeer nginx;
    ASSERT_TRUE(nginx.Start("location /rec/ { alias " + rec + "/; access_log " + m_dir + "/access.log; }\n"));
    int inits = 0;
    // Counts only inits with result 0.
    m_delegate->onInit = [&](int32_t result, bool, int32_t, const nlohmann::json&) { inits += result == 0; };
    auto o = object();
    auto item = [&](const char* name) {
        auto i = std::make_shared<downItem>();
        i->strDownloadID = name;
        i->strURL = nginx.Url(std::string("/rec/") + name + ".xml");
        i->mDomain = "127.0.0.1";
        return i;
    };
    qvRunOnMain([&] { o->createVodPlayerWithDownItem(item("a"), m_delegate); });
    // The first item must be initialised before the second is given.
    ASSERT_TRUE(qvServeMainUntil([&] { return inits == 1; }));
    std::shared_ptr<VodPlayer> first = o->player();
    qvRunOnMain([&] { o->createVodPlayerWithDownItem(item("b"), m_delegate); });
    ASSERT_TRUE(qvServeMainUntil([&] { return inits == 2; }));
    EXPECT_EQ(o->player(), first);
    EXPECT_EQ(o->player()->playItem->strDownloadID, "b");
    const std::string log = qvmediatest::ReadFile(m_dir + "/access.log");
    EXPECT_NE(log.find("/rec/b.xml"), std::string::npos);
    qvRunOnMain([&] { o->destroyVodPlayer(); });
    EXPECT_FALSE(o->player());
    // The test still holds first, so its destroyed flag can be read after the object let it go.
    EXPECT_TRUE(first->isDestroy());
}

} // namespace qv_vod_object_test
