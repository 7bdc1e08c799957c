// Test support of the recorded-session player: a scripted IDFlvReader that
// stands in for the readers (a neighbour, not a peer) and hands the player
// exactly the batches a test builds, a sink that records every callback
// (thread-safe: the video thread reports Begin and End), and item builders.
// Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/result_codes.h"
#include "core/media/media_test_util.h"
#include "core/record/dflv_reader.h"
#include "core/vod/offline_play.h"
#include "core/vod/offline_player.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace vodtest {

inline CFlvData MediaItem(DWORD time, TagType type, const std::string& bytes) {
    // Builds a media item of the given tag type and time from raw bytes. The package is given the
    // string's buffer with the DONT_DELETE flag.
    CDataPackage pkg(static_cast<DWORD>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                     static_cast<DWORD>(bytes.size()));
    return CFlvData(time, type, 0, pkg, 1);
}

inline CFlvData DataItem(DWORD time, const CDataInfo& info) {
    // Unlike MediaItem, the time comes after the record in CFlvData's argument order here.
    return CFlvData(info, time);
}

// A document item (the record kind Clone expects for the type).
inline CFlvData DocItem(DWORD time, DWORD docId) {
    CDocDataInfo doc;
    doc.m_dwType = DATA_DOCUMENT;
    doc.m_dwValue = docId;
    return CFlvData(doc, time);
}

// PSNR of two pictures of the same size, in dB (0 when the sizes differ).
inline double Psnr(const std::string& a, const std::string& b) {
    // Empty pictures also give 0, as differing sizes do.
    if (a.size() != b.size() || a.empty())
        return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(static_cast<uint8_t>(a[i])) - static_cast<uint8_t>(b[i]);
        se += d * d;
    }
    // Identical pictures give 99 rather than an infinite value. Otherwise the result is
    // 10·log10(255²·n / squared error): two 4-byte pictures differing by 1 in every byte give
    // 10·log10(65025) ≈ 48.1 dB.
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / se);
}

// What the player asked of the reader, and what the reader answers.
class ScriptedReader : public IDFlvReader {
public:
    // Holds the arguments the factory seam received, so a test can check which reader kind the
    // player chose and with what URLs, playlists, cache path, bandwidth and flags. Each kind fills
    // only the fields it has.
    struct Made {
        std::string kind; // "hls", "vod", "local"
        std::vector<std::string> baseUrls;
        std::string file;
        std::string playlist, audioPlaylist, cachePath, chatId;
        DWORD bandwidth = 0;
        bool complete = false;
        bool audioOnly = false;
    };

