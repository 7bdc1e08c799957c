/*
 * Implements the diagnosis service: capturing stdout and stderr into a stamped log file, archiving
 * the diagnosis folder, uploading archives and posting a clientDiagnosis notice. A report starts
 * in ReportDiagonse, which queues uploadZipLogFile on the serial diagnosis queue. getAllZipLogFile
 * writes an info JSON, zips the history logs into a new archive, deletes the zipped logs except
 * the one still in use, uploads that archive with deletion, and returns the older archives, which
 * are then uploaded and kept. Each upload's text answer becomes the notice's file value, and the
 * notice's HTTP answer decides the final result. Every result goes through deliver to the main
 * thread, and all mutable settings sit behind m_mutex.
 */
#include "kit/common/diagnosis/qv_diagnosis_info.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "kit/common/diagnosis/qv_report_records.h"
#include "kit/common/diagnosis/qv_whole_file.h"
#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qv_file_util.h"
#include "kit/common/qv_param_keys.h"
#include "kit/common/text/qv_secret_redaction.h"
#include "kit/common/text/qv_text_codec.h"
#include "kit/common/text/qv_url_encode.h"
#include "kit/common/text/qv_xml_escape.h"
#include "os/application.h"
#include "os/device.h"
#include "os/log.h"
#include "os/paths.h"
#include "os/user_defaults.h"
#include "os/zip_archive.h"

namespace {

// An unset key and a stored empty string both come back as "", so callers cannot tell them apart;
// defaultsOptional keeps that difference.
std::string defaultsString(const char* key) {
    return os::UserDefaults::standard().stringForKey(key).value_or("");
}

std::optional<std::string> defaultsOptional(const char* key) {
    return os::UserDefaults::standard().stringForKey(key);
}

// "a/b/c.log" gives "c.log", a path with no slash comes back whole, and a path ending in '/' gives
// "".
std::string lastPathComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One field of an archive name: cleaned of punctuation, and only ever a plain
// name component, so that login values cannot move the archive elsewhere.
std::string nameField(const std::string& value) {
    std::string field = URLTrimming(value);
    // Any slash, or a bare "." or "..", turns the field into "0"; for example "../x" becomes "0".
    if (field.find('/') != std::string::npos || field == "." || field == "..") {
        return "0";
    }
    return field;
}

// "]]>" would end the section early: split it across two sections.
std::string cdata(const std::string& value) {
    std::string out = "<![CDATA[";
    size_t start = 0;
    // The search restarts two bytes after each match, so "a]]>b" becomes
    // "<![CDATA[a]]]]><![CDATA[>b]]>", and a parser joins the two sections back into "a]]>b".
    for (size_t at; (at = value.find("]]>", start)) != std::string::npos; start = at + 2) {
        out += value.substr(start, at + 2 - start) + "]]><![CDATA[";
    }
    return out + value.substr(start) + "]]>";
}

struct UrlParts {
    std::string scheme;    // without "://"; empty when the URL has none
    std::string authority; // host and port
    std::string rest;      // path, query, fragment
};

UrlParts splitUrl(const std::string& url) {
    UrlParts parts;
    size_t sep = url.find("://");
    if (sep == std::string::npos) {
        parts.rest = url;
        return parts;
    }
    parts.scheme = url.substr(0, sep);
    size_t start = sep + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) {
        end = url.size();
    }
    parts.authority = url.substr(start, end - start);
    parts.rest = url.substr(end);
    return parts;
}

std::string withoutPort(const std::string& authority) {
    // The colon only counts as a port separator when it follows the last ']', so "[::1]" stays
    // whole while "[::1]:8080" gives "[::1]" and "h:8080" gives "h".
    size_t colon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
        return authority;
    }
    return authority.substr(0, colon);
}

std::string changeScheme(const std::string& url, const char* scheme) {
    UrlParts parts = splitUrl(url);
    if (parts.scheme.empty() || strcasecmp(parts.scheme.c_str(), scheme) == 0) {
        return url;
    }
    return std::string(scheme) + "://" + withoutPort(parts.authority) + parts.rest;
}

// Removes a port that is exactly 80 ("host:8080" keeps its port).
std::string withoutPort80(const std::string& url) {
    UrlParts parts = splitUrl(url);
    // Without "://" there is no authority to examine, so the URL comes back as is.
    if (parts.scheme.empty()) {
        return url;
    }
    size_t colon = parts.authority.rfind(':');
    if (colon != std::string::npos && parts.authority.substr(colon) == ":80") {
        return parts.scheme + "://" + parts.authority.substr(0, colon) + parts.rest;
    }
    return url;
}

