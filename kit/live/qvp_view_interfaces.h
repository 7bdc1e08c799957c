// The seam between the live session manager and the views that show a live
// session. kit/views depends on kit/live, never the other way round, so the
// manager reaches the video, chat, Q&A and vote views and the chat history
// store only through the interfaces and process-wide slots declared here, and
// the views reach the manager through QVPPlayerManagerCalls.
// Threads: renderVideo runs on the core thread that delivers the frame; every
// other view call runs on the main thread. The slots may be read and written
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/live/records/qvp_chat_records.h"
#include "kit/live/records/qvp_notice_records.h"
#include "kit/live/records/qvp_user_info.h"

// The calls a view makes on the live session manager. QVPPlayerManager
// implements them; views keep the manager weakly.
class QVPPlayerManagerCalls {
public:
    virtual ~QVPPlayerManagerCalls() = default;

    // The viewer's own record, set when the join succeeds; null before.
    virtual std::shared_ptr<QVPUserInfo> selfUserInfo() const = 0;
    // False (and a log line) when the message's text or id is empty; true once
    // handed to the session.
    virtual bool chatWithAll(const QVPChatMessage& message) = 0;
    // A private message to the user with that chat id (the 32-bit id the
    // session's chat takes).
    virtual bool chatWithUser(uint32_t receiverChatID, const QVPChatMessage& message) = 0;
    // The text with the session's sensitive words masked, on the caller's
    // thread; the text itself when nothing changed.
    virtual std::string textFilter(const std::string& text) = 0;
    // Queues the question; true in every case.
    virtual bool askQuestion(const std::string& questionID, const std::string& content) = 0;
    // Sends the viewer's answers (isSelected, essayAnswer filled in); true in
    // every case.
    virtual bool submitInvestigation(const QVPInvestigation& investigation) = 0;

protected:
    QVPPlayerManagerCalls() = default;
    QVPPlayerManagerCalls(const QVPPlayerManagerCalls&) = delete;
    QVPPlayerManagerCalls& operator=(const QVPPlayerManagerCalls&) = delete;
};

// The process-wide slot of the shared manager, filled by the first
// QVPPlayerManager::sharedManager(). A view without a manager of its own asks
// here; while the slot is empty it acts as with a manager that has no
// selfUserInfo.
namespace qvp_view_slots {
struct SharedManagerSlot {
    std::mutex mutex;
    std::weak_ptr<QVPPlayerManagerCalls> manager; // guarded by mutex
};
inline SharedManagerSlot& sharedManagerSlot() {
    // Never destroyed: views may ask during the process's exit.
    static SharedManagerSlot* slot = new SharedManagerSlot();
    return *slot;
}
} // namespace qvp_view_slots

inline void QVPSetSharedPlayerManagerCalls(std::weak_ptr<QVPPlayerManagerCalls> manager) {
    auto& slot = qvp_view_slots::sharedManagerSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.manager = std::move(manager);
}

// The shared manager, or null while none has been made.
inline std::shared_ptr<QVPPlayerManagerCalls> QVPSharedPlayerManagerCalls() {
    auto& slot = qvp_view_slots::sharedManagerSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.manager.lock();
}

// The video view: QVPVideoView, or the application's own.
class QVPVideoRenderTarget {
public:
    virtual ~QVPVideoRenderTarget() = default;
    // One frame: decoded pixels, or H.264 data when the core leaves video
    // undecoded (width and height may then be 0). Called on the core thread
    // that delivers the frame; the bytes are valid only during the call, so
    // the view copies them (or hands them to its decoder) before it returns.
    virtual void renderVideo(const uint8_t* data, uint32_t width, uint32_t height, uint32_t size, bool isAs,
                             uint64_t timestamp) = 0;
    // The size of the last frame the view's decoder produced; 0 before one.
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
};

// The chat view. Main thread.
class QVPChatViewTarget {
public:
    virtual ~QVPChatViewTarget() = default;
    virtual void receiveMessage(const std::shared_ptr<QVPChatMessage>& message) = 0;
    // Removes a censored message: type "user" or "msg", and the id.
    virtual void chatSensor(const std::string& type, const std::string& msgID) = 0;
    virtual void setIsChatEnabled(bool enabled) = 0;
    virtual void setPlayerManager(std::weak_ptr<QVPPlayerManagerCalls> manager) = 0;
};

// The questions-and-answers view. Main thread.
class QVPQaViewTarget {
public:
    virtual ~QVPQaViewTarget() = default;
    // One arrival: the question record first and, when answered, the answer.
    virtual void receiveQuestion(const std::vector<std::shared_ptr<QVPQaData>>& records) = 0;
    virtual void setIsQaEnabled(bool enabled) = 0;
    virtual void clearAllQaData() = 0;
    virtual void setPlayerManager(std::weak_ptr<QVPPlayerManagerCalls> manager) = 0;
};

// The vote and survey view. Main thread.
class QVPInvestigationViewTarget {
public:
    virtual ~QVPInvestigationViewTarget() = default;
    // The records of one parsed vote command (at least one).
    virtual void receiveVote(const std::vector<std::shared_ptr<QVPInvestigation>>& votes) = 0;
    virtual void setPlayerManager(std::weak_ptr<QVPPlayerManagerCalls> manager) = 0;
};

// The chat history store's hook: DBManager (kit/views) fills it at load with a
// static QVPHistoryStoreRegistration; tests register explicitly. While it is
// empty nothing holds the history file open and the manager removes the file
// itself.
using QVPHistoryStoreDeleteFile = void (*)();

namespace qvp_view_slots {
inline std::atomic<QVPHistoryStoreDeleteFile>& historyStoreSlot() {
    static std::atomic<QVPHistoryStoreDeleteFile> slot{nullptr};
    return slot;
}
} // namespace qvp_view_slots

inline void QVPSetHistoryStoreDeleteFile(QVPHistoryStoreDeleteFile deleteDBFile) {
    qvp_view_slots::historyStoreSlot().store(deleteDBFile);
}

// The store's deleteDBFile, or null while no store is registered.
inline QVPHistoryStoreDeleteFile QVPHistoryStoreDeleteFileHook() {
    return qvp_view_slots::historyStoreSlot().load();
}

struct QVPHistoryStoreRegistration {
    explicit QVPHistoryStoreRegistration(QVPHistoryStoreDeleteFile deleteDBFile) {
        QVPSetHistoryStoreDeleteFile(deleteDBFile);
    }
};
