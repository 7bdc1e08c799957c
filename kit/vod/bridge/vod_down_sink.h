// The download service's callbacks as platform values. VodDownSink owns the
// core-side adapter (IDownloadSinkIOS, declared in the .cpp only: it
// implements a core interface) that the bridge hands to the service's
// Downlod; the adapter posts each event to the delegate on the main thread.
//
// Ownership: the adapter holds its owner strongly, the owner holds the
// adapter by a raw pointer; destroy() deletes the adapter. The bridge makes
// one per download on the heartbeat thread and destroys the previous one
// there once the service that could call it is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/util/export.h"
#include "kit/vod/bridge/vod_av_doc_sink.h"

#pragma GCC visibility push(hidden)
class IDownloadSink;
#pragma GCC visibility pop

// Implemented by the downloader; every member runs on the main thread.
struct VodDownSinkDelegate {
    // status: IDownloadSink's values (0 refused, 1 started, 2 finished,
    // 3 failed, 32 write failed).
    std::function<void(const std::string& recordingID, int32_t status)> onStatus;
    std::function<void(const std::string& recordingID, uint8_t percent)> OnProcess;
    std::function<void(const std::string& recordingID, const std::shared_ptr<QVRecordInfo>& info)>
        OnRecordInfo;
};

class VodDownSink : public std::enable_shared_from_this<VodDownSink> {
public:
    static std::shared_ptr<VodDownSink> create();
    ~VodDownSink();
    VodDownSink(const VodDownSink&) = delete;
    VodDownSink& operator=(const VodDownSink&) = delete;

    // Deletes the adapter (no service may call it any more).
    void destroy();
    QV_HIDDEN IDownloadSink* psink() const { return static_cast<IDownloadSink*>(m_psink); }

    std::shared_ptr<VodDownSinkDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VodDownSinkDelegate> delegate);

private:
    VodDownSink() = default;

    void* m_psink = nullptr; // the IDownloadSinkIOS, untyped as in VodAVDocSink; heartbeat thread
    mutable std::mutex m_mutex;
    std::weak_ptr<VodDownSinkDelegate> m_delegate; // guarded by m_mutex
};
