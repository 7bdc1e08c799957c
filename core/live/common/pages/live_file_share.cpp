/*
 * Downloads one shared file through a single reused HTTP request and writes the body to the stored
 * path when that request ends. Start stores the URL and path only after the request accepts the
 * Get. OnRequestEnd ignores any request but the current one. Cancel detaches the sink, so an
 * abandoned download reports nothing.
 */
#include "core/live/common/pages/live_file_share.h"

#include <cstdio>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

CLiveFileShare::~CLiveFileShare() {
    Cancel();
}

int CLiveFileShare::Start(const std::string& url, const std::string& path) {
    if (!m_request)
        m_request = CreateHttpRequest();
    if (!m_request)
        return RV_ERROR_FAILURE;
    const int rv = m_request->Get(url, this, 1, 0, FALSE);
    if (rv != 0) {
        QV_LOG_WARN_THIS("share file download not started, code = " << rv << ", ShareFileUrl=" << url);
        return rv;
    }
    m_url = url;
    m_path = path;
    m_busy = true;
    return 0;
}

void CLiveFileShare::Cancel() {
    if (m_request) {
        // Detaching the sink before dropping the reference keeps a late end from reaching this
        // object.
        m_request->SetSink(nullptr);
        m_request = nullptr;
    }
    m_busy = false;
}

void CLiveFileShare::OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) {
    if (request != m_request.Get())
        return;
    m_busy = false;
    bool ok = false;
    if (result != 0) {
        QV_LOG_ERROR_THIS(m_texts.failed << result << ", ShareFileUrl=" << m_url);
    } else {
        QV_LOG_INFO_THIS(m_texts.ok << m_url);
        const std::string body = data.FlattenPackage();
        FILE* file = std::fopen(m_path.c_str(), "wb");
        if (!file) {
            QV_LOG_ERROR_THIS(m_texts.openFail << m_path);
        } else {
            // An empty body still leaves an empty, truncated file. The result is ok only if every
            // byte was written and the close succeeded.
            const size_t written = body.empty() ? 0 : std::fwrite(body.data(), 1, body.size(), file);
            const bool closed = std::fclose(file) == 0;
            ok = written == body.size() && closed;
            if (ok)
                QV_LOG_INFO_THIS(m_texts.written << m_path);
            else
                QV_LOG_ERROR_THIS(m_texts.writeFail << m_path);
        }
    }
    // Copies: the callback may start the next download.
    const std::string url = m_url, path = m_path;
    if (m_done)
        m_done(ok, url, path);
}
