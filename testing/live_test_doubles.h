// Test doubles of the live players (tests only), shared by core/live, the
// CDN, HLS and WebSocket players and kit/live: recording live players filled
// into the play-type table, a recording host that stands in for the facade
// under a player or publisher, a recording sink, and a hand-stepped monotonic
// clock. Header-only. Used on the test thread, which is the core's main task
// thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/time_value.h"
#include "core/live/live_player_factory.h"
#include "core/live/rtmp_player_interface.h"
#include "core/play/live_types.h"

namespace livetest {

// ---- a monotonic clock the test steps by hand ----------------------------
inline std::atomic<int64_t> g_nowUs{0};
// The source StartFakeClock installs: it returns the stored value, so time moves only when
// AdvanceMs (or a direct store to g_nowUs) moves it, and the atomic lets other threads read it
// while the test thread steps it.
inline int64_t FakeNowUs() {
    return g_nowUs.load();
}
// Starts the fake clock at the real monotonic time, so ticks stay near the
// values the rest of the process saw.
inline void StartFakeClock() {
    // The real time goes in before the source is switched, so the first read through the fake
    // source already sees it; for example tv_sec 5 and tv_nsec 250000 give 5000250 us.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    g_nowUs = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    SetMonotonicSourceForTest(&FakeNowUs);
}
// Hands the monotonic source back (nullptr); g_nowUs keeps its last value until the next
// StartFakeClock.
inline void StopFakeClock() {
    SetMonotonicSourceForTest(nullptr);
}
// Milliseconds become microseconds: AdvanceMs(250) adds 250000. Nothing rejects a negative step,
// which moves the clock back.
inline void AdvanceMs(int64_t ms) {
    g_nowUs += ms * 1000;
}

// ---- recording players ---------------------------------------------------
class CRecordingPlayer;

// What every recording player did, in order, as short texts.
struct CPlayerLog {
    // One short text per call, appended by every recording player while g_playerLog points at this
    // log.
    std::vector<std::string> calls;
    // Players constructed and not yet destroyed, in construction order; each destructor erases its
    // own entry.
    std::vector<CRecordingPlayer*> alive;
    int joinResult = 0;                            // what Join and DTJoin answer
    int pauseResult = 0;                           // what Pause and Resume answer
    int commandResult = 0;                         // what the other commands answer
    int audioType = -1;                            // GetAudioType: -1 not playing, 0 Speex, 1 AAC
    // Runs before the join's answer is read, with the joining player, so a hook can report from
    // inside Join or change joinResult for this very call.
    std::function<void(CRecordingPlayer*)> onJoin; // runs inside Join/DTJoin
    // For calls {"a","b"} the result is "a|b"; with no calls it is empty.
    std::string Joined(const std::string& separator = "|") const {
        std::string all;
        for (const std::string& c : calls)
            all += (all.empty() ? "" : separator) + c;
        return all;
    }
    // Exact match only: "Join" does not match a logged "Join 7 room 0 1 0".
    bool Has(const std::string& call) const {
        for (const std::string& c : calls)
            if (c == call)
                return true;
        return false;
    }
};
// Null makes every recording player log nothing and answer 0 (GetAudioType answers 10001). The
// constructor and destructor read it, so whenever a player is built or destroyed it must be null
// or point at a live log.
inline CPlayerLog* g_playerLog = nullptr;

// A live player that records each call as a short text into g_playerLog and answers with the
// results stored there.
class CRecordingPlayer : public CLivePlayerBase {
public:
    // Logs "new <type>" plus the CDN URL when there is one: type 3 with an empty URL logs "new 3".
    CRecordingPlayer(DWORD type, const CLivePlayerParams& params) : m_type(type), m_params(params) {
        Log("new " + std::to_string(type) + (params.strRtmpCdnUrl.empty() ? "" : " " + params.strRtmpCdnUrl));
        if (g_playerLog)
            g_playerLog->alive.push_back(this);
    }
    // Removes this player from alive, so alive holds only players not yet destroyed.
    ~CRecordingPlayer() override {
        Log("delete " + std::to_string(m_type));
        if (g_playerLog)
            std::erase(g_playerLog->alive, this);
    }

