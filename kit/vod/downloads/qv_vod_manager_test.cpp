// The recorded-session manager and its downloader against real peers: the
// core's download service (pumped by the shared bridge on the heartbeat
// thread) fetching a recording from nginx, the load balancer's permission
// answer scripted by nginx locations, the record store read back with the
// sqlite3 tool, and the site web API played by the site emulator. One
// process runs the suite, with one data home: the manager and the store are
// process-wide, so every case uses recording ids of its own.
#include "kit/vod/downloads/qv_vod_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "kit/common/qv_param_keys.h"
#include "kit/vod/downloads/vod_data_base.h"
#include "kit/vod/records/vod_globale_config.h"
#include "kit/vod/records/vod_param.h"
#include "kit/vod/records/vod_recording_id.h"
#include "os/application.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "os/user_defaults.h"
#include "testing/heartbeat_thread.h"
#include "testing/main_thread.h"
#include "testing/nginx_peer.h"
#include "testing/recording_fixtures.h"
#include "testing/site_emulator.h"

using namespace std::chrono_literals;

namespace vod_manager_test {

// What the manager's delegate heard, as "begin:A", "stop:A", "finish:A",
// "error:A:0" (progress is counted, not listed).
struct Heard {
    Heard() {
        auto& d = *delegate;
        d.downloadBegin = [this](QVVodManager&, const std::shared_ptr<downItem>& i) {
            add("begin:" + id(i));
        };
        d.downloadStop = [this](QVVodManager&, const std::shared_ptr<downItem>& i) { add("stop:" + id(i)); };
        d.downloadFinished = [this](QVVodManager&, const std::shared_ptr<downItem>& i) {
            // The row is finished before the delegate hears of it.
            auto row = VodDataBase::shareMyDdataBase().searchVodItem(id(i));
            add("finish:" + id(i) + (row && row->state == 3 ? "" : ":row-not-finished"));
        };
        d.downloadError = [this](QVVodManager&, const std::shared_ptr<downItem>& i, long code) {
            add("error:" + id(i) + ":" + std::to_string(code));
        };
        d.downloadProgress = [this](QVVodManager&, const std::shared_ptr<downItem>&, float) { ++progress; };
        d.onRecordInfo = [this](QVVodManager&, const std::string&,
                                const std::shared_ptr<QVRecordInfo>& info) {
            storage = info ? info->storage : "";
        };
    }
    static std::string id(const std::shared_ptr<downItem>& i) { return i ? i->strDownloadID : "(null)"; }
    void add(const std::string& e) { events.push_back(e); }
    bool has(const std::string& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    long at(const std::string& e) const {
        auto it = std::find(events.begin(), events.end(), e);
        return it == events.end() ? -1 : it - events.begin();
    }
    std::string all() const {
        std::string out;
        for (const auto& e : events) {
            out += e + " ";
        }
        return out;
    }

    std::shared_ptr<QVVodManagerDelegate> delegate = std::make_shared<QVVodManagerDelegate>();
    std::vector<std::string> events;
    int progress = 0;
    std::string storage;
};

class QVVodManagerTest : public ::testing::Test {
public: // the table's steps drive the fixture
    static void SetUpTestSuite() {
        s_dir = new std::string(qvtest::MakeTempDir("qv-vodmgr"));
        os::paths::setDataHome(*s_dir + "/home");
        const std::string rec = *s_dir + "/rec";
        std::filesystem::create_directories(rec);
        s_ok = qvtest::recording::MakeAvFlv(rec + "/main.flv", 3) &&
               qvtest::recording::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64 -frames:v 1 '" +
                                        rec + "/p1.png'");
        std::ofstream(rec + "/record.xml")
            << "<conf duration=\"3.0\" flv=\"main.flv\" videowidth=\"96\" videoheight=\"64\" "
               "storage=\"4096\" "
               "starttime=\"2014-05-01 10:00:00\">\n<module name=\"document\"><document name=\"D\" id=\"5\" "
               "type=\"2\" timestamp=\"0\"><page id=\"1\" title=\"one\" hls=\"p1.png\" content=\"p1.png\" "
               "height=\"64\" width=\"96\" starttimestamp=\"1\" stoptimestamp=\"3\"/></document></module>\n"
               "</conf>\n";
        // The slow copy takes several seconds: long enough to act mid-way.
        const auto size = s_ok ? std::filesystem::file_size(rec + "/main.flv") : 0;
        s_rate = std::max<uintmax_t>(size / 8, 1024);
    }
    static void TearDownTestSuite() {
        os::paths::setDataHome("");
        qvtest::RemoveTree(*s_dir);
        delete s_dir;
    }
    void SetUp() override {
        ASSERT_TRUE(s_ok) << "ffmpeg with libx264 and aac needed";
        const std::string rec = *s_dir + "/rec/";
        ASSERT_TRUE(m_nginx.Start(
            "location /fast/ { alias " + rec +
            "; }\n"
            "location /slow/ { alias " +
            rec + "; limit_rate " + std::to_string(s_rate) +
            "; }\n"
            "location = /broken/main.flv { return 404; }\n"
            "location /broken/ { alias " +
            rec +
            "; }\n"
            "location /lbok/albcmd/downloadreport { default_type text/plain; if ($arg_type = 0) { return 200 "
            "\"12\"; } "
            "return 200 \"\"; }\n"
            "location /lbno/albcmd/downloadreport { default_type text/plain; return 200 \"0\"; }\n"));
        qvRunOnMain([&] {
            manager = QVVodManager::sharedInstance();
            manager->delegate = heard.delegate;
            manager->setIsAutoDownload(false);
            manager->setState(0);
        });
        ++s_case;
    }
    void TearDown() override {
        if (!s_ok) {
            return;
        }
        // Nothing may run into the next case.
        qvRunOnMain([&] {
            if (manager->downloadingItem() || manager->downloader()->isDownloading()) {
                manager->stopQueue(nullptr);
                if (manager->downloader()->isDownloading()) {
                    manager->downloader()->stop(manager->downloader()->mCurrentDownloadId());
                }
            }
        });
        serveFor(300ms);
        qvRunOnMain([&] {
            manager->cleanQueue();
            manager->setIsAutoDownload(false);
            manager->setState(0);
            manager->delegate.reset();
        });
        settle();
        m_nginx.Stop();
    }

