/*
 * Builds a multipart/form-data body around one file and its form fields, posts it through a
 * platform URL session, and separately fetches annotation pictures into a local folder. An upload
 * runs uploadFile or uploadImage, then _uploadFile, then multipartParts, which picks a boundary
 * found in no content and returns the body as three runs. The completion sends the answer to the
 * success or failure callback, then to the log and the weak delegate. Progress reaches onProgress
 * through a weak handler, and m_lastSent drops repeated counts. QVFileDownload looks for an exact
 * file name first and requests the URL only on a miss.
 */
#include "kit/common/records/qv_file_upload.h"

#include <dirent.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "kit/common/qv_file_util.h"
#include "kit/common/text/qv_secret_redaction.h"
#include "os/log.h"
#include "os/paths.h"

namespace {

// Used by multipartParts to test whether a candidate boundary occurs anywhere in the file's bytes.
bool holds(const std::vector<uint8_t>& data, const std::string& word) {
    // glibc's memmem scans a large file several times faster than a
    // Boyer-Moore-Horspool search for a word this short.
    return memmem(data.data(), data.size(), word.data(), word.size()) != nullptr;
}

// The same test over the file name and over each field key and value.
bool holds(const std::string& text, const std::string& word) {
    return text.find(word) != std::string::npos;
}

// A name inside a quoted header parameter: quotes and line breaks escaped as
// browsers do, so that a name cannot end the parameter or the header.
std::string headerName(const std::string& name) {
    // Every other byte, non-ASCII ones included, is copied unchanged. Example: the name a"b
    // becomes a%22b.
    std::string out;
    for (char c : name) {
        switch (c) {
        case '"':
            out += "%22";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    return out;
}

const char* errorText(const std::optional<os::URLError>& error) {
    // Gives the log lines a printable text when there is no error, as after a non-200 answer. The
    // pointer is valid only as long as `error` lives.
    return error ? error->description.c_str() : "(null)";
}

} // namespace

std::shared_ptr<QVFileUpload> QVFileUpload::create() {
    // The constructor is private, so make_shared cannot reach it. Every instance still ends up
    // owned by a shared_ptr, which shared_from_this in _uploadFile requires.
    return std::shared_ptr<QVFileUpload>(new QVFileUpload());
}

void QVFileUpload::uploadFile(const std::string& url, const Fields& params, const std::string& fileName,
                              std::vector<uint8_t> fileData, Success success, Failure failure) {
    // A record set earlier through setParams is kept, and only its file name is replaced. The
    // completion reads the name from m_params, not from the argument.
    if (!m_params) {
        m_params = std::make_shared<QVUploadImageParams>();
    }
    m_params->fileName = fileName;
    _uploadFile(url, "application/octet-stream", params, fileName, std::move(fileData), std::move(success),
                std::move(failure));
}

void QVFileUpload::uploadImage(const std::string& url, const Fields& params,
                               std::shared_ptr<QVUploadImageParams> imageContent, Success success,
                               Failure failure) {
    // A null record becomes an empty one, so an empty name and empty data are sent. Passing
    // m_params->fileData to the by-value parameter copies it, so the record keeps its data.
    m_params = imageContent ? std::move(imageContent) : std::make_shared<QVUploadImageParams>();
    _uploadFile(url, "image/jpeg", params, m_params->fileName, m_params->fileData, std::move(success),
                std::move(failure));
}

std::vector<uint8_t> QVFileUpload::multipartBody(const std::string& mimeType, const Fields& params,
                                                 const std::string& fileName,
                                                 const std::vector<uint8_t>& fileData,
                                                 std::string& boundary) {
    // Joins the three runs into one contiguous buffer. Here fileData is copied into the by-value
    // parameter of multipartParts.
    return multipartParts(mimeType, params, fileName, fileData, boundary)->joined();
}

std::shared_ptr<os::URLBodyParts>
QVFileUpload::multipartParts(const std::string& mimeType, const Fields& params, const std::string& fileName,
                             std::vector<uint8_t> fileData, std::string& boundary) {
    // True when the word occurs in the file bytes, the file name, or any field key or value. The
    // MIME type is not checked.
    auto inUse = [&](const std::string& word) {
        if (holds(fileData, word) || holds(fileName, word)) {
            return true;
        }
        return std::any_of(params.begin(), params.end(), [&](const auto& field) {
            return holds(field.first, word) || holds(field.second, word);
        });
    };
    // The fixed word, unless the content holds it: a boundary found inside a
    // part would cut that part short at the server.
    boundary = "zamet";
    std::mt19937_64 random{std::random_device{}()};
    // Each retry replaces the suffix with 16 lowercase hex digits of a fresh 64-bit random value.
    // The loop ends at the first candidate that occurs nowhere in the content.
    while (inUse(boundary)) {
        // 24 bytes hold the 16 digits and the terminator.
        char suffix[24];
        snprintf(suffix, sizeof(suffix), "%016" PRIx64, static_cast<uint64_t>(random()));
        boundary = std::string("zamet") + suffix;
    }
    // An empty "filekey" value falls back to "file". The key itself is still sent as an ordinary
    // field by the loop below.
    auto key = params.find("filekey");
    std::string fileField = key != params.end() && !key->second.empty() ? key->second : "file";

    // The file goes out from its own buffer: joining it with the texts would
    // copy it whole once more.
    auto body = std::make_shared<os::URLBodyParts>();
    // The file part comes first, then the fields in std::map's sorted key order. Only names go
    // through headerName; field values are sent as given.
    body->append("--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"" +
                 headerName(fileField) + "\"; filename=\"" + headerName(fileName) + "\"\r\n" +
                 "Content-Type: " + mimeType + "\r\n\r\n");
    body->append(std::move(fileData));
    // The CRLF that ends the file's bytes opens the tail, so nothing is added inside the file part
    // itself.
    std::string tail = "\r\n";
    for (const auto& [name, value] : params) {
        tail += "--" + boundary + "\r\n";
        tail += "Content-Disposition: form-data; name=\"" + headerName(name) + "\"\r\n\r\n";
        tail += value + "\r\n";
    }
    tail += "--" + boundary + "--\r\n";
    body->append(tail);
    return body;
}

void QVFileUpload::_uploadFile(const std::string& url, const std::string& mimeType, const Fields& params,
                               const std::string& fileName, std::vector<uint8_t> fileData, Success success,
                               Failure failure) {
    // _uploadFile is public and can be called without a record. The completion dereferences
    // m_params, so it must not be null.
    if (!m_params) {
        m_params = std::make_shared<QVUploadImageParams>();
    }
    std::string boundary;
    std::shared_ptr<os::URLBodyParts> body =
        multipartParts(mimeType, params, fileName, std::move(fileData), boundary);

    os::URLRequest request;
    request.url = url;
    request.httpMethod = "POST";
    request.setValue("multipart/form-data; boundary=" + boundary, "Content-Type");
    // The caller's settings are copied so the delegate queue can be forced to main, where the
    // completion and onProgress run. Each upload makes a new session and replaces the one held in
    // m_session.
    os::URLSessionConfiguration config = m_config;
    config.delegateQueue = os::DispatchQueue::main();
    m_session = os::URLSession::create(config);

    // The completion holds the uploader, as the platform session holds its
    // delegate, so the answer still reaches the callbacks.
    auto self = shared_from_this();
    auto task = m_session->uploadTask(
        std::move(request), std::move(body),
        [self, url, success = std::move(success),
         failure = std::move(failure)](std::vector<uint8_t> data, std::optional<os::URLResponse> response,
                                       std::optional<os::URLError> error) {
            const std::string name = self->m_params->fileName;
            if (error) {
                os::log("[QVFileUpload] fileName:%s error:%s", name.c_str(), errorText(error));
            }
            // A missing response gives status 0. Example: an answer of 201 with no error calls
            // failure(nullopt) and logs "error:(null) statusCode:201". The delegate's
            // onUploadFailure runs after that.
            long status = response ? response->statusCode : 0;
            if (!error && status == 200) {
                if (success) {
                    success(data);
                }
                return;
            }
            if (failure) {
                failure(error);
            }
            // The URL goes through QVRedactFormSecrets before it is logged.
            os::log("[QVFileUpload] url:%s error:%s statusCode:%ld", QVRedactFormSecrets(url).c_str(),
                    errorText(error), status);
            if (auto delegate = self->m_delegate.lock(); delegate && delegate->onUploadFailure) {
                delegate->onUploadFailure(error, name);
            }
        });
    // Reset so the previous upload's last count cannot swallow this upload's first report. A first
    // report of 0 bytes is dropped as well.
    m_lastSent = 0;
    // Only a weak reference is held, so progress never keeps the uploader alive. Reports that
    // arrive after the uploader is gone are dropped.
    std::weak_ptr<QVFileUpload> weak = self;
    task->setProgressHandler([weak](int64_t sent, int64_t expected, int64_t, int64_t) {
        if (auto strong = weak.lock()) {
            strong->onProgress(sent, expected);
        }
    });
    // onUploadBegin runs synchronously on the caller's thread, before the task is resumed.
    if (auto delegate = m_delegate.lock(); delegate && delegate->onUploadBegin) {
        delegate->onUploadBegin(m_params->fileName);
    }
    task->resume();
}

void QVFileUpload::onProgress(int64_t sent, int64_t expected) {
    // Reports of received bytes carry the same send counts again: only body
    // progress is a message for the listener.
    if (sent == m_lastSent) {
        return;
    }
    m_lastSent = sent;
    auto delegate = m_delegate.lock();
    // An unknown total (expected <= 0) sends no message, but m_lastSent is still updated. Example:
    // 150000 of 300000 bytes reports 0.5.
    if (!delegate || expected <= 0) {
        return;
    }
    const std::string name = m_params ? m_params->fileName : std::string();
    if (delegate->onUploadProgress) {
        delegate->onUploadProgress(
            static_cast<float>(static_cast<double>(sent) / static_cast<double>(expected)), name);
    }
    // Equal repeats are dropped above, so this fires for each distinct count at or past the total.
    if (sent >= expected && delegate->onUploadSuccess) {
        delegate->onUploadSuccess(name);
    }
}

std::shared_ptr<QVFileDownload> QVFileDownload::create() {
    return std::shared_ptr<QVFileDownload>(new QVFileDownload());
}

QVFileDownload::QVFileDownload() {
    // Both download limits are on from construction; setSessionConfiguration replaces them.
    m_config.maximumBodySize = kDefaultMaximumPictureSize;
    m_config.timeoutIntervalForResource = kDefaultPictureTimeout;
}

std::string QVFileDownload::pictureName() const {
    // Each id is cast to int32_t, so docID 0xffffffff prints as -1. Together with pageID 7 and
    // annoID -5, that gives "-1-7--5.jpg".
    char name[80];
    snprintf(name, sizeof(name), "%d-%d-%" PRId64 ".jpg", static_cast<int32_t>(docID),
             static_cast<int32_t>(pageID), annoID);
    return name;
}

std::string QVFileDownload::picturePath() const {
    return QVFileUtil::getAnnoPicPath() + "/" + pictureName();
}

void QVFileDownload::downloadTaskWithURL(const std::string& url) {
    const std::string folder = QVFileUtil::getAnnoPicPath();
    const std::string name = pictureName();
    // Whole names only: "1-2-34.jpg" is not the picture "1-2-3.jpg".
    bool cached = false;
    // A folder that is missing or cannot be read counts as a cache miss.
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (name == e->d_name) {
                cached = true;
                break;
            }
        }
        closedir(d);
    }
    if (cached) {
        // On a hit, block runs synchronously before this method returns.
        if (block) {
            block(folder + "/" + name);
        }
        return;
    }
    os::URLSessionConfiguration config = m_config;
    config.delegateQueue = os::DispatchQueue::main();
    m_session = os::URLSession::create(config);
    os::URLRequest request;
    request.url = url;
    auto self = shared_from_this();
    m_session
        ->downloadTask(std::move(request),
                       [self, folder, name](std::optional<std::string> location,
                                            std::optional<os::URLResponse> response,
                                            std::optional<os::URLError> error) {
                           // An error page is no picture: leave the temporary
                           // file to the session, which removes it, and keep
                           // the cache free of it.
                           if (error || !location || !response || response->statusCode < 200 ||
                               response->statusCode > 299) {
                               os::log("File download failed: %s error:%ld statusCode:%ld", name.c_str(),
                                       error ? error->code : 0L, response ? response->statusCode : 0L);
                               return;
                           }
                           // The folder may not exist before the first successful download, so it
                           // is created first.
                           os::paths::createDirectories(folder);
                           const std::string target = folder + "/" + name;
                           os::log("File downloaded to: %s", target.c_str());
                           std::error_code ec;
                           // A file already at the target is kept, the temporary file is not
                           // moved, and block receives the existing path.
                           if (!std::filesystem::exists(target, ec)) {
                               std::filesystem::rename(*location, target, ec);
                               if (ec) {
                                   // Another file system: copy instead.
                                   std::filesystem::copy_file(*location, target, ec);
                               }
                           }
                           if (self->block) {
                               self->block(target);
                           }
                       })
        ->resume();
}