void trace(const char* format, const std::string& a) {
    // Each line is flushed, so it reaches the redirected log file at once instead of waiting in
    // the buffer.
    printf(format, a.c_str());
    fflush(stdout);
}

} // namespace

QVDiagnosisInfo& QVDiagnosisInfo::shareInstance() {
    // Initialising the local static is thread-safe under C++11, so concurrent first calls all get
    // the same instance.
    static QVDiagnosisInfo* instance = new QVDiagnosisInfo(); // lives until exit
    return *instance;
}

std::shared_ptr<os::DispatchQueue> QVDiagnosisInfo::queue() {
    // The queue is created lazily under the lock, so concurrent first callers share a single
    // queue.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_queue) {
        m_queue = os::DispatchQueue::create("quorvane.diagnosis.log");
    }
    return m_queue;
}

std::string QVDiagnosisInfo::stamp(std::chrono::system_clock::time_point when) {
    // For a time 7 ms past a whole second, ms % 1000 is 7 and gives "007". strftime writes 14
    // characters and snprintf adds 3, so the 17-character stamp fits the 32-byte buffer.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    size_t n = strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
    snprintf(text + n, sizeof(text) - n, "%03d", static_cast<int>(ms % 1000));
    return text;
}

std::string QVDiagnosisInfo::diagnosisDirectory() const {
    return QVFileUtil::getDiagnosisRootFilePath();
}

void QVDiagnosisInfo::redirectNSlogToDocumentFolder() {
    // The folder is created and old logs pruned first. The path is then recorded under the lock
    // before any redirect, so appLogFilePath is set even when output stays on a terminal.
    const std::string dir = diagnosisDirectory();
    os::paths::createDirectories(dir);
    clearBeforeThreeDayLog();
    const std::string now = stamp(QVFileUtil::now());
    const std::string path = dir + "/app-" + now + ".log";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_appLogFilePath = path;
    }
    // The same stamp is saved under "currentDate".
    os::UserDefaults::standard().setString(now, "currentDate");
    if (isatty(STDOUT_FILENO)) {
        return;
    }
    // freopen closes the previous log file itself; the streams stay the
    // process's own stdout and stderr.
    fflush(stdout);
    fflush(stderr);
    // Both streams are reopened on the same path in append mode, so they share a single file.
    FILE* err = freopen(path.c_str(), "a+", stderr);
    FILE* out = freopen(path.c_str(), "a+", stdout);
    if (out) {
        setvbuf(stdout, nullptr, _IOLBF, 0); // traces reach the file line by line
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Records true only when both reopens succeeded.
    m_redirected = err && out;
}

std::string QVDiagnosisInfo::getAppLogFilePath() const {
    return appLogFilePath();
}

void QVDiagnosisInfo::ReportDiagonseEx() {
    ReportDiagonse();
}

void QVDiagnosisInfo::ReportDiagonse() {
    // The call returns at once. On the serial queue, the local work of two reports runs one after
    // the other.
    queue()->async([this] { uploadZipLogFile(); });
}

void QVDiagnosisInfo::uploadZipLogFile() {
    // Older archives go up with isDelete false and stay on disk afterwards. The new archive is
    // uploaded, with deletion, inside getAllZipLogFile.
    std::vector<std::string> older = getAllZipLogFile();
    uploadDiagnosisInfoWithOneByOne(false, older);
}