    // Keeps the host pointer (not owned) for ReportJoin and ReportReconnecting and a copy of the
    // status; failover is logged as its number, so TRUE shows as 1.
    int RegisterWrapper(ILivePlayerHost* wrapper, const std::string& connectSvr, const std::string& topSvr,
                        BOOL failover, UserStatus& status) override {
        m_wrapper = wrapper;
        m_status = status;
        Log("RegisterWrapper " + connectSvr + " " + topSvr + " " + std::to_string(failover));
        return 0;
    }
    // The three values are logged comma-joined, so an empty cdn2 leaves a trailing comma.
    int SetCdnInfo(const std::string& line, const std::string& cdn1, const std::string& cdn2) override {
        Log("SetCdnInfo " + line + "," + cdn1 + "," + cdn2);
        return 0;
    }
    int StartSpeaker(BYTE speaking, DWORD avType) override {
        Log("StartSpeaker " + std::to_string(speaking) + " " + std::to_string(avType));
        return 0;
    }
    // Without a log or with audioType below 0 it answers 10001 and leaves isAac untouched;
    // otherwise isAac gets audioType (0 or 1) and the answer is 0.
    int GetAudioType(BYTE& isAac) override {
        if (!g_playerLog || g_playerLog->audioType < 0)
            return 10001;
        isAac = static_cast<BYTE>(g_playerLog->audioType);
        return 0;
    }

    // Keeps the sink for later events; serviceType and appData are not logged, and the answer
    // comes from JoinResult after the hook.
    int Join(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& confId,
             const std::string& confName, const std::string& appData, BOOL useHttp, RateValue rate,
             BOOL forceFlv) override {
        m_sink = sink;
        Log("Join " + confId + " " + confName + " " + std::to_string(useHttp) + " " + std::to_string(rate) +
            " " + std::to_string(forceFlv));
        return JoinResult();
    }
    // Logs the ids, names, status.status and the group; appData, useHttp, rate and forceFlv are
    // not logged.
    int DTJoin(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& mainId,
               const std::string& mainName, const std::string& subId, const std::string& subName,
               const DoubleTeacherStatus& status, const std::string& groupId, const std::string& groupName,
               const std::string& appData, BOOL useHttp, RateValue rate, BOOL forceFlv) override {
        m_sink = sink;
        Log("DTJoin " + mainId + " " + mainName + " " + subId + " " + subName + " " +
            std::to_string(status.status) + " " + groupId + " " + groupName);
        return JoinResult();
    }
    // SwitchRate and the other commands go through Command, so they all answer commandResult.
    int SwitchRate(RateValue rate) override { return Command("SwitchRate " + std::to_string(rate)); }
    // Leave always answers 0, whatever commandResult holds.
    int Leave(int reason) override {
        Log("Leave " + std::to_string(reason));
        // A player that has left calls its sink no more (its owner may free
        // it right after), so a test's event finds no sink to call.
        m_sink = nullptr;
        return 0;
    }
    // The double-teacher target is added only when present: text "hi", empty rich, id "7", sub "s"
    // and empty group log "ChatToAll hi,,7 to s/".
    int ChatToAll(const std::string& text, const std::string& rich, const std::string& id,
                  const std::string& sub, const std::string& group) override {
        return Command("ChatToAll " + text + "," + rich + "," + id + Target(sub, group));
    }
    int Chat(const std::string& text, const std::string& rich, const std::string& id, DWORD receiver,
             const std::string& sub, const std::string& group) override {
        return Command("Chat " + text + "," + rich + "," + id + "," + std::to_string(receiver) +
                       Target(sub, group));
    }
    // Only the text is logged; the id is dropped, so two questions with the same text look alike.
    int Question(const std::string& id, const std::string& text) override {
        return Command("Question " + text);
    }
    int SameQuestion(const std::string& id) override { return Command("SameQuestion " + id); }
    int VoteSubmit(const std::string& xml) override { return Command("VoteSubmit " + xml); }
    int CloseAudio(BOOL close) override { return Command("CloseAudio " + std::to_string(close)); }
    int CloseVideo(BOOL close) override { return Command("CloseVideo " + std::to_string(close)); }
    int HandleInvite(DWORD type, BOOL accept) override {
        return Command("HandleInvite " + std::to_string(type) + " " + std::to_string(accept));
    }
    // HandleRollCall and HandUp log only their names; the BOOL argument is not recorded.
    int HandleRollCall(BOOL answer) override { return Command("HandleRollCall"); }
    int HandUp(BOOL raise) override { return Command("HandUp"); }
    int DlFileShare(const std::string& url, const std::string& path) override {
        return Command("DlFileShare");
    }
    int SetIdcId(const std::string& idc) override { return Command("SetIdcId " + idc); }
    // Only the call is logged; the ids and count are not read.
    int GetUserInfoById(const LONGLONG* ids, DWORD count) override { return Command("GetUserInfoById"); }
    int ChangeUserName(const std::string& name) override { return Command("ChangeUserName " + name); }
    int SetCdnLine(const std::string& line) override { return Command("SetCdnLine " + line); }
    int RequestPagePngFile() override { return Command("RequestPagePngFile"); }
    // Pause and Resume log their name and share one answer, pauseResult.
    int Pause() override {
        Log("Pause");
        return g_playerLog ? g_playerLog->pauseResult : 0;
    }
    int Resume() override {
        Log("Resume");
        return g_playerLog ? g_playerLog->pauseResult : 0;
    }
    // Answers FALSE even after Pause.
    BOOL IsPause() override { return FALSE; }