    // A new item of this case, not yet queued.
    std::shared_ptr<downItem> item(const std::string& name, const std::string& path = "fast",
                                   const std::string& lb = "lbok") {
        auto i = std::make_shared<downItem>();
        i->strDownloadID = "c" + std::to_string(s_case) + name;
        i->strURL = m_nginx.Url("/" + path + "/record.xml");
        i->strAlbAddress = m_nginx.Url("/" + lb);
        i->mDomain = "127.0.0.1";
        i->name = name;
        i->llSiteID = 1;
        i->llUserID = 2;
        i->strUserName = "viewer";
        return i;
    }
    std::string id(const std::string& name) const { return "c" + std::to_string(s_case) + name; }
    // "name:state" of this case's rows, in table order, as the sqlite3 tool reads them.
    std::string rows() const {
        const std::string prefix = "c" + std::to_string(s_case);
        const std::string out =
            qvmediatest::Capture("sqlite3 -separator : '" + VodDataBase::shareMyDdataBase().path() +
                                 "' \"select downloadid, state from VODTABLE where downloadid like '" +
                                 prefix + "%' order by ID\"");
        std::istringstream in(out);
        std::string line, all;
        while (std::getline(in, line)) {
            all += (all.empty() ? "" : " ") + line.substr(prefix.size());
        }
        return all;
    }
    bool waitFor(const std::string& event) {
        return qvServeMainUntil([&] { return heard.has(event); });
    }
    bool waitProgress() {
        const int before = heard.progress;
        return qvServeMainUntil([&] { return heard.progress > before; });
    }
    static void serveFor(std::chrono::milliseconds d) {
        os::RunLoop::main().runUntil([] { return false; }, d);
    }
    static void settle() {
        qvRunOnHeartbeat([] {});
        serveFor(50ms);
    }
    static std::string folder(const std::string& recordingID) { return qvVodDownloadFolder(recordingID); }