std::vector<std::string> QVDiagnosisInfo::getAllZipLogFile() {
    const std::string dir = diagnosisDirectory();
    // The info file is written before the history logs are listed for the archive.
    GetDeviceInfo(stamp(QVFileUtil::now()));
    const std::string archivePath = dir + "/" + createLogUploadZipFileName();
    os::ZipArchive zip(archivePath);
    bool opened = zip.open();

    const std::vector<std::string> files = QVFileUtil::getAllHistoryLogInDir(dir);
    printf("\n*** zip log files ...\n");
    // allAdded starts as the open result, so an archive that did not open adds nothing; the loop
    // stops at the first add that fails.
    bool allAdded = opened;
    for (const auto& file : files) {
        if (!allAdded) {
            break;
        }
        allAdded = zip.addFile(file, lastPathComponent(file));
        trace("*** file : %s\n", file);
    }
    bool closed = zip.close();
    printf("*** zipped result : %d\n", closed ? 1 : 0);
    fflush(stdout);

    // No files, a failed add or a failed close all remove the partial archive and deliver
    // ResultZipFailed; the older list is still returned and uploaded.
    if (files.empty() || !allAdded || !closed) {
        // An unfinished archive would be taken for an older one by later
        // reports: it goes.
        std::remove(archivePath.c_str());
        deliver(ResultZipFailed, std::string("file zip error"));
    } else {
        // The file that stdout and stderr still write into is never deleted, even though it was
        // zipped; the other zipped logs are.
        const std::string inUse = appLogFilePath();
        for (const auto& file : files) {
            if (file == inUse) {
                trace("*** skip log file %s\n", file);
            } else {
                QVFileUtil::clearCachesWithFilePath(file);
            }
        }
        printf("\n*** delete log file end\n");
        fflush(stdout);
        // The new archive is deleted only after the server returns a text answer.
        uploadDiagnosisInfoWithOneByOne(true, {archivePath});
    }

    std::vector<std::string> older = QVFileUtil::getAllHistoryZipInDir(dir);
    // Removes only the first entry whose path string matches the new archive exactly, so it is not
    // uploaded a second time.
    for (auto it = older.begin(); it != older.end(); ++it) {
        if (*it == archivePath) {
            older.erase(it);
            break;
        }
    }
    return older;
}

void QVDiagnosisInfo::uploadDiagnosisInfoWithOneByOne(bool isDelete,
                                                      const std::vector<std::string>& fileList) {
    // "filekey" is added to these fields in uploadWithHttpsWithOneByOne.
    const QVFileUpload::Fields fields = {{"value", "test"}, {"Upload", "submit"}};
    for (const auto& path : fileList) {
        std::optional<std::vector<uint8_t>> data = qvReadRegularFile(path);
        // An unreadable file delivers its own ResultUploadFailed and the loop goes on, so one
        // report can deliver several results.
        if (!data) {
            os::log("[QVDiagnosisInfo] cannot read %s", path.c_str());
            deliver(ResultUploadFailed, "cannot read " + lastPathComponent(path));
            continue;
        }
        os::log("[QVDiagnosisInfo] next upload path  : %s", path.c_str());
        uploadWithHttpsWithOneByOne(path, "application/octet-stream", std::move(*data), fields, isDelete);
    }
}

void QVDiagnosisInfo::uploadWithHttpsWithOneByOne(const std::string& path, const std::string& /*mimeType*/,
                                                  std::vector<uint8_t> fileData, QVFileUpload::Fields params,
                                                  bool isdeleteed) {
    // The URL stored in the defaults wins, then defaultUploadUrl; if both are empty, nothing is
    // sent and ResultUploadFailed is delivered.
    std::string url = defaultsString(QVParamDiagnoseUploadUrl);
    if (url.empty()) {
        url = defaultUploadUrl();
    }
    if (url.empty()) {
        os::log("[QVDiagnosisInfo] no upload url known");
        deliver(ResultUploadFailed, std::string("no upload url"));
        return;
    }
    url = applySchemeRule(url);
    // The recorded uploadUrl is the URL after the scheme rule.
    setUploadUrl(url);
    os::log("[QVDiagnosisInfo] upload url : %s", QVRedactFormSecrets(url).c_str());
    params["filekey"] = "file1";

    auto upload = QVFileUpload::create();
    upload->setSessionConfiguration(sessionConfiguration());
    upload->uploadFile(
        url, params, lastPathComponent(path), std::move(fileData),
        [this, path, isdeleteed](const std::vector<uint8_t>& data) {
            // The answer must be valid UTF-8, because it is placed verbatim into the notice's file
            // element. A non-text answer returns before the deletion step, so the archive stays on
            // disk.
            if (!qvIsValidUTF8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) {
                os::log("[QVDiagnosisInfo] upload answer is not text");
                deliver(ResultUploadFailed, std::string("upload answer is not text"));
                return;
            }
            postXmlInforToWebApiUrlWithHttpsWithOneByOne(path, std::string(data.begin(), data.end()));
            // The archive is on the server whatever the notice's fate.
            if (isdeleteed) {
                QVFileUtil::clearCachesWithFilePath(path);
            }
        },
        [this](const std::optional<os::URLError>& error) {
            // The message is the error's description, or nothing when the upload reports no error
            // object.
            deliver(ResultUploadFailed,
                    error ? std::optional<std::string>(error->description) : std::nullopt);
        });
}

