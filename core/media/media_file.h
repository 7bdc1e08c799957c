// IMediaFile: the reference-counted file object the FLV and TS readers read
// through (a file on disk, or a whole file held in memory). It mirrors the
// stdio calls the readers need, so the readers can move onto the kit's general
// file objects without changing their code. One thread uses a file at a time.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/base_types.h"
#include "core/base/reference_control.h"

class IMediaFile : public IReferenceControl {
public:
    // For a memory file the name is the file's content itself (mode "rb").
    // 0, or RV_ERROR_OPEN_FAILED / RV_ERROR_ALREADY_INITIALIZED.
    virtual int fopen(const std::string& name, const std::string& mode) = 0;
    virtual int fclose() = 0;
    // whence: 0 from the start, 1 from the current position, 2 from the end.
    // 0, RV_ERROR_NOT_OPEN when closed, RV_ERROR_FAILURE when the seek failed.
    virtual int fseek(int64_t offset, int whence) = 0;
    // The number of bytes read: fewer (or 0) at the end, 0 when closed.
    virtual int64_t fread(void* dst, uint64_t count) = 0;
    // The position, -1 when closed.
    virtual int64_t ftell() = 0;
    // TRUE once a read met the end (memory files: position at or past the end);
    // TRUE when closed.
    virtual BOOL fEof() = 0;

protected:
    ~IMediaFile() override = default;
};

class CMediaFileFactory {
public:
    enum : int { FILE_PLAIN = 0, FILE_BUFFERED = 1, FILE_MEMORY = 2 };
    // A new file object with no reference taken (the caller's smart pointer
    // takes one), or null for another type.
    static IMediaFile* CreateMediaFile(int type);
};
