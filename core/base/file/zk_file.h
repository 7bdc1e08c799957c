// IZKFile: the reference-counted file interface of the media readers, shaped
// after the standard I/O calls. Implementations: CZKFileSimple (a stdio stream),
// CZKBufferFile (64 KiB buffer in front of a plain file), CZKFileMemory (a file
// served from a string). A file object is used by one thread; the holder keeps
// it in a CSmartPointer<IZKFile> and the last release deletes it.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/base_types.h"
#include "core/base/reference_control.h"

class IZKFile : public IReferenceControl {
public:
    // 0, RV_ERROR_ALREADY_INITIALIZED / RV_ERROR_NOT_OPEN when something is
    // already open, RV_ERROR_OPEN_FAILED when the file cannot be opened.
    virtual int fopen(const std::string& name, const std::string& mode) = 0;
    virtual int fclose() = 0;
    // whence: 0 from the start, 1 from the current position, 2 from the end.
    virtual int fseek(int64_t offset, int whence) = 0;
    virtual int fflush() = 0;
    // Counts of bytes done; -1 when nothing is behind the object.
    virtual int64_t fwrite(const void* data, uint64_t count) = 0;
    virtual int64_t fwrite(const std::string& data) = 0;
    virtual int64_t fread(void* dest, uint64_t count) = 0;
    virtual int64_t ftell() = 0;
    virtual BOOL fEof() = 0;
    // Whole-file POSIX record lock between processes (exclusive, or unlock).
    virtual int Lock(BOOL lock, BOOL retry) = 0;
    virtual const std::string& GetFileName() = 0;
    virtual void SetBufferSize(int size) {}

protected:
    ~IZKFile() override = default;
};