std::optional<std::string> QVDiagnosisInfo::noticeUrl() const {
    std::string url = withoutPort80(defaultsString(QVParamWebUrl));
    if (url.empty()) {
        std::string domain = defaultsString(QVParamDomain);
        if (domain.empty()) {
            domain = defaultSiteHost();
        }
        if (domain.empty()) {
            return std::nullopt;
        }
        url = "http://" + domain + "/clientapi/apichannel";
    }
    if (url.find("sc=1") == std::string::npos && url.find("sc=0") == std::string::npos) {
        long type = os::UserDefaults::standard().integerForKey(QVParamServiceType);
        const char* join = url.find('?') == std::string::npos ? "?" : "&";
        if (type == 0 || type == 1) {
            url += std::string(join) + "sc=" + std::to_string(type);
        }
    } else {
        os::log("[QVDiagnosisInfo] POSTXML had sc type");
    }
    // With the default useHttps, an http notice URL is raised to https and any explicit port is
    // dropped.
    return applySchemeRule(url);
}

std::string QVDiagnosisInfo::noticeXml(const std::string& serverLocation) {
    const std::string gap(26, ' ');
    // These fallbacks apply only to unset keys; a stored empty string stays empty. An unset
    // webcast ID gives an empty confid.
    std::string siteId = defaultsOptional(QVParamSiteID).value_or("3");
    std::string userId = defaultsOptional(QVParamUserID).value_or("0");
    std::string confId = defaultsString(QVParamWebcastID);
    std::string userName = defaultsOptional(QVParamUsername).value_or("(null)");
    // Attribute values are XML-escaped and element texts wrapped by cdata, so user-entered values
    // cannot break the document's structure.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + gap + "<clientDiagnosis siteid=\"" +
           QVEscapeXMLAttribute(siteId) + "\" userid=\"" + QVEscapeXMLAttribute(userId) + "\" confid=\"" +
           QVEscapeXMLAttribute(confId) + "\">" + gap + "<username>" + cdata(userName) + "</username>" + gap +
           "<desc>" + cdata(descStr()) + "</desc>" + gap + "<file type=\"log\">" + cdata(serverLocation) +
           "</file>" + gap + "</clientDiagnosis>";
}

void QVDiagnosisInfo::postXmlInforToWebApiUrlWithHttpsWithOneByOne(const std::string& /*path*/,
                                                                   const std::string& serverLocation) {
    std::optional<std::string> url = noticeUrl();
    // Without a site address no request is made, and ResultNoticeFailed is delivered.
    if (!url) {
        os::log("[QVDiagnosisInfo] no site address known: notice skipped");
        deliver(ResultNoticeFailed, std::string("no site address"));
        return;
    }
    std::string xml = noticeXml(serverLocation);
    os::log("[QVDiagnosisInfo] notify web webApiUrl:%s strParam:%s", QVRedactFormSecrets(*url).c_str(),
            xml.c_str());
    os::URLRequest request;
    request.url = *url;
    request.httpMethod = "POST";
    request.httpBody.assign(xml.begin(), xml.end());
    // The request and the resource time-outs are both 10 s. delegateQueue is main, so the
    // completion handler and its deliver run on the main thread.
    request.timeoutInterval = 10;
    os::URLSessionConfiguration config = sessionConfiguration();
    config.timeoutIntervalForResource = 10;
    config.delegateQueue = os::DispatchQueue::main();
    // Sent without blocking the main thread; the answer comes back to it.
    auto session = os::URLSession::create(config);
    session
        ->dataTask(std::move(request),
                   [this, session, target = *url, serverLocation](std::vector<uint8_t> data,
                                                                  std::optional<os::URLResponse>,
                                                                  std::optional<os::URLError> error) {
                       // The summary is printed after an error or a parsed answer; an empty body
                       // delivers ResultNoticeRefused without printing it.
                       auto report = [&](int printed) {
                           printf("\n*** Web API Url:%s \n*** File location:%s \n*** Result:%d \n\n",
                                  QVRedactFormSecrets(target).c_str(), serverLocation.c_str(), printed);
                           fflush(stdout);
                       };
                       if (error) {
                           deliver(ResultNoticeFailed, error->description);
                           report(0);
                           return;
                       }
                       if (data.empty()) {
                           os::log("[QVDiagnosisInfo] POSTXML return data is nil");
                           deliver(ResultNoticeRefused, std::nullopt);
                           return;
                       }
                       std::string text(data.begin(), data.end());
                       os::log("[QVDiagnosisInfo] data string : %s", text.c_str());
                       // Success needs the literal "<result>ok</result>" somewhere in the body;
                       // any other spelling, case or spacing counts as refused.
                       bool ok = text.find("<result>ok</result>") != std::string::npos;
                       deliver(ok ? ResultSucceeded : ResultNoticeRefused, std::nullopt);
                       report(ok ? 1 : 0);
                   })
        ->resume();
}

