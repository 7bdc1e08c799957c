// IDownloadSinkIOS: the download service's sink on the core's side, called on
// the core's main task thread (the heartbeat thread). Declared here only: the
// class implements a core interface and must not appear in an installed
// header or the deliverable's exports.
#include "kit/vod/bridge/vod_down_sink.h"

#include <utility>

#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qvp_log.h"
#include "kit/common/text/qv_text_codec.h"

#pragma GCC visibility push(hidden)
#include "core/record/download/download_service.h"
#pragma GCC visibility pop

// Each callback copies the core's C strings into std::string at call time, so the posted closure
// owns all of its data.
class QV_HIDDEN IDownloadSinkIOS final : public IDownloadSink {
public:
    explicit IDownloadSinkIOS(std::shared_ptr<VodDownSink> owner) : m_owner(std::move(owner)) {}
    ~IDownloadSinkIOS() override = default;
    IDownloadSinkIOS(const IDownloadSinkIOS&) = delete;
    IDownloadSinkIOS& operator=(const IDownloadSinkIOS&) = delete;

    void OnStatus(const char* strID, DownloadStatus status) override {
        post([id = qvValidUTF8OrEmpty(strID), status](VodDownSinkDelegate& d) {
            // A delegate member that was never set is skipped; the event is dropped.
            if (d.onStatus) {
                d.onStatus(id, static_cast<int32_t>(status));
            }
        });
    }
    void OnProcess(const char* strID, BYTE percent) override {
        post([id = qvValidUTF8OrEmpty(strID), percent](VodDownSinkDelegate& d) {
            if (d.OnProcess) {
                d.OnProcess(id, percent);
            }
        });
    }
    void OnRecordInfo(const char* strID, CRecordInfo info) override {
        // The record info is converted once on the calling thread and shared with the delegate
        // through a shared_ptr.
        auto record = std::make_shared<QVRecordInfo>(QVRecordInfo{qvValidUTF8OrEmpty(info.m_strStartTime),
                                                                  qvValidUTF8OrEmpty(info.m_strDuration),
                                                                  qvValidUTF8OrEmpty(info.m_strStorage)});
        post([id = qvValidUTF8OrEmpty(strID), record](VodDownSinkDelegate& d) {
            if (d.OnRecordInfo) {
                d.OnRecordInfo(id, record);
            }
        });
    }

private:
    // All three callbacks go through here, each handing its closure to qvPostToDelegate together
    // with the owner.
    template <typename Fn> void post(Fn fn) { qvPostToDelegate(m_owner, std::move(fn)); }

    // This strong reference keeps the owner alive for as long as the adapter exists. The cycle
    // ends only when destroy() deletes the adapter.
    std::shared_ptr<VodDownSink> m_owner;
};

std::shared_ptr<VodDownSink> VodDownSink::create() {
    // The constructor is private, so make_shared cannot reach it, and plain new is used.
    std::shared_ptr<VodDownSink> owner(new VodDownSink());
    // Stored untyped through IDownloadSink*, and destroy() casts back along the same path. From
    // here on the owner lives at least until destroy(), even if every outside reference is
    // dropped.
    owner->m_psink = static_cast<IDownloadSink*>(new IDownloadSinkIOS(owner));
    return owner;
}

VodDownSink::~VodDownSink() {
    QVP_LOG("");
}

void VodDownSink::destroy() {
    if (!m_psink) {
        return;
    }
    // Deleting the adapter releases its m_owner, which may be the last reference to this object.
    // self keeps this object alive until the method returns.
    auto self = shared_from_this();
    // std::exchange clears m_psink before the delete, so a second destroy() returns early at the
    // null check.
    delete static_cast<IDownloadSinkIOS*>(static_cast<IDownloadSink*>(std::exchange(m_psink, nullptr)));
}

std::shared_ptr<VodDownSinkDelegate> VodDownSink::delegate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns null once the delegate's owner has released it.
    return m_delegate.lock();
}

void VodDownSink::setDelegate(std::weak_ptr<VodDownSinkDelegate> delegate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delegate = std::move(delegate);
}
