// The diagnosis service, one per process: captures the process's standard
// error and output into a stamped log file of the diagnosis folder, and on
// request packs the diagnosis files into a zip archive, uploads it as a
// multipart form and announces it to the site with a clientDiagnosis notice.
// The redirect and packLog run on the caller's thread; a report's local work
// runs on the serial queue "quorvane.diagnosis.log"; every result reaches
// upLoadResult and then the delegate on the main thread, once for each
// uploaded archive (0 ok, 1 zip error, 2 upload failed, 3 notice failed,
// 4 notice refused). Every method may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/common/records/qv_file_upload.h"
#include "os/dispatch_queue.h"

class QVDiagnosisInfo;

// The application's listener; an empty member is a message it does not take.
struct QVDiagnosisInfoDelegate {
    std::function<void(QVDiagnosisInfo& sender, int result, const std::optional<std::string>& message)>
        didUploadWithResult;
};

class QVDiagnosisInfo {
public:
    enum Result : int {
        ResultSucceeded = 0,     // the site answered "<result>ok</result>"
        ResultZipFailed = 1,     // the archive was not built ("file zip error")
        ResultUploadFailed = 2,  // the upload failed, or its answer was no text
        ResultNoticeFailed = 3,  // the notice request failed (or no site address)
        ResultNoticeRefused = 4, // the site answered without "<result>ok</result>"
    };
    using UploadResult = std::function<void(int result, const std::optional<std::string>& message)>;

    static QVDiagnosisInfo& shareInstance();
    QVDiagnosisInfo(const QVDiagnosisInfo&) = delete;
    QVDiagnosisInfo& operator=(const QVDiagnosisInfo&) = delete;

    std::shared_ptr<os::DispatchQueue> queue();

    // Reopens standard error and output onto Documents/Diagnosis/app-<stamp>.log
    // (only when standard output is no terminal; the path is recorded anyway).
    void redirectNSlogToDocumentFolder();
    std::string getAppLogFilePath() const;

    // Start a report on the diagnosis queue and return at once.
    void ReportDiagonseEx();
    void ReportDiagonse();
    // The report itself (diagnosis queue): builds and uploads the new archive,
    // then uploads the older archives again.
    void uploadZipLogFile();
    // Writes the info file, builds and uploads the new archive; returns the
    // older archives.
    std::vector<std::string> getAllZipLogFile();
    void uploadDiagnosisInfoWithOneByOne(bool isDelete, const std::vector<std::string>& fileList);
    void uploadWithHttpsWithOneByOne(const std::string& path, const std::string& mimeType,
                                     std::vector<uint8_t> fileData, QVFileUpload::Fields params,
                                     bool isdeleteed);
    // Sends the clientDiagnosis notice (asynchronously; its result reaches the
    // main thread).
    void postXmlInforToWebApiUrlWithHttpsWithOneByOne(const std::string& path,
                                                      const std::string& serverLocation);
    void GetDeviceInfo(const std::string& stamp);
    std::string createLogUploadZipFileName();
    void clearBeforeThreeDayLog();

    // The URL with that scheme (case-insensitive); a replaced scheme drops an
    // explicit port.
    static std::string changeToHttps(const std::string& url);
    static std::string changeToHttp(const std::string& url);
    // The scheme rule of uploads and notices: with useHttps an http URL is
    // raised to https; an https URL is never lowered.
    std::string applySchemeRule(const std::string& url) const;
    // Where the notice goes (the site's web URL or its domain, with "sc").
    // Nothing when no site address is known.
    std::optional<std::string> noticeUrl() const;
    // The notice XML with its values escaped; `file` carries the upload
    // server's answer exactly.
    std::string noticeXml(const std::string& serverLocation);

    // Archives the diagnosis files without uploading, leaving the log in use.
    static void packCurrentLog();
    void packLog(const std::optional<std::string>& excludedPath);

    // "yyyyMMddHHmmssSSS" in local time.
    static std::string stamp(std::chrono::system_clock::time_point when);

    std::weak_ptr<QVDiagnosisInfoDelegate> delegate() const;
    void setDelegate(std::weak_ptr<QVDiagnosisInfoDelegate> delegate);
    // Default true: logs hold everything the process printed.
    bool useHttps() const;
    void setUseHttps(bool value);
    // "iOS Diagnosis" until set.
    std::string descStr();
    void setDescStr(const std::string& value);
    UploadResult upLoadResult() const;
    void setUpLoadResult(UploadResult block);
    std::string appLogFilePath() const;
    void setAppLogFilePath(const std::string& path);
    std::string uploadfile() const;
    void setUploadfile(const std::string& value);
    std::string uploadUrl() const;
    void setUploadUrl(const std::string& value);

    // Settings of the host application, empty by default: the upload server
    // used when the login named none, and the site host used when neither a
    // web URL nor a domain was stored. Nothing is sent to a built-in host.
    std::string defaultUploadUrl() const;
    void setDefaultUploadUrl(const std::string& url);
    std::string defaultSiteHost() const;
    void setDefaultSiteHost(const std::string& host);

private:
    QVDiagnosisInfo() = default;
    // Hands the result to upLoadResult, then to the delegate, on the main thread.
    void deliver(int result, std::optional<std::string> message);
    os::URLSessionConfiguration sessionConfiguration() const;
    std::string diagnosisDirectory() const;

    mutable std::mutex m_mutex;
    std::shared_ptr<os::DispatchQueue> m_queue;        // guarded by m_mutex
    bool m_redirected = false;                         // guarded by m_mutex
    std::weak_ptr<QVDiagnosisInfoDelegate> m_delegate; // guarded by m_mutex
    bool m_useHttps = true;                            // guarded by m_mutex
    std::optional<std::string> m_descStr;              // guarded by m_mutex
    UploadResult m_upLoadResult;                       // guarded by m_mutex
    std::string m_appLogFilePath;                      // guarded by m_mutex
    std::string m_uploadfile;                          // guarded by m_mutex
    std::string m_uploadUrl;                           // guarded by m_mutex
    std::string m_defaultUploadUrl;                    // guarded by m_mutex
    std::string m_defaultSiteHost;                     // guarded by m_mutex
};