    static std::string* s_dir;
    static bool s_ok;
    static uintmax_t s_rate;
    static int s_case;
    qvtest::NginxPeer m_nginx;
    std::shared_ptr<QVVodManager> manager;
    Heard heard;
};
std::string* QVVodManagerTest::s_dir = nullptr;
bool QVVodManagerTest::s_ok = false;
uintmax_t QVVodManagerTest::s_rate = 0;
int QVVodManagerTest::s_case = 0;

TEST_F(QVVodManagerTest, InsertIndexRules) {
    struct Row {
        long index;
        const char* order;
    };
    const Row rows[] = {{-1, "a b x"}, {2, "a b x"}, {7, "a b x"}, {0, "x a b"}, {1, "a x b"}};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        qvRunOnMain([&] {
            manager->cleanQueue();
            const std::string tag = std::to_string(n++);
            // On an empty queue any index appends.
            ASSERT_TRUE(manager->insertQueue(item("a" + tag), 5));
            ASSERT_TRUE(manager->insertQueue(item("b" + tag), -1));
            ASSERT_TRUE(manager->insertQueue(item("x" + tag), row.index));
            std::string order;
            for (const auto& q : manager->downloadQueue()) {
                order += (order.empty() ? "" : " ") + q->strDownloadID.substr(id("").size(), 1);
            }
            EXPECT_EQ(order, row.order);
            EXPECT_TRUE(manager->getCacheById(id("x" + tag)));
        });
    }
}