    // Calls the facade the way a player reports, then touches its own
    // members, as a player's handler does after the call.
    void ReportJoin(RET_CODE code, const std::string& text = "") {
        // m_wrapper must have been set by RegisterWrapper first; the count goes up only once the
        // host has returned.
        m_wrapper->OnJoin(code, text);
        m_reports += 1;
    }
    void ReportReconnecting() {
        m_wrapper->OnReconnecting();
        m_reports += 1;
    }

    // Public so tests can read what the player was built and registered with.
    DWORD m_type;
    CLivePlayerParams m_params;
    // Not owned; null until RegisterWrapper.
    ILivePlayerHost* m_wrapper = nullptr;
    // Set by Join or DTJoin and cleared by Leave.
    IRtmpPlayerSink* m_sink = nullptr;
    UserStatus m_status;
    // Counts ReportJoin and ReportReconnecting calls that returned.
    int m_reports = 0;

private:
    // Every logged call passes here, so without a log nothing is kept.
    void Log(const std::string& call) {
        if (g_playerLog)
            g_playerLog->calls.push_back(call);
    }
    // The hook runs first, then joinResult is read, so a hook that stores a new joinResult changes
    // this call's answer.
    int JoinResult() {
        if (g_playerLog && g_playerLog->onJoin)
            g_playerLog->onJoin(this);
        return g_playerLog ? g_playerLog->joinResult : 0;
    }
    // A double-teacher target, logged only when there is one.
    static std::string Target(const std::string& sub, const std::string& group) {
        // Sub "s" and group "g" give " to s/g"; both empty give nothing.
        return sub.empty() && group.empty() ? "" : " to " + sub + "/" + group;
    }
    // Logs first and then answers commandResult, or 0 without a log.
    int Command(const std::string& call) {
        Log(call);
        return g_playerLog ? g_playerLog->commandResult : 0;
    }
};

// One function per play type, so each has the plain constructor signature the table takes; the
// caller owns the returned player.
template <DWORD kType> CLivePlayerBase* MakeRecordingPlayer(const CLivePlayerParams& params) {
    return new CRecordingPlayer(kType, params);
}

// Fills every row of the play-type table with recording players.
inline void RegisterRecordingPlayers() {
    // Four rows are filled here: RTMP, WebSocket, HLS and RTMP CDN.
    RegisterLivePlayer(PLAY_TYPE_RTMP, &MakeRecordingPlayer<PLAY_TYPE_RTMP>);
    RegisterLivePlayer(PLAY_TYPE_WEBSOCKET, &MakeRecordingPlayer<PLAY_TYPE_WEBSOCKET>);
    RegisterLivePlayer(PLAY_TYPE_HLS, &MakeRecordingPlayer<PLAY_TYPE_HLS>);
    RegisterLivePlayer(PLAY_TYPE_RTMP_CDN, &MakeRecordingPlayer<PLAY_TYPE_RTMP_CDN>);
}
// Clears rows 0 to kPlayTypeCount - 1, including rows other code filled.
inline void UnregisterRecordingPlayers() {
    for (DWORD type = 0; type < kPlayTypeCount; ++type)
        RegisterLivePlayer(type, nullptr);
}

// ---- a recording host ----------------------------------------------------
// Stands in for the facade under a player or a publisher: each call is kept as
// a short text, in order. Tests derive from it to react to a call.
class CRecordingHost : public ILivePlayerHost {
public:
    // The calls a player or publisher makes on its host, each a short text in calls.
    virtual ~CRecordingHost() = default;
    // Keeps status.Get() in lastStatus and logs it.
    void SetUserStatus(UserStatus& status) override {
        lastStatus = status.Get();
        calls.push_back("SetUserStatus " + std::to_string(lastStatus));
    }
    // The text is added only when non-empty: "OnJoin 0" or "OnJoin 0 busy".
    void OnJoin(RET_CODE code, const std::string& text) override {
        calls.push_back("OnJoin " + std::to_string(code) + (text.empty() ? "" : " " + text));
    }
    void OnLeave() override { calls.push_back("OnLeave"); }
    void OnReconnecting() override { calls.push_back("OnReconnecting"); }
    void DTSwitchConference(DWORD status) override {
        calls.push_back("DTSwitchConference " + std::to_string(status));
    }
    void OnLiveDemand(BOOL open) override { calls.push_back("OnLiveDemand " + std::to_string(open)); }
    void OnChangePublishStatus(BYTE audio, BYTE close) override {
        calls.push_back("OnChangePublishStatus " + std::to_string(audio) + " " + std::to_string(close));
    }
    void OnPublishInit(int result, BYTE isAac) override {
        calls.push_back("OnPublishInit " + std::to_string(result) + " " + std::to_string(isAac));
    }
    void OnPublishLeave(int reason) override { calls.push_back("OnPublishLeave " + std::to_string(reason)); }
    void OnPublishReconnecting() override { calls.push_back("OnPublishReconnecting"); }

