// Test support of kit/views: a private data home for the history file, the
// sqlite3 command line as the store's reference, a manager that records the
// calls the views make, the views' resources and a fixed-metric measurer.
#pragma once

#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kit/live/qvp_view_interfaces.h"
#include "kit/views/chat/db_manager.h"
#include "os/device.h"
#include "os/graphics/bundle.h"
#include "os/graphics/text_measurer.h"
#include "os/paths.h"
#include "os/view/alert_presenter.h"
#include "testing/peer_process.h"
#include "testing/testing_source_dir.h"

namespace viewstest {

inline std::string BuildDir() {
    if (const char* binary = std::getenv("QV_BINARY_DIR"))
        return binary;
    return "../..";
}

// Runs SQL through the sqlite3 command line on the file; its output.
inline std::string Sqlite(const std::string& db, const std::string& sql, int* status = nullptr) {
    std::string out;
    int rc = qvtest::RunProgram({"sqlite3", "-batch", db, sql}, &out);
    if (status)
        *status = rc;
    return out;
}

// A fresh data home (Documents inside) for each test, the store closed and
// its hook registered; everything put back afterwards.
class HistoryStoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (qvtest::FindProgram("sqlite3").empty())
            GTEST_SKIP() << "the sqlite3 command line is not installed";
        m_home = qvtest::MakeTempDir("qv-views");
        os::paths::setDataHome(m_home);
        DBManager::registerHistoryStore();
        DBManager::shareDMManager()->deleteDBFile();
        os::AlertPresenter::shared().setHandler({});
        os::AlertPresenter::shared().clearPresented();
    }
    void TearDown() override {
        if (m_home.empty())
            return;
        DBManager::shareDMManager()->deleteDBFile();
        os::paths::setDataHome("");
        os::TextMeasurer::install(nullptr);
        os::AlertPresenter::shared().clearPresented();
        qvtest::RemoveTree(m_home);
    }
    std::string DbPath() const { return DBManager::databasePath(); }

    std::string m_home;
};

// Records what the views ask of the session; answers as configured.
class RecordingManager : public QVPPlayerManagerCalls {
public:
    std::shared_ptr<QVPUserInfo> self;
    bool accept = true;
    std::string filterFrom, filterTo; // textFilter replaces the one by the other
    std::vector<QVPChatMessage> toAll;
    std::vector<std::pair<uint32_t, QVPChatMessage>> toUser;
    std::vector<std::pair<std::string, std::string>> questions;
    std::vector<std::string> filtered;
    bool askAccepted = true;

    std::shared_ptr<QVPUserInfo> selfUserInfo() const override { return self; }
    bool chatWithAll(const QVPChatMessage& m) override {
        if (accept)
            toAll.push_back(m);
        return accept;
    }
    bool chatWithUser(uint32_t id, const QVPChatMessage& m) override {
        if (accept)
            toUser.emplace_back(id, m);
        return accept;
    }
    std::string textFilter(const std::string& text) override {
        filtered.push_back(text);
        std::string out = text;
        if (!filterFrom.empty())
            for (size_t at = out.find(filterFrom); at != std::string::npos; at = out.find(filterFrom, at))
                out.replace(at, filterFrom.size(), filterTo), at += filterTo.size();
        return out;
    }
    bool askQuestion(const std::string& id, const std::string& content) override {
        questions.emplace_back(id, content);
        return askAccepted;
    }
    std::vector<QVPInvestigation> submittedVotes; // copies, as sent
    bool submitAccepted = true;
    bool submitInvestigation(const QVPInvestigation& vote) override {
        submittedVotes.push_back(vote);
        return submitAccepted;
    }
};

// Whether two images hold the same pixels (bundle images are not cached,
// so the same name gives equal images, not the same object).
inline bool SameImage(const std::shared_ptr<os::Image>& a, const std::shared_ptr<os::Image>& b) {
    if (!a || !b)
        return a == b;
    if (a->pixelWidth() != b->pixelWidth() || a->pixelHeight() != b->pixelHeight())
        return false;
    for (int y = 0; y < a->pixelHeight(); ++y)
        for (int x = 0; x < a->pixelWidth(); ++x)
            if (!(a->pixelAt(x, y) == b->pixelAt(x, y)))
                return false;
    return true;
}

