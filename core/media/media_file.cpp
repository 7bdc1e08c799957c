/*
 * Provides two IMediaFile implementations and the factory that picks one by type code: one reads a
 * disk file through a stdio FILE, the other reads from a string copied in at fopen.
 * CreateMediaFile gives a stdio file with the default buffer, a stdio file with a 64 KiB full
 * buffer, or a memory file, and null for any other code. Both classes get their reference counting
 * from CReferenceControlT over a single-thread mutex wrapper. Callers open first, then seek, read,
 * tell and test for end, and close last.
 */
#include "core/media/media_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/base/log_wrapper.h"
#include "core/base/result_codes.h"

namespace {

// A file on disk through stdio. The buffered kind only gets a larger stdio
// buffer: the readers read small records (11 bytes, 188 bytes) one by one.
class CMediaFileStdio final : public IMediaFile, public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    explicit CMediaFileStdio(size_t bufferSize) : m_bufferSize(bufferSize) {}
    // Closing here means releasing the last reference without fclose still frees the FILE.
    ~CMediaFileStdio() override { fclose(); }

    DWORD AddReference() override { return CReferenceControlT::AddReference(); }
    DWORD ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }

    int fopen(const std::string& name, const std::string& mode) override {
        // A second fopen on an open object fails, so the first handle is never overwritten and
        // leaked.
        if (m_fp)
            return RV_ERROR_ALREADY_INITIALIZED;
        m_fp = std::fopen(name.c_str(), mode.c_str());
        if (!m_fp) {
            QV_LOG_WARN_THIS("fopen,file=" << name << ",flag=" << mode << ",err=" << std::strerror(errno));
            return RV_ERROR_OPEN_FAILED;
        }
        // setvbuf must run after a successful open and before any other stream call; its result is
        // ignored. A size of 0 keeps stdio's default buffering.
        if (m_bufferSize > 0)
            std::setvbuf(m_fp, nullptr, _IOFBF, m_bufferSize);
        return RV_OK;
    }
    int fclose() override {
        if (m_fp)
            std::fclose(m_fp);
        m_fp = nullptr;
        return RV_OK;
    }
    int fseek(int64_t offset, int whence) override {
        if (!m_fp)
            return RV_ERROR_NOT_OPEN;
        // Any whence value other than 0 or 1 becomes SEEK_END.
        const int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
        // A successful seek also clears the stream's end-of-file flag, so fEof turns FALSE after
        // seeking back.
        return fseeko(m_fp, static_cast<off_t>(offset), how) == 0 ? RV_OK : RV_ERROR_FAILURE;
    }
    int64_t fread(void* dst, uint64_t count) override {
        if (!m_fp || !dst)
            return 0;
        // The unlocked read skips stdio's per-call locking; the object is used by one thread at a
        // time.
        return static_cast<int64_t>(fread_unlocked(dst, 1, count, m_fp));
    }
    int64_t ftell() override { return m_fp ? static_cast<int64_t>(ftello(m_fp)) : -1; }
    // A closed file counts as at its end, so a loop that reads until fEof stops.
    BOOL fEof() override { return m_fp ? (std::feof(m_fp) ? TRUE : FALSE) : TRUE; }

private:
    FILE* m_fp = nullptr;
    size_t m_bufferSize;
};

// A whole file held in memory; "opened" with its content.
class CMediaFileMemory final : public IMediaFile, public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    DWORD AddReference() override { return CReferenceControlT::AddReference(); }
    DWORD ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }

    // The name argument is the content itself and is copied; the mode is ignored. Reopening
    // replaces the content and rewinds to 0.
    int fopen(const std::string& content, const std::string& mode) override {
        m_content = content;
        m_pos = 0;
        m_open = true;
        return RV_OK;
    }
    int fclose() override { return RV_OK; }
    int fseek(int64_t offset, int whence) override {
        const int64_t size = static_cast<int64_t>(m_content.size());
        // An unknown whence gives base -1, which is rejected. A position past the end is accepted,
        // and reads there return 0. Example: with 100 bytes, fseek(-10, 2) moves to 90.
        int64_t base = whence == 0 ? 0 : whence == 1 ? m_pos : whence == 2 ? size : -1;
        if (base < 0 || base + offset < 0)
            return RV_ERROR_INVALID_ARG;
        m_pos = base + offset;
        return RV_OK;
    }
    int64_t fread(void* dst, uint64_t count) override {
        const int64_t size = static_cast<int64_t>(m_content.size());
        if (!dst || m_pos >= size)
            return 0;
        // Example: with 100 bytes, position 95 and count 11, 5 bytes are copied and the position
        // becomes 100.
        const uint64_t n = std::min<uint64_t>(count, static_cast<uint64_t>(size - m_pos));
        std::memcpy(dst, m_content.data() + m_pos, n);
        m_pos += static_cast<int64_t>(n);
        return static_cast<int64_t>(n);
    }
    int64_t ftell() override { return m_open ? m_pos : -1; }
    // Unlike stdio, this reports end as soon as the position reaches the size, without a failed
    // read; opened empty content is at its end at once.
    BOOL fEof() override { return !m_open || m_pos >= static_cast<int64_t>(m_content.size()); }

private:
    std::string m_content;
    int64_t m_pos = 0;
    bool m_open = false;
};

} // namespace

IMediaFile* CMediaFileFactory::CreateMediaFile(int type) {
    switch (type) {
    case FILE_PLAIN:
        return new CMediaFileStdio(0);
    case FILE_BUFFERED:
        return new CMediaFileStdio(65536);
    case FILE_MEMORY:
        return new CMediaFileMemory();
    default:
        return nullptr;
    }
}