    // Exact match, as in CPlayerLog::Has.
    bool Has(const std::string& call) const {
        for (const std::string& c : calls)
            if (c == call)
                return true;
        return false;
    }
    // Same joining as CPlayerLog::Joined: {"a","b"} gives "a|b".
    std::string Joined(const std::string& separator = "|") const {
        std::string all;
        for (const std::string& c : calls)
            all += (all.empty() ? "" : separator) + c;
        return all;
    }

    std::vector<std::string> calls;
    // Stays 0xFFFFFFFF until SetUserStatus is called.
    DWORD lastStatus = 0xFFFFFFFF; // the last status handed over, or all ones
};

// ---- a recording sink ----------------------------------------------------
class CRecordingSink : public IRtmpPlayerSink {
public:
    // The idc is always appended, so an empty one leaves a trailing space: "OnJoin 0 ".
    void OnJoin(RET_CODE code, const std::string& idc) override {
        events.push_back("OnJoin " + std::to_string(code) + " " + idc);
    }
    void OnReconnecting() override { events.push_back("OnReconnecting"); }
    void OnLiveDemand(BOOL open) override { events.push_back("OnLiveDemand " + std::to_string(open)); }
    // The JSON goes to reports and only the URL to events, so reports holds just these calls, in
    // order.
    void OnReportDataTracking(const std::string& url, const std::string& json) override {
        reports.push_back(json);
        events.push_back("Report " + url);
    }
    // Appends count entries of lines: use 1, line "a" and lines {"b","c"} give "OnUseCdn 1 a b c";
    // with count 0 lines is never read.
    void OnUseCdn(BOOL use, const std::string& line, const std::string* lines, DWORD count) override {
        std::string text = "OnUseCdn " + std::to_string(use) + " " + line;
        for (DWORD i = 0; i < count; ++i)
            text += " " + lines[i];
        events.push_back(text);
    }
    void OnPlayerType(DWORD type) override { events.push_back("OnPlayerType " + std::to_string(type)); }