    // Each scripted call that logs appends one text entry to calls, so a test can assert the order
    // of Init, Start, Pause, Resume, Stop, seeks, Speed and CloseVideo.
    int Init(DWORD, BOOL, BOOL) override {
        calls.push_back("Init");
        return 0;
    }
    int Start(DWORD, BOOL addAdts, BOOL) override {
        // Start is logged as "Start adts" when addAdts is set.
        calls.push_back(addAdts ? "Start adts" : "Start");
        return 0;
    }
    int Pause(BOOL p) override {
        calls.push_back(p ? "Pause" : "Resume");
        return 0;
    }
    int Stop() override {
        calls.push_back("Stop");
        return 0;
    }
    // Skip, QueryTimestamp and QueryDocumentXML succeed without filling their outputs or logging
    // anything.
    int Skip(DWORD, DWORD&) override { return 0; }
    int QueryTimestamp(DWORD, DWORD&, DWORD&) override { return 0; }
    int QueryDocumentXML(std::string&, BOOL) override { return 0; }
    // Both seek forms log the target and answer with the preset seekReached and seekGroup, so a
    // test sets those before calling Seek. The other form is logged as "SkipAVG".
    int SkipByGetGroupVideo(DWORD t, DWORD& reached, FlvDataList& items) override {
        calls.push_back("Skip " + std::to_string(t));
        reached = seekReached;
        items = seekGroup;
        return 0;
    }
    int SkipByGetGroupVideoNeedAVG(DWORD t, DWORD& reached, FlvDataList& items, bool) override {
        calls.push_back("SkipAVG " + std::to_string(t));
        reached = seekReached;
        items = seekGroup;
        return 0;
    }
    // Page and annotation lookups answer with the preset pageAnno and are not logged.
    int GetPageAnnoByTimeStamp(DWORD, FlvDataList& items) override {
        items = pageAnno;
        return 0;
    }
    // There is no page index: the pointer is null and the count is 0.
    int GetPageTimestampIndex(CDocumentPageInfo*& index, DWORD& count) override {
        index = nullptr;
        count = 0;
        return 0;
    }
    int Speed(float f) override {
        // The speed is cut to 4 characters, so 1.25f ("1.250000") is logged as "Speed 1.25" and
        // 2.0f as "Speed 2.00".
        calls.push_back("Speed " + std::to_string(f).substr(0, 4));
        return 0;
    }
    int NotifyXmlOK() override {
        calls.push_back("NotifyXmlOK");
        return 0;
    }
    int CloseVideo(BOOL c) override {
        calls.push_back(c ? "CloseVideo 1" : "CloseVideo 0");
        return 77;
    }
    int GetPagePngFileName(DWORD, DWORD, std::string& name) override {
        // An empty pngName makes the lookup fail with 10001. Otherwise the preset name is returned
        // with 0.
        if (pngName.empty())
            return 10001;
        name = pngName;
        return 0;
    }

    // Keep sets sink to the sink the player handed the factory. A test plays the reader's part
    // through it, as OpenFlv does with OnInit.
    IDFlvReaderSink* sink = nullptr;
    Made made;
    std::vector<std::string> calls;
    DWORD seekReached = 0;
    FlvDataList seekGroup;
    FlvDataList pageAnno;
    std::string pngName;
};

// The readers the player made through the seam, in order (owned here: the
// player's destroy only marks them).
struct ReaderLog {
    // readers owns every scripted reader until the log goes away. destroyed lists what the destroy
    // seam received, in call order, so a reader destroyed twice appears twice.
    std::vector<std::unique_ptr<ScriptedReader>> readers;
    std::vector<ScriptedReader*> destroyed;
    // With refuse set, every factory function returns null and records nothing.
    bool refuse = false;
    // Returns null before the player has made any reader.
    ScriptedReader* Last() { return readers.empty() ? nullptr : readers.back().get(); }
};

// The factory lambdas hold no state, so they find the current log through this one static pointer.
// PlayerFixture sets it in SetUp and clears it in TearDown.
inline ReaderLog*& CurrentLog() {
    static ReaderLog* log = nullptr;
    return log;
}

// A new reader is registered in the current log and returned. With no log, or with refuse set, the
// result is null and nothing is recorded.
inline IDFlvReader* Keep(IDFlvReaderSink* sink, ScriptedReader::Made made) {
    ReaderLog* log = CurrentLog();
    if (!log || log->refuse)
        return nullptr;
    log->readers.push_back(std::make_unique<ScriptedReader>());
    log->readers.back()->sink = sink;
    log->readers.back()->made = std::move(made);
    return log->readers.back().get();
}

