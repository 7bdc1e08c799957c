// CZKFileSimple: an IZKFile that passes each call to one stdio stream.
// Created by CZKFileFactory (or a CZKBufferFile, which keeps one beneath its
// buffer); used by one thread; the last release closes the stream.
#pragma once

#include <cstdio>
#include <string>

#include "core/base/file/zk_file.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"

class CZKFileSimple : public IZKFile, public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CZKFileSimple() = default;
    ~CZKFileSimple() override;

    DWORD AddReference() override { return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
    }

    // RV_ERROR_ALREADY_INITIALIZED when a stream is open; RV_ERROR_OPEN_FAILED
    // (logged with name, mode and the system's error text) when the open fails.
    int fopen(const std::string& name, const std::string& mode) override;
    // 0, or RV_ERROR_FAILURE when the stream could not write its last bytes.
    int fclose() override;
    // RV_ERROR_NOT_OPEN when closed, RV_ERROR_FAILURE when stdio fails.
    int fseek(int64_t offset, int whence) override;
    int fflush() override;
    int64_t fwrite(const void* data, uint64_t count) override;
    int64_t fwrite(const std::string& data) override { return fwrite(data.data(), data.size()); }
    int64_t fread(void* dest, uint64_t count) override;
    int64_t ftell() override;
    BOOL fEof() override;
    // RV_ERROR_INVALID_ARG when closed; RV_ERROR_FAILURE when the lock request
    // fails (with retry, after repeating it on EINTR and EAGAIN).
    int Lock(BOOL lock, BOOL retry) override;
    const std::string& GetFileName() override { return m_name; }
    // Turns stdio's own buffer off, for a caller that buffers itself.
    int SetUnbuffered();

private:
    FILE* m_fp = nullptr;
    std::string m_name;
};