    // Always "|" between events; no separator can be given here.
    std::string Joined() const {
        std::string all;
        for (const std::string& e : events)
            all += (all.empty() ? "" : "|") + e;
        return all;
    }
    std::vector<std::string> events;
    std::vector<std::string> reports;
};

// ---- a recording sink for a player under test ------------------------------
// What a live player reports of the session, as lines in `events` (the media
// as counters): leave, chat, roster, mute, shared files, user look-ups,
// buffering, votes and roll calls. OnGetAudioQueueLen answers `queueLen`.
class CRecordingPlayerSink : public CRecordingSink {
public:
    // Adds session callbacks as lines in events; the media callbacks only count.
    void OnLeave(RET_CODE reason) override { events.push_back("OnLeave " + std::to_string(reason)); }
    // Only sender, name, text and id are kept; time, role and the other arguments are dropped.
    void OnChat(LONGLONG senderId, const std::string& name, LONGLONG, DWORD, const std::string& text,
                const std::string&, DWORD, const std::string& id, std::string, std::string) override {
        events.push_back("OnChat " + std::to_string(senderId) + " " + name + " " + text + " " + id);
    }
    void OnGroupChat(LONGLONG senderId, const std::string& name, LONGLONG, DWORD, const std::string& text,
                     const std::string&, DWORD, const std::string& id, std::string, std::string) override {
        events.push_back("OnGroupChat " + std::to_string(senderId) + " " + name + " " + text + " " + id);
    }
    // Keeps user id, name and change; the other roster fields are dropped.
    void OnRoster(LONGLONG userId, const std::string& name, DWORD change, DWORD, DWORD, const std::string&,
                  const std::string&, const std::string&) override {
        events.push_back("OnRoster " + std::to_string(userId) + " " + name + " " + std::to_string(change));
    }
    void OnMute(BOOL muted) override { events.push_back("OnMute " + std::to_string(muted)); }
    void OnFileShareDl(BOOL ok, const std::string& url, const std::string& path) override {
        events.push_back("OnFileShareDl " + std::to_string(ok) + " " + url + " " + path);
    }
    // Lists only the ids: users 5 and 9 give "OnGetUserInfoById 5 9".
    void OnGetUserInfoById(CUserInfo* users, DWORD count) override {
        std::string line = "OnGetUserInfoById";
        for (DWORD i = 0; i < count; ++i)
            line += " " + std::to_string(users[i].userId);
        events.push_back(line);
    }
    void OnBuffer(BOOL buffering) override { events.push_back("OnBuffer " + std::to_string(buffering)); }
    void OnVote(const std::string& xml) override { events.push_back("OnVote " + xml); }
    void OnRollCall(DWORD timeout) override { events.push_back("OnRollCall " + std::to_string(timeout)); }
    // Counts blocks and sums their lengths; the PCM itself is not kept.
    void OnAudio(DWORD, const BYTE*, DWORD length, WORD) override {
        ++audioBlocks;
        audioBytes += length;
    }
    // Counts frames and keeps the size of the last one.
    void OnVideo(DWORD, const BYTE*, DWORD, DWORD width, DWORD height, BOOL) override {
        ++videoFrames;
        lastWidth = width;
        lastHeight = height;
    }
    // Answers whatever the test stored in queueLen; nothing here changes it.
    int OnGetAudioQueueLen() override { return queueLen; }