inline const COfflinePlay::CReaderFactory& ScriptedFactory() {
    // Built once on first use and kept static, so the pointer given to SetReaderFactoryForTest
    // stays valid for the whole process. Each entry copies the arguments it records into Made and
    // ignores the rest.
    static COfflinePlay::CReaderFactory f = [] {
        COfflinePlay::CReaderFactory r;
        r.hls = [](IDFlvReaderSink* s, const std::vector<std::string>& urls, const std::string& xml,
                   const std::string& m3u8, const std::string& audio, const std::string& cache, DWORD bw,
                   BOOL audioOnly, BOOL, BOOL, const std::string& chat) -> IDFlvReader* {
            ScriptedReader::Made m;
            m.kind = "hls";
            m.baseUrls = urls;
            m.file = xml;
            m.playlist = m3u8;
            m.audioPlaylist = audio;
            m.cachePath = cache;
            m.bandwidth = bw;
            m.audioOnly = audioOnly;
            m.chatId = chat;
            return Keep(s, m);
        };
        r.onlineVod = [](IDFlvReaderSink* s, const std::string& url, const std::string& dir, bool, bool,
                         const std::string& chat, bool complete) -> IDFlvReader* {
            ScriptedReader::Made m;
            m.kind = "vod";
            m.file = url;
            m.cachePath = dir;
            m.chatId = chat;
            m.complete = complete;
            return Keep(s, m);
        };
        r.local = [](IDFlvReaderSink* s, const std::string& file, const std::string&, BOOL, DWORD, BOOL, BOOL,
                     const std::string& dir, BOOL, const std::string&) -> IDFlvReader* {
            ScriptedReader::Made m;
            m.kind = "local";
            m.file = file;
            m.cachePath = dir;
            return Keep(s, m);
        };
        // destroy only records the reader; the log's unique_ptr frees it. A test can therefore
        // still read a reader's calls after the player has let it go.
        r.destroy = [](IDFlvReader* reader) -> int {
            if (ReaderLog* log = CurrentLog())
                log->destroyed.push_back(static_cast<ScriptedReader*>(reader));
            return 0;
        };
        return r;
    }();
    return f;
}

// Every callback as one line of text, plus the raw media. Any thread.
class RecordingSink : public IOfflinePlayerSink {
public:
    // Numbers and bools go through std::to_string, so a bool prints as 1 or 0. A successful OnInit
    // with video, 6000 total, no documents and no SWF pages reads "OnInit 0 1 6000 0 0".
    void OnInit(int r, bool video, unsigned total, const CDocumentPageInfo*, int n, bool swf) override {
        Add("OnInit " + std::to_string(r) + " " + std::to_string(video) + " " + std::to_string(total) + " " +
            std::to_string(n) + " " + std::to_string(swf));
    }
    void OnVideoBegin() override { Add("OnVideoBegin"); }
    void OnVideoEnd() override { Add("OnVideoEnd"); }
    void OnFirstFrameNfy() override { Add("OnFirstFrameNfy"); }
    // OnAudio adds no event. Its bytes are appended to audio, and each block's length and time are
    // kept, so a test can rebuild the block boundaries.
    void OnAudio(unsigned t, const unsigned char* d, unsigned len, unsigned short) override {
        std::lock_guard<std::mutex> g(m_mutex);
        audio.append(reinterpret_cast<const char*>(d), len);
        audioBlocks.push_back(len);
        audioTimes.push_back(t);
    }
    // The picture, its time and an "OnVideo <t>" event are all stored under the one lock, so the
    // order of events matches the order of pictures.
    void OnVideo(unsigned t, const unsigned char* d, unsigned len) override {
        std::lock_guard<std::mutex> g(m_mutex);
        videos.emplace_back(reinterpret_cast<const char*>(d), len);
        videoTimes.push_back(t);
        events.push_back("OnVideo " + std::to_string(t));
    }
    // Height is printed before width, in the sink's argument order.
    void OnVideoParam(unsigned t, unsigned h, unsigned w, bool real) override {
        Add("OnVideoParam " + std::to_string(t) + " " + std::to_string(h) + " " + std::to_string(w) + " " +
            std::to_string(real));
    }
    void OnPage(unsigned t, const unsigned char* p, unsigned len, unsigned w, unsigned h) override {
        Add("OnPage " + std::to_string(t) + " " + std::string(reinterpret_cast<const char*>(p), len) + " " +
            std::to_string(w) + " " + std::to_string(h));
    }
    void OnPage(unsigned t, const unsigned char* p, unsigned len, unsigned w, unsigned h,
                const std::string& anim) override {
        {
            // animFiles keeps the animation path itself. The event only shows "anim" or "-".
            std::lock_guard<std::mutex> g(m_mutex);
            animFiles.push_back(anim);
        }
        Add("OnPage " + std::to_string(t) + " " + std::string(reinterpret_cast<const char*>(p), len) + " " +
            std::to_string(w) + " " + std::to_string(h) + (anim.empty() ? " -" : " anim"));
    }
    void OnAnimation(unsigned step) override { Add("OnAnimation " + std::to_string(step)); }
    void OnAnnotaion(unsigned t, const char* xml) override {
        Add("OnAnnotaion " + std::to_string(t) + " " + xml);
    }
    void OnChat(const char* xml) override { Add(std::string("OnChat ") + xml); }
    void OnBroadCast(const char* xml) override { Add(std::string("OnBroadCast ") + xml); }
    void OnLayoutSet(unsigned t, unsigned layout) override {
        Add("OnLayoutSet " + std::to_string(t) + " " + std::to_string(layout));
    }
    void OnSeek(unsigned pos) override { Add("OnSeek " + std::to_string(pos)); }
    void OnBuffer(bool b) override { Add(std::string("OnBuffer ") + (b ? "1" : "0")); }
    void OnStop() override { Add("OnStop"); }
    void OnDocIndex(const CDocumentPageInfo*, int n) override { Add("OnDocIndex " + std::to_string(n)); }
    // The application's audio queue is always reported empty.
    int OnGetAudioQueueLen() override { return 0; }
    void OnRecordInfo(CRecordInfo info) override {
        Add("OnRecordInfo " + info.m_strStartTime + "|" + info.m_strDuration + "|" + info.m_strStorage);
    }
    // Reports are kept apart from events. This callback only takes the sink's own lock and never
    // calls the player, which matters because it arrives with the player's sink lock held.
    void OnReportDataTracking(const std::string& url, const std::string& json) override {
        std::lock_guard<std::mutex> g(m_mutex);
        reports.push_back(json);
        reportUrls.push_back(url);
    }
    void OnPagePngFile(const std::string& path) override { Add("OnPagePngFile " + path); }

