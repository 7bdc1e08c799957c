// CZKFileMemory: an IZKFile over bytes held in memory. fopen takes the
// contents themselves in place of a name (mode "r..."), or opens an empty file
// for writing (mode "w..." with an empty first argument); writes append. A
// recording fetched into memory is read by the same reader code as a file.
// Used by one thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/file/zk_file.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"

class CZKFileMemory : public IZKFile, public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CZKFileMemory() = default;
    ~CZKFileMemory() override = default;

    DWORD AddReference() override { return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
    }

    // RV_ERROR_INVALID_ARG for an empty mode; RV_ERROR_NOT_IMPLEMENTED for
    // mode "a..." and for mode "w..." with non-empty contents.
    int fopen(const std::string& contents, const std::string& mode) override;
    int fclose() override { return 0; }
    // RV_ERROR_INVALID_ARG for another whence or a position outside 0..size;
    // whence 2 counts from the end as stdio does (size + offset).
    int fseek(int64_t offset, int whence) override;
    int fflush() override { return 0; }
    // Appends at the end; -1 when not opened for writing.
    int64_t fwrite(const void* data, uint64_t count) override;
    int64_t fwrite(const std::string& data) override { return fwrite(data.data(), data.size()); }
    int64_t fread(void* dest, uint64_t count) override;
    int64_t ftell() override { return m_pos; }
    BOOL fEof() override { return m_pos >= static_cast<int64_t>(m_contents.size()) ? TRUE : FALSE; }
    int Lock(BOOL lock, BOOL retry) override { return 0; }
    // A memory file has no name: always empty.
    const std::string& GetFileName() override;

    const std::string& GetContents() const { return m_contents; }

private:
    std::string m_contents;
    int64_t m_pos = 0;
    BOOL m_bWrite = FALSE;
};
