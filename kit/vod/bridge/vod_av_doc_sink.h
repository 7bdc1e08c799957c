// The recorded player's callbacks as platform values. VodAVDocSink owns the
// core-side adapter (IOfflinePlayerSinkIOS, declared in the .cpp only: it
// implements a core interface) that the bridge hands to the core player's
// Play. The adapter copies every buffer and text the core passes (valid only
// during the call) and posts the delegate message to the main thread through
// QVDispatchMainQueue, except three: chat is parsed on the adapter's one-wide
// operation queue and reaches the delegate on that queue's thread, the audio
// queue length is asked synchronously on the heartbeat thread, and tracking
// events go to LogReportNet at once.
//
// Ownership: the adapter holds its owner strongly and the owner holds the
// adapter by a raw pointer; destroy() deletes the adapter and so breaks the
// cycle. Made and destroyed by the bridge on the heartbeat thread; blocks
// already posted hold the owner and read its weak delegate when they run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/util/export.h"
#include "kit/vod/bridge/vod_broadcast_message.h"
#include "kit/vod/records/vod_chat_info.h"

// The core's interfaces take their visibility from their first declaration:
// declared here first, they would be exported from the kit's library.
#pragma GCC visibility push(hidden)
class IOfflinePlayerSink;
#pragma GCC visibility pop

// A copy of bytes the core passed, shared without further copies.
using QVVodData = std::shared_ptr<const std::vector<uint8_t>>;

// A recording's start time, duration in seconds and storage, as the record
// XML gives them.
struct QVRecordInfo {
    std::string startTime;
    std::string duration;
    std::string storage;
};

// The player object's side of the adapter. An empty member is a message the
// delegate does not answer: its calls are dropped (OnGetAudioQueueLen then
// answers 0). Members run on the main thread, except OnChat and OnCensorship
// (the chat parse queue's thread) and OnGetAudioQueueLen (the heartbeat
// thread, while the core waits for the answer).
struct VodAVDocSinkDelegate {
    // docInfos: one {"docName", "pages": [{"title", "timestamp"}]} per document.
    std::function<void(int32_t result, bool haveVideo, uint32_t totalLength, const nlohmann::json& docInfos,
                       int32_t ndocnum)>
        OnInit;
    std::function<void(const nlohmann::json& docInfos, int32_t ndocnum)> onDocIndex;
    std::function<void()> onVideoBegin;
    std::function<void()> onVideoEnd;
    std::function<void()> OnFirstFrameNfy;
    std::function<void(uint32_t time, const QVVodData& data, uint32_t len, uint16_t level)> onAudio;
    std::function<void(uint32_t time, const QVVodData& data, uint32_t len)> onVideo;
    std::function<void(uint32_t timeStamp, uint32_t height, uint32_t width, bool realSize)> onVideoParam;
    std::function<void(uint32_t timeStamp, const QVVodData& data, uint32_t len, uint32_t pageW,
                       uint32_t pageH)>
        onPage;
    std::function<void(uint32_t timeStamp, const QVVodData& data, uint32_t len, uint32_t pageW,
                       uint32_t pageH, const std::string& animations)>
        onPageStrAnimations;
    std::function<void(const std::string& path)> OnPagePngFile;
    std::function<void(int32_t step)> vodGoToAnimationStep;
    std::function<void(const std::string& xml)> vodDrawAnno;
    std::function<void(const std::vector<std::shared_ptr<QVVodBroadcastMessage>>& messages)>
        onVodReceiveBroadcastMessage;
    std::function<void(uint32_t timeStamp, int32_t type)> onVodLayoutSet;
    std::function<void(int32_t position)> onSeek;
    std::function<void(bool buffering)> OnBuffer;
    std::function<void()> onStop;
    std::function<void(const std::shared_ptr<QVRecordInfo>& info)> onRecordInfo;
    std::function<void(const std::vector<std::shared_ptr<VodChatInfo>>& chats)> OnChat;
    std::function<void(const nlohmann::json& censorDic)> OnCensorship;
    std::function<int32_t()> OnGetAudioQueueLen;
};

class VodAVDocSink : public std::enable_shared_from_this<VodAVDocSink> {
public:
    // init: the owner with its adapter (which holds the owner).
    static std::shared_ptr<VodAVDocSink> create();
    ~VodAVDocSink();
    VodAVDocSink(const VodAVDocSink&) = delete;
    VodAVDocSink& operator=(const VodAVDocSink&) = delete;

    // Deletes the adapter (the core must hold it no more); then nothing.
    void destroy();
    // The adapter for Play; null after destroy.
    QV_HIDDEN IOfflinePlayerSink* psink() const { return static_cast<IOfflinePlayerSink*>(m_psink); }

    std::shared_ptr<VodAVDocSinkDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VodAVDocSinkDelegate> delegate);

private:
    VodAVDocSink() = default;

    // The adapter, made by create(), deleted by destroy(); both on the
    // heartbeat thread. Untyped: a field of a hidden type in this exported
    // class would drag the core's interface into the exports.
    void* m_psink = nullptr;
    mutable std::mutex m_mutex;
    std::weak_ptr<VodAVDocSinkDelegate> m_delegate; // guarded by m_mutex
};
