// Sends one file, with form fields, as a multipart/form-data POST and reports
// the outcome to two callbacks and to an optional listener. Created and used
// on the main thread; every callback runs on the main queue. An upload keeps
// its uploader alive until the answer has been handed over, so a caller may
// drop its reference once the upload has started.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/common/records/qv_api_records.h"
#include "os/url_session.h"

// The listener of an upload; an empty member is a message it does not take.
struct QVUploadFileDelegate {
    // The task is made and about to start.
    std::function<void(const std::string& fileName)> onUploadBegin;
    // Bytes sent ÷ bytes to send, at every progress report.
    std::function<void(float progress, const std::string& fileName)> onUploadProgress;
    // Every byte of the body is sent; the server has not answered yet.
    std::function<void(const std::string& fileName)> onUploadSuccess;
    // The request failed; no error when the server answered with a status other than 200.
    std::function<void(const std::optional<os::URLError>& error, const std::string& fileName)>
        onUploadFailure;
};

class QVFileUpload : public std::enable_shared_from_this<QVFileUpload> {
public:
    using Fields = std::map<std::string, std::string>;
    // The answer body of a status 200.
    using Success = std::function<void(const std::vector<uint8_t>& data)>;
    // The transport error, or none when the server answered another status.
    using Failure = std::function<void(const std::optional<os::URLError>& error)>;

    static std::shared_ptr<QVFileUpload> create();

    // Sends the file as "application/octet-stream". The form field "filekey",
    // when present and not empty, names the file part (else "file"); it is
    // sent as an ordinary field too.
    void uploadFile(const std::string& url, const Fields& params, const std::string& fileName,
                    std::vector<uint8_t> fileData, Success success, Failure failure);
    // Sends the record's data under its file name as "image/jpeg".
    void uploadImage(const std::string& url, const Fields& params,
                     std::shared_ptr<QVUploadImageParams> imageContent, Success success, Failure failure);
    void _uploadFile(const std::string& url, const std::string& mimeType, const Fields& params,
                     const std::string& fileName, std::vector<uint8_t> fileData, Success success,
                     Failure failure);

    std::weak_ptr<QVUploadFileDelegate> uploadFileDelegate() const { return m_delegate; }
    void setUploadFileDelegate(std::weak_ptr<QVUploadFileDelegate> delegate) {
        m_delegate = std::move(delegate);
    }
    std::shared_ptr<QVUploadImageParams> params() const { return m_params; }
    void setParams(std::shared_ptr<QVUploadImageParams> params) { m_params = std::move(params); }

    // The session settings of the uploads (an extra CA file); the delegate
    // queue is always the main queue.
    void setSessionConfiguration(os::URLSessionConfiguration configuration) {
        m_config = std::move(configuration);
    }

    // The multipart body; `boundary` receives the boundary used: "zamet",
    // unless the file or a field holds that word.
    static std::vector<uint8_t> multipartBody(const std::string& mimeType, const Fields& params,
                                              const std::string& fileName,
                                              const std::vector<uint8_t>& fileData, std::string& boundary);
    // The same body as three runs sent one after another: the text before
    // the file, the file's bytes as given (not copied) and the text after.
    static std::shared_ptr<os::URLBodyParts> multipartParts(const std::string& mimeType, const Fields& params,
                                                            const std::string& fileName,
                                                            std::vector<uint8_t> fileData,
                                                            std::string& boundary);

private:
    QVFileUpload() = default;
    void onProgress(int64_t sent, int64_t expected);

    std::weak_ptr<QVUploadFileDelegate> m_delegate;
    std::shared_ptr<QVUploadImageParams> m_params;
    os::URLSessionConfiguration m_config;
    std::shared_ptr<os::URLSession> m_session;
    int64_t m_lastSent = 0; // main queue only
};

// Fetches one annotation picture into the picture folder as
// "<docID>-<pageID>-<annoID>.jpg" and hands its path to `block`; a picture
// already there is handed over at once, on the caller's thread, without a
// request. Created and used on the main thread; a download keeps its
// downloader alive until it ends and calls `block` on the main queue. A
// failed download, or an answer other than 2xx, hands nothing over.
class QVFileDownload : public std::enable_shared_from_this<QVFileDownload> {
public:
    static std::shared_ptr<QVFileDownload> create();

    void downloadTaskWithURL(const std::string& url);
    // The picture's path in the folder.
    std::string picturePath() const;

    uint32_t docID = 0;
    uint32_t pageID = 0;
    int64_t annoID = 0;
    std::function<void(const std::string& path)> block;

    // The picture address comes from another participant, so a download is
    // held to a body size and a whole-task time-out; a picture over either
    // fails like any other download. Values of 0 turn a limit off.
    static constexpr int64_t kDefaultMaximumPictureSize = 16 * 1024 * 1024;
    static constexpr double kDefaultPictureTimeout = 60;
    void setMaximumPictureSize(int64_t bytes) { m_config.maximumBodySize = bytes; }
    void setPictureTimeout(double seconds) { m_config.timeoutIntervalForResource = seconds; }

    // Replaces every setting, the two limits above included.
    void setSessionConfiguration(os::URLSessionConfiguration configuration) {
        m_config = std::move(configuration);
    }
    const os::URLSessionConfiguration& sessionConfiguration() const { return m_config; }

private:
    QVFileDownload();
    std::string pictureName() const;

    os::URLSessionConfiguration m_config;
    std::shared_ptr<os::URLSession> m_session;
};
