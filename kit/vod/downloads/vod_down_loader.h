// VodDownLoader: downloads one recorded session at a time for offline play.
// It sets up the core's recorded-session environment, recreates the core's
// download service through the shared bridge, starts the download of the
// recording's record XML and media into "QuorvaneVodDownloads"/<id>, keeps
// the recording's row in the record store in step with what the service
// reports, and tells its delegate. The core's service asks the load
// balancer, resumes and renames by itself: this object only maps its
// statuses and progress.
//
// Every download folder, removal and start goes through the recording-id
// check (vod_recording_id.h): an unsafe or empty id is refused with NO.
// A start the core refuses, and a refusal from the service (status 0), end
// as a failure: row state 4, onDLError with 0, so that a queue moves on.
//
// Main thread only: the bridge's completions and the sink's events arrive
// there. Held through std::shared_ptr; posted work holds it weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kit/common/records/qv_connect_info.h"
#include "kit/vod/bridge/vod_av_doc_sink.h"
#include "kit/vod/bridge/vod_down_sink.h"
#include "kit/vod/downloads/down_item.h"

class VodParam;

// The application's delegate (every member optional; main thread).
struct VodDownLoadDelegate {
    // An add finished: 1 with the item, or the lookup's code with null; 13
    // with null when the core refused to start a download.
    std::function<void(int32_t code, const std::shared_ptr<downItem>& item)> onAddItemResult;
    std::function<void(const std::string& recordingID)> onDLStart;
    std::function<void(const std::string& recordingID, float percent)> onDLPosition; // 0 to 100
    std::function<void(const std::string& recordingID)> onDLStop;
    // 0.5 s after the service's end; at once for a row already finished.
    std::function<void(const std::string& recordingID)> onDLFinish;
    // 1: the files could not be written; 0: any other failure.
    std::function<void(const std::string& recordingID, int32_t status)> onDLError;
    std::function<void(const std::string& recordingID, const std::shared_ptr<QVRecordInfo>& info)>
        onRecordInfo;
};

class VodDownLoader : public std::enable_shared_from_this<VodDownLoader> {
public:
    using AddCompletion = std::function<void(const std::shared_ptr<downItem>& item, unsigned long code)>;

    // Not used by the manager, which makes its own.
    static std::shared_ptr<VodDownLoader> shareDownLoader();
    static std::shared_ptr<VodDownLoader> init();
    static std::shared_ptr<VodDownLoader> initWithDelegate(std::weak_ptr<VodDownLoadDelegate> delegate);
    ~VodDownLoader();
    VodDownLoader(const VodDownLoader&) = delete;
    VodDownLoader& operator=(const VodDownLoader&) = delete;

    bool httpAPIEnabled() const { return m_httpAPIEnabled; }
    // Writes httpMode and the manager's isHttps (the opposite).
    void setHttpAPIEnabled(bool enabled);
    bool vodTimeFlag() const { return m_vodTimeFlag; }
    // Writes vodTimeFlag and the manager's isAutoRequestMore.
    void setVodTimeFlag(bool flag);
    bool isDocDownloadPng = false;
    bool isDownloading() const { return m_isDownloading; }
    const std::string& mCurrentDownloadId() const { return m_currentDownloadId; }
    std::weak_ptr<VodDownLoadDelegate> delegate;

    // A lookup with download YES through the manager, then the download.
    void download(const std::shared_ptr<QVConnectInfo>& info, bool chat, AddCompletion completion);
    // Starts the download; NO (and a level-0 line) for an unsafe recording
    // id. A finished row answers onDLFinish at once.
    bool download(const std::shared_ptr<downItem>& item, bool chat);
    void start(const std::optional<std::string>& recordingID, bool chat);
    // True when a stop was queued and onDLStop will follow.
    bool stop(const std::string& recordingID);
    // Deletes the recording's folder, then its row (YES) or resets the row to
    // state 0 and size "0" (NO). NO for an unsafe id, deleting nothing.
    bool remove(const std::string& recordingID, bool onDatabase);
    // The manager's removeOnDisk.
    bool deleteItem(const std::string& recordingID);

    // The four add forms: a lookup through the manager, the outcome through
    // onAddItemResult.
    void addItem(const std::string& domain, const std::string& number, const std::string& loginName,
                 const std::string& nickName, const std::string& vodPassword,
                 const std::string& loginPassword, int32_t downFlag, const std::string& serType, bool isBox,
                 bool oldVersion, const std::string& kToken, int64_t customUserID);
    void addItem(const std::string& domain, const std::string& number, const std::string& loginName,
                 const std::string& vodPassword, const std::string& loginPassword, const std::string& vodid,
                 int32_t downFlag, const std::string& serType, bool oldVersion, const std::string& kToken,
                 int64_t customUserID);
    void addItem(const std::string& domain, const std::string& number, const std::string& loginName,
                 const std::string& vodPassword, const std::string& loginPassword, int32_t downFlag,
                 const std::string& serType, bool oldVersion, const std::string& kToken,
                 int64_t customUserID);
    void addItem(const std::shared_ptr<VodParam>& param);
    bool addItemToDataBase(const downItem& item);
    void receviceMsg(int32_t code, const std::shared_ptr<downItem>& item);

    // "<documents>/QuorvaneVodDownloads/<id>", made when missing; empty for
    // an unsafe id.
    static std::string vodDownloadPath(const std::string& recordingID);
    // "autodownload" holds the inverse; a missing key means on.
    static void setAutoDownloading(bool on);
    static bool isAutoDownloading();
    void destroyDownloadService();
    void applicationWillTerminate();

    // The sink's side (main thread).
    void onStatus(const std::string& recordingID, int32_t status);
    void OnProcess(const std::string& recordingID, uint8_t percent);
    void OnRecordInfo(const std::string& recordingID, const std::shared_ptr<QVRecordInfo>& info);

    // The delay before onDLFinish (0.5 s); tests may not change it.
    static constexpr int kFinishDelayMs = 500;

private:
    VodDownLoader() = default;
    void setUp();
    void addWithInfo(const std::shared_ptr<QVConnectInfo>& info, int32_t downFlag);
    std::shared_ptr<VodDownLoadDelegate> appDelegate() const { return delegate.lock(); }
    void failed(const std::string& recordingID, int32_t code);

    bool m_vodTimeFlag = false;
    bool m_httpAPIEnabled = false;
    bool m_isDownloading = false;
    std::string m_currentDownloadId;
    std::shared_ptr<VodDownSinkDelegate> m_sinkDelegate;
};
