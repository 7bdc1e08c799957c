// CLiveFileShare: the download of a shared file that a live player offers the
// viewer (DlFileShare). One request object, made on first use and reused; the
// URL and save path stay with the running download, so a second call while
// one runs is refused by the request (10015) and stores nothing. The body is
// written whole to the path (created or truncated); the outcome goes to the
// player's callback with the URL and path of that download. The log texts
// are the player's. Main task thread only; destroying it abandons a running
// download without a callback.
#pragma once

#include <functional>
#include <string>

#include "core/base/smart_pointer.h"
#include "core/http/client/http_request.h"

struct CLiveFileShareTexts {
    const char* failed = "http dowonload share file failed, code = "; // + code + ", ShareFileUrl=" + url
    const char* ok = "http dowonload share file ok, ShareFileUrl = "; // + url
    const char* openFail = "open file fail,filename=";                // + path
    const char* writeFail = "write file fail,filename=";              // + path
    const char* written = "write share file ok, ShareFilePath = ";    // + path
};

class CLiveFileShare : public IHttpRequestSink {
public:
    // ok, url, path of the download that ended.
    using Done = std::function<void(bool ok, const std::string& url, const std::string& path)>;

    explicit CLiveFileShare(CLiveFileShareTexts texts = {}) : m_texts(texts) {}
    ~CLiveFileShare();
    CLiveFileShare(const CLiveFileShare&) = delete;
    CLiveFileShare& operator=(const CLiveFileShare&) = delete;

    void SetDone(Done done) { m_done = std::move(done); }
    // 0 when started; the request's refusal otherwise (10015 while one runs),
    // 10001 when no request can be made.
    int Start(const std::string& url, const std::string& path);
    // Abandons a running download; no callback follows.
    void Cancel();
    bool Busy() const { return m_busy; }
    const std::string& Url() const { return m_url; }
    const std::string& Path() const { return m_path; }

    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) override;

private:
    CLiveFileShareTexts m_texts;
    Done m_done;
    CSmartPointer<IHttpRequest> m_request;
    std::string m_url, m_path;
    bool m_busy = false;
};