void QVDiagnosisInfo::GetDeviceInfo(const std::string& reportStamp) {
    const std::string dir = diagnosisDirectory();
    // This runs before the new info file is written, so it cannot affect that file.
    QVFileUtil::clearJsonFileInDir(dir);
    QVReport report;
    report.timeStr = reportStamp;
    report.hardWare = std::make_shared<QVPHardWare>();
    report.hardWare->device = QVHardwareTypeUtil::getCurrentDevice();
    // The screen-mode test has no answer without a screen: only the device
    // name decides.
    report.hardWare->cpu = *report.hardWare->device == "iPhone 6 Plus" ? "A8" : " ";
    report.hardWare->mem = *report.hardWare->cpu == "A8" ? "1024MB" : " ";
    report.os = std::make_shared<QVPOs>();
    report.os->type = "iOS";
    // version and apilevel both hold the system version string.
    report.os->version = report.os->apilevel = os::Device::systemVersion();
    report.app = std::make_shared<QVPApp>();
    report.app->name = os::Application::shared().displayName();
    report.app->version = os::Application::shared().version();
    report.conf = std::make_shared<QVPConf>();
    report.conf->id = defaultsOptional(QVParamWebcastID);
    report.conf->name = defaultsOptional(QVParamSubject);
    report.conf->siteid = defaultsOptional(QVParamSiteID);
    report.conf->sitename = defaultsOptional(QVParamWebUrl);
    report.user = std::make_shared<QVPUser>();
    report.user->id = defaultsOptional(QVParamUserID);
    report.user->name = defaultsOptional(QVParamUsername);
    report.user->role = defaultsOptional(QVParamUserRole);

    // The JSON is indented by 2 and kept non-ASCII, and invalid UTF-8 is replaced instead of
    // making dump throw. Removing the newlines leaves one line that still holds the indentation
    // spaces.
    std::string text = QVFileUtil::getDictionaryFromObject_Ext(report).dump(
        2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::erase(text, '\n');
    QVFileUtil::writeFile(dir + "/info-" + reportStamp + ".json",
                          std::vector<uint8_t>(text.begin(), text.end()));
}

std::string QVDiagnosisInfo::createLogUploadZipFileName() {
    const std::string now = stamp(QVFileUtil::now());
    std::string site = defaultsString(QVParamSiteID);
    // Without a site ID the name is the fixed "ios-0-0-0-0-<stamp>.zip". Otherwise five fields,
    // each passed through nameField, are joined by '-' in front of the stamp.
    if (site.empty()) {
        return "ios-0-0-0-0-" + now + ".zip";
    }
    return "ios-" + nameField(site) + "-" + nameField(defaultsString(QVParamWebcastID)) + "-" +
           nameField(defaultsString(QVParamSubject)) + "-" + nameField(defaultsString(QVParamUserID)) + "-" +
           nameField(defaultsString(QVParamUsername)) + "-" + now + ".zip";
}

void QVDiagnosisInfo::clearBeforeThreeDayLog() {
    QVFileUtil::clearHistoryZipInDirOutDate(diagnosisDirectory());
}

std::string QVDiagnosisInfo::changeToHttps(const std::string& url) {
    return changeScheme(url, "https");
}

std::string QVDiagnosisInfo::changeToHttp(const std::string& url) {
    return changeScheme(url, "http");
}

std::string QVDiagnosisInfo::applySchemeRule(const std::string& url) const {
    if (useHttps()) {
        return changeToHttps(url);
    }
    if (strcasecmp(splitUrl(url).scheme.c_str(), "https") == 0) {
        return url; // never lowered to clear text
    }
    return changeToHttp(url);
}

void QVDiagnosisInfo::packCurrentLog() {
    QVDiagnosisInfo& info = shareInstance();
    // The log in use stays: both streams still write into it.
    std::string inUse = info.appLogFilePath();
    info.packLog(inUse.empty() ? std::nullopt : std::optional<std::string>(inUse));
}

void QVDiagnosisInfo::packLog(const std::optional<std::string>& excludedPath) {
    const std::string dir = diagnosisDirectory();
    GetDeviceInfo(stamp(QVFileUtil::now()));
    const std::string archivePath = dir + "/" + createLogUploadZipFileName();
    os::ZipArchive zip(archivePath);
    zip.open();
    // The archive path is stored and synchronised before any file is added, so the
    // "currentUploadFile" value stays set whatever the archive's fate.
    os::UserDefaults::standard().setString(archivePath, "currentUploadFile");
    os::UserDefaults::standard().synchronize();

    const std::vector<std::string> files = QVFileUtil::getAllHistoryLogInDir(dir);
    printf("\n*** Start Archive Log Files ... ");
    std::vector<std::string> added;
    // Unlike getAllZipLogFile, a failed add does not stop the loop. Only files actually added are
    // deleted, and only after the close succeeds; if the close fails, the archive is removed and
    // every log is kept.
    for (const auto& file : files) {
        if (excludedPath && file == *excludedPath) {
            continue;
        }
        if (zip.addFile(file, lastPathComponent(file))) {
            added.push_back(file);
        }
        trace("*** Add File : %s \n", file);
    }
    bool closed = zip.close();
    printf("*** Archive Success : %d , remove added file\n", closed ? 1 : 0);
    fflush(stdout);
    if (closed) {
        for (const auto& file : added) {
            QVFileUtil::clearCachesWithFilePath(file);
        }
    } else {
        std::remove(archivePath.c_str());
    }
    printf("*** End Archive Log Files Result : %d \n\n", closed ? 1 : 0);
    fflush(stdout);
}

void QVDiagnosisInfo::deliver(int result, std::optional<std::string> message) {
    // The result and message are copied into the block. The callback and delegate are read at
    // delivery time on the main thread, so a callback set after the report started still receives
    // the result.
    QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue([this, result, message] {
        UploadResult block = upLoadResult();
        if (block) {
            block(result, message);
        }
        // The delegate is held weakly: it is skipped when it no longer exists or when its member
        // is empty.
        if (auto listener = delegate().lock(); listener && listener->didUploadWithResult) {
            listener->didUploadWithResult(*this, result, message);
        }
    });
}

os::URLSessionConfiguration QVDiagnosisInfo::sessionConfiguration() const {
    os::URLSessionConfiguration config;
    // The CA file is set only when the bundled resource is found; otherwise the default
    // configuration is returned.
    if (auto ca = os::paths::resourcePath("RapidSSL SHA256 CA - G3", "cer")) {
        config.caFile = *ca;
    }
    return config;
}

// Each accessor below takes m_mutex and returns or stores a copy, so the diagnosis queue and the
// main thread see whole values.
std::weak_ptr<QVDiagnosisInfoDelegate> QVDiagnosisInfo::delegate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delegate;
}
void QVDiagnosisInfo::setDelegate(std::weak_ptr<QVDiagnosisInfoDelegate> delegate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delegate = std::move(delegate);
}
bool QVDiagnosisInfo::useHttps() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_useHttps;
}
void QVDiagnosisInfo::setUseHttps(bool value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_useHttps = value;
}
std::string QVDiagnosisInfo::descStr() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The default is filled in on first read, so a later setDescStr still replaces it.
    if (!m_descStr) {
        m_descStr = "iOS Diagnosis";
    }
    return *m_descStr;
}
void QVDiagnosisInfo::setDescStr(const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_descStr = value;
}
QVDiagnosisInfo::UploadResult QVDiagnosisInfo::upLoadResult() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_upLoadResult;
}
void QVDiagnosisInfo::setUpLoadResult(UploadResult block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_upLoadResult = std::move(block);
}
std::string QVDiagnosisInfo::appLogFilePath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_appLogFilePath;
}
void QVDiagnosisInfo::setAppLogFilePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_appLogFilePath = path;
}
std::string QVDiagnosisInfo::uploadfile() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uploadfile;
}
void QVDiagnosisInfo::setUploadfile(const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uploadfile = value;
}
std::string QVDiagnosisInfo::uploadUrl() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uploadUrl;
}
void QVDiagnosisInfo::setUploadUrl(const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uploadUrl = value;
}
std::string QVDiagnosisInfo::defaultUploadUrl() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_defaultUploadUrl;
}
void QVDiagnosisInfo::setDefaultUploadUrl(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_defaultUploadUrl = url;
}
std::string QVDiagnosisInfo::defaultSiteHost() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_defaultSiteHost;
}
void QVDiagnosisInfo::setDefaultSiteHost(const std::string& host) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_defaultSiteHost = host;
}