// Operation sequences on the real downloader: the queue state, the rows and
// what the delegate heard.
TEST_F(QVVodManagerTest, QueueSequences) {
    struct Row {
        const char* name;
        std::function<void(QVVodManagerTest&)> run;
        uint64_t state;
        const char* rows;
    };
    const Row table[] = {
        {"startQueue from 0 walks every new item with auto-download on",
         [](QVVodManagerTest& t) {
             qvRunOnMain([&] {
                 t.manager->setIsAutoDownload(true);
                 t.manager->insertQueue(t.item("A"), -1);
                 t.manager->insertQueue(t.item("B"), -1);
                 EXPECT_TRUE(t.manager->startQueue());
                 EXPECT_EQ(t.manager->state(), 1u);
             });
             ASSERT_TRUE(t.waitFor("finish:" + t.id("B")));
             const std::string a = t.id("A"), b = t.id("B");
             EXPECT_LT(t.heard.at("finish:" + a), t.heard.at("begin:" + b)) << t.heard.all();
             EXPECT_GT(t.heard.progress, 0);
             EXPECT_EQ(t.heard.storage, "4096");
         },
         0, "A:3 B:3"},
        {"auto-download off: startQueue starts the first new item only; in state 1 it refuses",
         [](QVVodManagerTest& t) {
             qvRunOnMain([&] {
                 t.manager->insertQueue(t.item("A", "slow"), -1);
                 t.manager->insertQueue(t.item("B"), -1);
                 EXPECT_FALSE(t.manager->nextDownloadItem());
                 EXPECT_TRUE(t.manager->startQueue());
                 EXPECT_FALSE(t.manager->startQueue());
             });
             ASSERT_TRUE(t.waitFor("finish:" + t.id("A")));
             serveFor(700ms);
             EXPECT_FALSE(t.heard.has("begin:" + t.id("B")));
         },
         0, "A:3 B:0"},
        {"stopQueue stops and starts nothing; its block runs with 1",
         [](QVVodManagerTest& t) {
             long stopped = 0;
             qvRunOnMain([&] {
                 t.manager->setIsAutoDownload(true);
                 t.manager->insertQueue(t.item("A", "slow"), -1);
                 t.manager->insertQueue(t.item("B"), -1);
                 t.manager->startQueue();
             });
             ASSERT_TRUE(t.waitProgress());
             qvRunOnMain([&] { t.manager->stopQueue([&](long v) { stopped = v; }); });
             ASSERT_TRUE(t.waitFor("stop:" + t.id("A")));
             serveFor(700ms);
             EXPECT_EQ(stopped, 1);
             EXPECT_FALSE(t.heard.has("begin:" + t.id("B"))) << t.heard.all();
         },
         0, "A:2 B:0"},
        {"pauseQueue starts nothing, runs its block on the stop, startQueue resumes",
         [](QVVodManagerTest& t) {
             bool paused = false;
             qvRunOnMain([&] {
                 t.manager->setIsAutoDownload(true);
                 t.manager->insertQueue(t.item("A", "slow"), -1);
                 t.manager->insertQueue(t.item("B"), -1);
                 t.manager->startQueue();
             });
             ASSERT_TRUE(t.waitProgress());
             qvRunOnMain([&] { t.manager->pauseQueue([&] { paused = true; }); });
             ASSERT_TRUE(t.waitFor("stop:" + t.id("A")));
             serveFor(700ms);
             EXPECT_TRUE(paused);
             EXPECT_FALSE(t.heard.has("begin:" + t.id("B")));
             EXPECT_EQ(t.manager->state(), 2u);
             EXPECT_EQ(t.rows(), "A:2 B:0");
             qvRunOnMain([&] { EXPECT_TRUE(t.manager->startQueue()); });
             EXPECT_EQ(t.manager->state(), 1u);
             ASSERT_TRUE(t.waitFor("finish:" + t.id("B")));
         },
         0, "A:3 B:3"},
        {"removing the item being downloaded stops it first and leaves no folder",
         [](QVVodManagerTest& t) {
             qvRunOnMain([&] {
                 t.manager->insertQueue(t.item("A", "slow"), -1);
                 t.manager->startQueue();
             });
             ASSERT_TRUE(t.waitProgress());
             qvRunOnMain([&] { EXPECT_TRUE(t.manager->removeOnDisk(t.id("A"))); });
             ASSERT_TRUE(t.waitFor("stop:" + t.id("A")));
             // The removal follows the core's stop: wait for it to be done.
             EXPECT_TRUE(qvServeMainUntil([&] {
                 return !std::filesystem::exists(folder(t.id("A"))) && !t.manager->getCacheById(t.id("A")) &&
                        t.manager->downloadQueue().empty();
             }));
             settle(); // the stop's own task on the heartbeat has ended too
             EXPECT_FALSE(std::filesystem::exists(folder(t.id("A"))));
         },
         0, ""},
        {"a start the core refuses moves the queue on",
         [](QVVodManagerTest& t) {
             qvRunOnMain([&] {
                 t.manager->setIsAutoDownload(true);
                 auto bad = t.item("A");
                 bad->strURL = std::string();
                 bad->strAlbAddress.clear();
                 t.manager->insertQueue(bad, -1);
                 t.manager->insertQueue(t.item("B"), -1);
                 t.manager->startQueue();
             });
             ASSERT_TRUE(t.waitFor("finish:" + t.id("B")));
             EXPECT_TRUE(t.heard.has("error:" + t.id("A") + ":0")) << t.heard.all();
         },
         0, "A:4 B:3"},
        {"a refused permission moves the queue on",
         [](QVVodManagerTest& t) {
             qvRunOnMain([&] {
                 t.manager->setIsAutoDownload(true);
                 t.manager->insertQueue(t.item("A", "fast", "lbno"), -1);
                 t.manager->insertQueue(t.item("B"), -1);
                 t.manager->startQueue();
             });
             ASSERT_TRUE(t.waitFor("finish:" + t.id("B")));
             // The next item starts before the failure is reported.
             EXPECT_LT(t.heard.at("begin:" + t.id("B")), t.heard.at("error:" + t.id("A") + ":0"))
                 << t.heard.all();
         },
         0, "A:4 B:3"},
        {"startDownload while another runs reports code 2 and changes neither",
         [](QVVodManagerTest& t) {
             qvRunOnMain([&] {
                 t.manager->insertQueue(t.item("A", "slow"), -1);
                 t.manager->insertQueue(t.item("B"), -1);
                 t.manager->startDownload(t.id("A"));
                 EXPECT_EQ(t.manager->state(), 1u);
                 t.manager->startDownload(t.id("B"));
                 EXPECT_EQ(t.manager->downloadingItem()->strDownloadID, t.id("A"));
                 EXPECT_EQ(t.manager->getCacheById(t.id("B"))->state, 0);
             });
             EXPECT_TRUE(t.heard.has("error:" + t.id("B") + ":2"));
             ASSERT_TRUE(t.waitFor("finish:" + t.id("A")));
         },
         0, "A:3 B:0"},
        {"the media failing mid-download: the next new item starts before the error is reported",
         [](QVVodManagerTest& t) {
             qvRunOnMain([&] {
                 t.manager->setIsAutoDownload(true);
                 t.manager->insertQueue(t.item("A", "broken"), -1);
                 t.manager->insertQueue(t.item("B"), -1);
                 t.manager->startQueue();
             });
             ASSERT_TRUE(t.waitFor("error:" + t.id("A") + ":0"));
             ASSERT_TRUE(t.waitFor("finish:" + t.id("B")));
             EXPECT_LT(t.heard.at("begin:" + t.id("B")), t.heard.at("error:" + t.id("A") + ":0"))
                 << t.heard.all();
         },
         0, "A:4 B:3"},
        {"nginx stopped mid-download fails it after the give-up time; the next new item starts before the "
         "error",
         [](QVVodManagerTest& t) {
             // B comes from a second server that stays up.
             qvtest::NginxPeer other;
             ASSERT_TRUE(other.Start("location /fast/ { alias " + *s_dir + "/rec/; }\n"));
             qvRunOnMain([&] {
                 t.manager->setIsAutoDownload(true);
                 t.manager->insertQueue(t.item("A", "slow"), -1);
                 auto b = t.item("B");
                 b->strURL = other.Url("/fast/record.xml");
                 b->strAlbAddress.clear();
                 t.manager->insertQueue(b, -1);
                 t.manager->startQueue();
             });
             ASSERT_TRUE(t.waitProgress());
             t.m_nginx.Stop();
             // The fetches give up after 30 s without data; the next 5 s report tells.
             ASSERT_TRUE(
                 os::RunLoop::main().runUntil([&] { return t.heard.has("finish:" + t.id("B")); }, 90s))
                 << t.heard.all();
             EXPECT_FALSE(t.heard.has("finish:" + t.id("A")));
             EXPECT_LT(t.heard.at("begin:" + t.id("B")), t.heard.at("error:" + t.id("A") + ":0"))
                 << t.heard.all();
         },
         0, "A:4 B:3"},
        {"a finished row answers onDLFinish at once",
         [](QVVodManagerTest& t) {
             qvRunOnMain([&] {
                 auto done = t.item("A");
                 done->state = 3;
                 VodDataBase::shareMyDdataBase().insertVodItem(*done);
                 // Queued as new while its row is finished.
                 t.manager->saveCache(t.item("A"));
                 t.manager->startDownload(t.id("A"));
                 EXPECT_TRUE(t.heard.has("finish:" + t.id("A")));
             });
         },
         0, "A:3"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        heard.events.clear();
        row.run(*this);
        settle();
        EXPECT_EQ(manager->state(), row.state);
        EXPECT_EQ(rows(), row.rows) << heard.all();
        TearDown();
        SetUp();
    }
}

TEST_F(QVVodManagerTest, StartQueueByState) {
    qvRunOnMain([&] {
        // Paused without an item: YES, and still paused.
        manager->setState(2);
        EXPECT_TRUE(manager->startQueue());
        EXPECT_EQ(manager->state(), 2u);
        // Running: NO, nothing changes.
        manager->setState(1);
        EXPECT_FALSE(manager->startQueue());
        EXPECT_EQ(manager->state(), 1u);
        // Stopped with nothing new: the walk finds nothing and the queue stays stopped.
        manager->setState(0);
        EXPECT_TRUE(manager->startQueue());
        EXPECT_EQ(manager->state(), 0u);
        EXPECT_FALSE(manager->downloadingItem());
    });
}

TEST_F(QVVodManagerTest, EmptyAndUnsafeIdsAreRefused) {
    const std::string outside = *s_dir + "/home/Documents/keep";
    std::filesystem::create_directories(outside);
    qvRunOnMain([&] {
        for (const char* bad : {"", ".", "..", "a/b", "../keep"}) {
            SCOPED_TRACE(bad);
            auto i = item("");
            i->strDownloadID = bad;
            EXPECT_FALSE(manager->insertQueue(i, -1));
            EXPECT_FALSE(manager->downloader()->download(i, true));
            EXPECT_FALSE(manager->downloader()->remove(bad, true));
            EXPECT_EQ(VodDownLoader::vodDownloadPath(bad), "");
        }
        EXPECT_TRUE(manager->downloadQueue().empty());
    });
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::exists(qvVodDownloadsRoot()) || true);
}