    bool Has(const std::string& event) const {
        for (const std::string& e : events)
            if (e == event)
                return true;
        return false;
    }
    // Compares the start of each event: "OnChat " matches "OnChat 5 bob hi 1" but not "OnGroupChat
    // ..."; in CCommandRecordingSink "OnChat" without the space also matches "OnChatEnable" and
    // "OnChatcensor".
    bool HasPrefix(const std::string& prefix) const {
        for (const std::string& e : events)
            if (e.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

    // Set by the test; the media counters start at zero.
    int queueLen = 0;
    size_t audioBlocks = 0, audioBytes = 0, videoFrames = 0;
    DWORD lastWidth = 0, lastHeight = 0;
};

// ---- a thread-safe media sink -----------------------------------------------
// Records what a player with output threads hands over (they call it from
// their own threads) and plays its PCM queue against get_tick_count, which
// follows the injected clock: every query first drains what the elapsed time
// has played. Everything is guarded by one mutex.
class CMediaRecordingSink : public IRtmpPlayerSink {
public:
    // bytesPerMs: the PCM the application plays per ms (rate x channels / 500).
    explicit CMediaRecordingSink(DWORD bytesPerMs = 32) : m_bytesPerMs(bytesPerMs) {}

    // Each event goes through Note, under the mutex, because output threads call in.
    void OnJoin(RET_CODE code, const std::string& idc) override {
        Note("OnJoin " + std::to_string(code) + " " + idc);
    }
    void OnLeave(RET_CODE code) override { Note("OnLeave " + std::to_string(code)); }
    void OnReconnecting() override { Note("OnReconnecting"); }
    void OnBuffer(BOOL on) override { Note("OnBuffer " + std::to_string(on)); }
    void OnPublish(BOOL on) override { Note("OnPublish " + std::to_string(on)); }
    void OnVideoBegin() override { Note("OnVideoBegin"); }
    void OnVideoEnd() override { Note("OnVideoEnd"); }
    void OnLiveDemand(BOOL open) override { Note("OnLiveDemand " + std::to_string(open)); }
    void OnPlayerType(DWORD type) override { Note("OnPlayerType " + std::to_string(type)); }
    // Slice names are kept apart from events, each under the lock.
    void OnSliceDownloadStart(const std::string& name) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        sliceStarts.push_back(name);
    }
    void OnSliceDownloadEnd(const std::string& name, DWORD size) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        sliceEnds.push_back(name + ":" + std::to_string(size));
    }
    // Draining first lets time that has passed play out the older blocks before this one joins the
    // queue; maxQueued is taken after the push.
    void OnAudio(DWORD timestamp, const BYTE* pcm, DWORD length, WORD) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        DrainLocked();
        audioBlocks.push_back(length);
        audioStamps.push_back(timestamp);
        pcmBytes.append(reinterpret_cast<const char*>(pcm), length);
        m_queue.push_back(length);
        maxQueued = std::max(maxQueued, m_queue.size());
    }
    // The queue length after playing out the elapsed time, so it falls as the injected clock
    // advances.
    int OnGetAudioQueueLen() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        DrainLocked();
        return static_cast<int>(m_queue.size());
    }
    // Sums the queued block lengths after draining: blocks 200 and 120 give 320.
    int OnGetAudioDataSize() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        DrainLocked();
        DWORD total = 0;
        for (DWORD b : m_queue)
            total += b;
        return static_cast<int>(total);
    }
    // Copies each picture's bytes; video does not touch the PCM queue.
    void OnVideo(DWORD timestamp, const BYTE* picture, DWORD length, DWORD width, DWORD height,
                 BOOL) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        pictures.emplace_back(reinterpret_cast<const char*>(picture), length);
        pictureStamps.push_back(timestamp);
        pictureSizes.push_back(std::to_string(width) + "x" + std::to_string(height));
    }

    // Copies under the lock, for the test thread.
    std::vector<std::string> Events() {
        // A copy, so the test can read it while threads keep adding.
        std::lock_guard<std::mutex> lock(m_mutex);
        return events;
    }
    bool Has(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Exact match, under the lock.
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    size_t Count(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    }
    // Runs f under the lock with direct access to the fields; f must not call Events, Has, Count
    // or any other locking member, since std::mutex is not recursive and the call would deadlock.
    template <class F> auto With(F f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(*this);
    }
    // Stops the playing: the queue stays as it is until Play.
    void Hold(bool hold) {
        // Drains first so time before the hold still plays; ticks during a hold are consumed
        // without playing and never count later.
        std::lock_guard<std::mutex> lock(m_mutex);
        DrainLocked();
        m_hold = hold;
    }

    // The public fields are written under m_mutex; outside With, read them only once the writing
    // threads have stopped.
    std::vector<std::string> events;
    std::vector<std::string> sliceStarts;
    std::vector<std::string> sliceEnds;
    std::vector<DWORD> audioBlocks;
    std::vector<DWORD> audioStamps;
    std::string pcmBytes;
    // The longest the queue has been right after an OnAudio push.
    size_t maxQueued = 0;
    std::vector<std::string> pictures;
    std::vector<DWORD> pictureStamps;
    std::vector<std::string> pictureSizes;

private:
    // The single place events is appended, always under the lock.
    void Note(const std::string& e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        events.push_back(e);
    }
    // Caller holds m_mutex. With 32 bytes per ms, 10 ms elapsed and queue {200,200}: a budget of
    // 320 plays the first block and leaves 120; 3 ms later 96 + 120 = 216 plays the second.
    void DrainLocked() {
        // DWORD subtraction below stays right when the tick count wraps.
        const DWORD now = get_tick_count();
        // The first drain only sets the start tick, so nothing plays until time passes after it.
        if (!m_started) {
            m_started = true;
            m_lastTick = now;
        }
        const DWORD elapsed = now - m_lastTick;
        m_lastTick = now;
        if (m_hold)
            return;
        // The carry keeps the unspent budget of a partly played front block.
        uint64_t budget = static_cast<uint64_t>(elapsed) * m_bytesPerMs + m_carry;
        while (!m_queue.empty() && budget >= m_queue.front()) {
            budget -= m_queue.front();
            m_queue.pop_front();
        }
        // An empty queue drops the leftover, so idle time never pays for blocks that arrive later.
        m_carry = m_queue.empty() ? 0 : budget;
    }

    std::mutex m_mutex;
    const DWORD m_bytesPerMs;
    std::deque<DWORD> m_queue;
    bool m_started = false;
    bool m_hold = false;
    DWORD m_lastTick = 0;
    // Budget in bytes left over for the front block; always 0 when the queue is empty.
    uint64_t m_carry = 0;
};

