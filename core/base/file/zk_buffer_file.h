// CZKBufferFile: an IZKFile that puts a buffer of 1 KiB to 64 KiB in front of a
// CZKFileSimple, so that many small reads and writes become few large ones.
// Pending writes go out when the buffer fills, on fflush/fseek/fclose, and at
// most 5 seconds after the last write-out when more bytes arrive. Used by one
// thread; the last release closes the file (writing out what is buffered).
#pragma once

#include <cstdint>
#include <string>

#include "core/base/file/zk_file.h"
#include "core/base/file/zk_file_simple.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"

class CZKBufferFile : public IZKFile, public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    enum { MAX_BUFFER_SIZE = 65536, MIN_BUFFER_SIZE = 1024, WRITE_OUT_SECONDS = 5 };

    CZKBufferFile() = default;
    ~CZKBufferFile() override;

    DWORD AddReference() override { return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
    }

    // RV_ERROR_NOT_OPEN while a file is held (also after a failed open, until
    // fclose); the plain file's result otherwise. Read mode = mode holds "r".
    int fopen(const std::string& name, const std::string& mode) override;
    // Writes out what is buffered and closes; RV_ERROR_FAILURE when bytes were lost.
    int fclose() override;
    // Offsets with whence 1 count from the position ftell reports.
    int fseek(int64_t offset, int whence) override;
    int fflush() override;
    // Write mode: the count given, or 0 when a write-out fell short (the file
    // is then dropped and later calls act as on a closed file).
    int64_t fwrite(const void* data, uint64_t count) override;
    int64_t fwrite(const std::string& data) override { return fwrite(data.data(), data.size()); }
    int64_t fread(void* dest, uint64_t count) override;
    int64_t ftell() override;
    BOOL fEof() override;
    int Lock(BOOL lock, BOOL retry) override;
    const std::string& GetFileName() override { return m_name; }
    // Clamped to 1024..65536; takes effect for the next fills and write-outs.
    void SetBufferSize(int size) override;
    DWORD GetBufferSize() const { return m_bufferSize; }

protected:
    // Seconds of a monotonic clock; tests replace it.
    virtual int64_t NowSeconds() const;

private:
    // Writes the buffered bytes in one call; on a short write drops the file.
    bool WriteOut();

    CSmartPointer<CZKFileSimple> m_file; // null when closed
    char m_buffer[MAX_BUFFER_SIZE];
    DWORD m_readPos = 0; // read mode: next unread byte in m_buffer
    DWORD m_dataLen = 0; // bytes in m_buffer (read ahead, or waiting to be written)
    BOOL m_bRead = TRUE;
    std::string m_name;
    DWORD m_bufferSize = MAX_BUFFER_SIZE;
    int64_t m_lastWriteOut = 0;
};