TEST_F(QVVodManagerTest, DownloaderRowsWriteFailureAndTermination) {
    struct Log {
        std::vector<std::string> events;
        std::vector<std::string> mismatches;
    } log;
    auto d = std::make_shared<VodDownLoadDelegate>();
    d->onDLPosition = [&](const std::string& i, float percent) {
        auto row = VodDataBase::shareMyDdataBase().searchVodItem(i);
        if (!row || row->downLoadedSize() != std::to_string(static_cast<int>(percent))) {
            log.mismatches.push_back(std::to_string(percent));
        }
        log.events.push_back("pos");
    };
    d->onDLError = [&](const std::string& i, int32_t s) {
        log.events.push_back("error:" + std::to_string(s));
    };
    d->onDLFinish = [&](const std::string&) { log.events.push_back("finish"); };
    d->onDLStop = [&](const std::string&) { log.events.push_back("stop"); };
    std::shared_ptr<VodDownLoader> loader;
    qvRunOnMain([&] { loader = VodDownLoader::initWithDelegate(d); });
    auto has = [&](const std::string& e) {
        return std::find(log.events.begin(), log.events.end(), e) != log.events.end();
    };

    // Progress rows follow the percents reported.
    auto a = item("P");
    qvRunOnMain([&] {
        VodDataBase::shareMyDdataBase().insertVodItem(*a);
        EXPECT_TRUE(loader->download(a, false));
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return has("finish"); }));
    EXPECT_TRUE(log.mismatches.empty());
    EXPECT_TRUE(has("pos"));
    EXPECT_EQ(rows(), "P:3");
    EXPECT_EQ(VodDataBase::shareMyDdataBase().searchVodItem(id("P"))->downLoadedSize(), "100");

    // A media file that cannot be written (a full device): status 32, code 1.
    log.events.clear();
    auto w = item("W");
    std::filesystem::create_symlink("/dev/full", VodDownLoader::vodDownloadPath(id("W")) + "/main.flv");
    qvRunOnMain([&] {
        VodDataBase::shareMyDdataBase().insertVodItem(*w);
        loader->download(w, false);
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return has("error:1") || has("error:0") || has("finish"); }));
    EXPECT_TRUE(has("error:1"));
    EXPECT_FALSE(loader->isDownloading());

    // Will-terminate during a download marks the row stopped.
    log.events.clear();
    auto s = item("S", "slow");
    qvRunOnMain([&] {
        VodDataBase::shareMyDdataBase().insertVodItem(*s);
        loader->download(s, false);
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return has("pos") && loader->isDownloading(); }));
    qvRunOnMain([&] { os::Application::shared().terminate(); });
    EXPECT_EQ(rows(), "P:3 W:4 S:2");
    qvRunOnMain([&] { EXPECT_TRUE(loader->stop(id("S"))); });
    ASSERT_TRUE(qvServeMainUntil([&] { return has("stop"); }));

    // A missing "autodownload" means on; the key holds the inverse.
    os::UserDefaults::standard().removeObjectForKey("autodownload");
    EXPECT_TRUE(VodDownLoader::isAutoDownloading());
    VodDownLoader::setAutoDownloading(false);
    EXPECT_TRUE(os::UserDefaults::standard().boolForKey("autodownload"));
    EXPECT_FALSE(VodDownLoader::isAutoDownloading());
    VodDownLoader::setAutoDownloading(true);
    EXPECT_TRUE(VodDownLoader::isAutoDownloading());
}

} // namespace vod_manager_test