    // Every text event goes through this one lock, so callbacks from the video thread and the main
    // thread append without racing on the vector.
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> g(m_mutex);
        events.push_back(e);
    }
    // Returns a copy, so a test can inspect it while callbacks keep arriving.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> g(m_mutex);
        return events;
    }
    // Counts events that start with prefix. "OnPage" counts both OnPage forms, and "OnVideo" also
    // counts OnVideoBegin, OnVideoEnd and OnVideoParam.
    size_t Count(const std::string& prefix) {
        std::lock_guard<std::mutex> g(m_mutex);
        size_t n = 0;
        for (const std::string& e : events)
            n += e.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    // Each event is cut to 120 characters, one per line.
    std::string Joined() {
        std::lock_guard<std::mutex> g(m_mutex);
        std::string s;
        for (const std::string& e : events)
            s += e.substr(0, 120) + "\n";
        return s;
    }
    // Events, media and reports are cleared; reportUrls and animFiles keep their entries across a
    // Clear.
    void Clear() {
        std::lock_guard<std::mutex> g(m_mutex);
        events.clear();
        videos.clear();
        videoTimes.clear();
        audio.clear();
        audioBlocks.clear();
        audioTimes.clear();
        reports.clear();
    }

    // m_mutex guards every field below. Reading a field directly, rather than through Events,
    // Count or Joined, is only sound once no callback can still arrive.
    std::mutex m_mutex;
    std::vector<std::string> events;
    std::vector<std::string> videos;
    std::vector<unsigned> videoTimes;
    std::string audio;
    std::vector<unsigned> audioBlocks;
    std::vector<unsigned> audioTimes;
    std::vector<std::string> reports;
    std::vector<std::string> reportUrls;
    std::vector<std::string> animFiles;
};