// ---- a sink recording every command callback ------------------------------
// CRecordingPlayerSink plus the callbacks of the session's commands, each a
// line with all its arguments ("|" between them), for the players' dispatch
// and page tests. Chat lines carry every argument here.
class CCommandRecordingSink : public CRecordingPlayerSink {
public:
    // Every argument as a field: Line gives "OnChat 5|bob|...", with the fields joined by "|".
    void OnChat(LONGLONG senderId, const std::string& name, LONGLONG time, DWORD role,
                const std::string& text, const std::string& rich, DWORD senderUserId, const std::string& id,
                std::string sub, std::string group) override {
        Line("OnChat", {std::to_string(senderId), name, std::to_string(time), std::to_string(role), text,
                        rich, std::to_string(senderUserId), id, sub, group});
    }
    void OnGroupChat(LONGLONG senderId, const std::string& name, LONGLONG time, DWORD role,
                     const std::string& text, const std::string& rich, DWORD senderUserId,
                     const std::string& id, std::string sub, std::string group) override {
        Line("OnGroupChat", {std::to_string(senderId), name, std::to_string(time), std::to_string(role), text,
                             rich, std::to_string(senderUserId), id, sub, group});
    }
    void OnRoster(LONGLONG userId, const std::string& name, DWORD change, DWORD chatUserId, DWORD role,
                  const std::string& appData, const std::string& groupId,
                  const std::string& groupName) override {
        Line("OnRoster", {std::to_string(userId), name, std::to_string(change), std::to_string(chatUserId),
                          std::to_string(role), appData, groupId, groupName});
    }
    // Each user becomes "id:result:name"; with count 0 the line is the bare name.
    void OnGetUserInfoById(CUserInfo* users, DWORD count) override {
        std::vector<std::string> args;
        for (DWORD i = 0; i < count; ++i)
            args.push_back(std::to_string(users[i].userId) + ":" + std::to_string(users[i].result) + ":" +
                           users[i].name);
        Line("OnGetUserInfoById", args);
    }
    void OnPage(DWORD timestamp, const std::string& path, DWORD width, DWORD height,
                const std::string& slidePath) override {
        Line("OnPage",
             {std::to_string(timestamp), path, std::to_string(width), std::to_string(height), slidePath});
    }
    void OnPagePngFile(const std::string& path) override { Line("OnPagePngFile", {path}); }
    void OnDocSwitch(DOCUMENT_TYPE type, const std::string& name) override {
        Line("OnDocSwitch", {std::to_string(type), name});
    }
    // A null xml is recorded as "(null)" so the line stays readable.
    void OnAnnotaion(DWORD timestamp, const char* xml) override {
        Line("OnAnnotaion", {std::to_string(timestamp), xml ? xml : "(null)"});
    }
    void OnAnimation(DWORD step) override { Line("OnAnimation", {std::to_string(step)}); }
    void OnChatcensor(const std::string& kind, const std::string& id) override {
        Line("OnChatcensor", {kind, id});
    }
    void OnLiveText(const std::string& lang, const std::string& text) override {
        Line("OnLiveText", {lang, text});
    }
    void OnLottery(DWORD command, const std::string& text) override {
        Line("OnLottery", {std::to_string(command), text});
    }
    void OnQA(const std::string& qid, const std::string& q, const std::string& owner, const std::string& aid,
              const std::string& a, const std::string& aOwner, DWORD qt, DWORD at, LONGLONG ownerId,
              BOOL flag) override {
        Line("OnQA", {qid, q, owner, aid, a, aOwner, std::to_string(qt), std::to_string(at),
                      std::to_string(ownerId), std::to_string(flag)});
    }
    void OnOpenUrl(const std::string& url) override { Line("OnOpenUrl", {url}); }
    void OnRosterTotal(DWORD count) override { Line("OnRosterTotal", {std::to_string(count)}); }
    void OnModuleFocus(DWORD module) override { Line("OnModuleFocus", {std::to_string(module)}); }
    void OnScreenStatus(BOOL sharing) override { Line("OnScreenStatus", {std::to_string(sharing)}); }
    void OnPublish(BOOL on) override { Line("OnPublish", {std::to_string(on)}); }
    // Keeps the sender, msg.text and msg.sendTime.
    void OnPublicMsg(LONGLONG sender, BroadCastMsg msg) override {
        Line("OnPublicMsg", {std::to_string(sender), msg.text, std::to_string(msg.sendTime)});
    }
    void OnLogNotice(const LONGLONG type, const std::string& text) override {
        Line("OnLogNotice", {std::to_string(type), text});
    }
    void OnQaEnable(BOOL on) override { Line("OnQaEnable", {std::to_string(on)}); }
    void OnChatEnable(BOOL on) override { Line("OnChatEnable", {std::to_string(on)}); }
    void OnInvite(DWORD type, BOOL invited) override {
        Line("OnInvite", {std::to_string(type), std::to_string(invited)});
    }
    void OnFileShare(DWORD action, const std::string& name, const std::string& url) override {
        Line("OnFileShare", {std::to_string(action), name, url});
    }
    void OnHongBaoTipNotify(const std::string& xml) override { Line("OnHongBaoTipNotify", {xml}); }
    void OnPraiseMedalNotify(const std::string& xml) override { Line("OnPraiseMedalNotify", {xml}); }
    void OnCommonBroadMessage(const std::string& xml) override { Line("OnCommonBroadMessage", {xml}); }

    // Every line, one per row, for a readable failure message.
    std::string Lines() const {
        std::string all;
        for (const std::string& e : events)
            all += e + "\n";
        return all;
    }

private:
    // The first field follows a space and the rest follow "|": Line("X", {"a","b"}) gives "X a|b",
    // and no fields give just "X".
    void Line(const char* name, const std::vector<std::string>& args) {
        std::string line = name;
        for (size_t i = 0; i < args.size(); ++i)
            line += (i == 0 ? " " : "|") + args[i];
        events.push_back(line);
    }
};

} // namespace livetest