inline std::shared_ptr<os::Image> ViewsImage(const std::string& name) {
    auto bundle = os::Bundle::named("Velmora");
    return bundle ? bundle->imageNamed(name) : nullptr;
}

inline os::Color Rgb(int r, int g, int b) {
    return os::Color::rgba(r / 255.0, g / 255.0, b / 255.0);
}

inline std::shared_ptr<QVPUserInfo> MakeUser(int64_t userID, const std::string& name, uint32_t chatID = 0,
                                             int32_t role = 0) {
    auto u = std::make_shared<QVPUserInfo>();
    u->userID = userID;
    u->userName = name;
    u->chatID = chatID;
    u->userRole = role;
    return u;
}

// The views' resources: Velmora.bundle of the build tree beside the chat
// emotions (Drovel.bundle, made once per process by their script).
inline std::string ViewsResources() {
    // Never destroyed: the exit handler below still needs the name.
    static const std::string* dir = [] {
        auto* d = new std::string(qvtest::MakeTempDir("qv-views-res"));
        std::string src = std::string(qvtest::TestingSourceDir()) + "/..";
        // Every views suite draws with these: a failed script is reported
        // with its output here, not as missing pictures in each suite.
        for (const char* script : {"make-emotion-resources.py", "make-views-resources.py"}) {
            std::string out;
            int rc = qvtest::RunProgram({"/usr/bin/python3", src + "/scripts/" + script, *d}, &out);
            if (rc != 0) {
                fprintf(stderr, "%s exited with %d:\n%s\n", script, rc, out.c_str());
                std::abort();
            }
        }
        std::atexit([] { qvtest::RemoveTree(ViewsResources()); });
        return d;
    }();
    return *dir;
}

// The history store's fixture plus the views' resources, a fixed-metric
// measurer (characters 10 wide, lines 20 high), system version 18.0, a
// recording manager whose viewer is user 7 ("Me", chat id 70) and a window.
class ViewsFixture : public HistoryStoreFixture {
protected:
    void SetUp() override {
        HistoryStoreFixture::SetUp();
        if (IsSkipped())
            return;
        os::paths::setResourcesDirectory(ViewsResources());
        os::TextMeasurer::install(std::make_shared<os::FixedMetricTextMeasurer>(10, 20));
        os::Device::setSystemVersion("18.0");
        setenv("TZ", "UTC", 1);
        tzset();
        manager = std::make_shared<RecordingManager>();
        manager->self = MakeUser(7, "Me", 70);
    }
    void TearDown() override {
        os::Device::setSystemVersion("");
        os::paths::setResourcesDirectory("");
        HistoryStoreFixture::TearDown();
    }
    // Chat messages to the viewer's session.
    static std::shared_ptr<QVPChatMessage> Message(int64_t time, const std::string& text,
                                                   int64_t sender = 100, int type = 0, uint32_t chatID = 0,
                                                   uint64_t role = 0) {
        auto m = std::make_shared<QVPChatMessage>();
        m->senderUserID = sender;
        m->senderChatID = chatID ? chatID : static_cast<uint32_t>(sender + 1000);
        m->senderName = "user" + std::to_string(sender);
        m->receiveTime = time;
        m->chatType = type;
        m->targetUserID = type == 1 ? 7 : 0;
        m->targetUserName = type == 1 ? "Me" : "";
        m->text = text;
        m->richText = text;
        m->msgID = "msg-" + text;
        m->role = role;
        return m;
    }
    std::string ArtifactPath(const std::string& name) {
        std::filesystem::path dir = std::filesystem::path(BuildDir()) / "test-artifacts";
        std::filesystem::create_directories(dir);
        return (dir / name).string();
    }

    std::shared_ptr<RecordingManager> manager;
};

} // namespace viewstest