// A player over the scripted readers with a cache root of its own.
class PlayerFixture : public ThreadManagerFixture {
protected:
    // The log and the factory seam are installed before any player exists, so every reader a
    // player makes goes through the scripted seam. The cache root is a fresh folder under a new
    // temporary directory.
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        CurrentLog() = &m_log;
        COfflinePlay::SetReaderFactoryForTest(&ScriptedFactory());
        m_dir = qvtest::MakeTempDir("qv-vodplay");
        m_root = m_dir + "/cache/";
        qvmediatest::Shell("mkdir -p '" + m_root + "'");
    }
    void TearDown() override {
        // The player goes first. The pump's predicate never holds, so it runs to its limit of 50
        // and lets released work finish. Only then are the seam and log removed, because late
        // destroy calls still write to the log.
        delete m_player;
        m_player = nullptr;
        Pump([] { return false; }, 50); // requests released above wind down
        COfflinePlay::SetReaderFactoryForTest(nullptr);
        CurrentLog() = nullptr;
        qvtest::RemoveTree(m_dir);
        ThreadManagerFixture::TearDown();
    }
    COfflinePlay* Make(DWORD raw = VIDEO_RAW_RGB24, DWORD audio = AUDIO_16K_MONO, bool multi = false,
                       const std::string& root = "<default>", const std::string& report = "http://report/x",
                       const std::string& nick = "nick") {
        // Any earlier player is deleted first. The "<default>" marker selects the fixture's cache
        // root, which leaves an empty root free to be passed on purpose.
        delete m_player;
        // Fixed values: site 1, user 42, bMobile FALSE, bDocBySWF FALSE, bHaveClientApi TRUE,
        // service type 0 and user data "ud". The argument order is that of COfflinePlay's
        // constructor, as used by CreateOfflinePlay.
        m_player = new COfflinePlay("http://alb/", 1, 42, nick, raw, audio, FALSE,
                                    root == "<default>" ? m_root : root, report, FALSE, TRUE, 0, "ud",
                                    multi ? TRUE : FALSE);
        return m_player;
    }
    // A URL Play whose record XML is already in the cache folder.
    int PlayCached(const std::string& attrs, const std::string& folder = "rec1", bool audioOnly = false,
                   bool forceFlv = false, IOfflinePlayerSink* sink = nullptr, const std::string& body = "") {
        // attrs go on the record element and body between its tags. The file is written under the
        // cache root as <folder>/record.xml.
        qvmediatest::Shell("mkdir -p '" + m_root + folder + "'");
        qvmediatest::WriteFile(m_root + folder + "/record.xml",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<record " + attrs + ">" + body +
                                   "</record>\n");
        // Play gets record id "r1", id "s1", host 7, an empty CDN list and a cache count of 5. The
        // sink defaults to the fixture's recorder.
        return m_player->Play(Url(folder), sink ? sink : &m_sink, FALSE, "r1", "s1", 7,
                              audioOnly ? TRUE : FALSE, "", forceFlv ? TRUE : FALSE, 5);
    }
    static std::string Url(const std::string& folder) {
        return "http://127.0.0.1:9/vod/" + folder + "/record.xml";
    }
    // An on-demand FLV recording (old start time) whose reader said it is ready.
    ScriptedReader* OpenFlv(FlvSoundType sound = 10, const std::string& extra = "") {
        // Because "2014-01-01" compares below "2015-01-01", the header is old and UseFlv holds
        // even without forceFlv.
        EXPECT_EQ(PlayCached("starttime=\"2014-01-01\" duration=\"6\" videowidth=\"96\" videoheight=\"64\" " +
                             extra),
                  RV_OK);
        ScriptedReader* r = m_log.Last();
        // The test plays the reader's part here, sending OnInit through the sink the player gave
        // the factory, with the sound type given. When no reader was made, the result is null and
        // nothing is sent.
        if (r)
            r->sink->OnInit(0, 1, 1, 96, 64, 6000, nullptr, sound, 7);
        return r;
    }

    ReaderLog m_log;
    RecordingSink m_sink;
    COfflinePlay* m_player = nullptr;
    std::string m_dir;
    std::string m_root;
};

} // namespace vodtest
