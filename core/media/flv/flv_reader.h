// CFlvReader reads an FLV file tag by tag: a finished file, a file still being
// downloaded (it waits for more bytes and rereads from the last complete tag),
// or a whole FLV held in memory. CFlvMultiReader reads a recording cut into
// several FLV part files as one stream. A reader belongs to the player that
// made it and is used on that player's thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/file/zk_file.h"
#include "core/base/smart_pointer.h"
#include "core/media/flv/flv_tag.h"

class CFlvReader {
public:
    CFlvReader() = default;
    virtual ~CFlvReader();
    CFlvReader(const CFlvReader&) = delete;
    CFlvReader& operator=(const CFlvReader&) = delete;

    // Opens a file. bHeaderOnly: no extra block follows the FLV header.
    // bFinished clear: the file may still grow. RV_ERROR_NOT_OPEN when a file
    // is already open; the open error when it cannot be opened.
    virtual int Init(const std::string& name, BOOL bHeaderOnly, BOOL bIgnored, BOOL bFinished);
    // A whole FLV held in memory (no extra block).
    virtual int Init(CDataPackage& data);
    // Closes the file. 0.
    virtual int Clear();
    // Reads the header and the extra block. RV_ERROR_FAILURE without a file,
    // for a growing file under 16 KiB, or for a bad extra block.
    virtual int ReadHeader(CZKFlvHeader& header);
    // The next tag, with one reference handed to the caller (release it).
    // 0 with a tag; 0 without a tag on a growing file (not there yet: call
    // again); RV_ERROR_NOT_OPEN at the end of a finished file;
    // RV_ERROR_FAILURE for a finished file cut short; RV_ERROR_END_OF_DATA for
    // a tag header that does not decode in a finished file. A tag whose
    // previous-tag size does not match is dropped (logged) and reading goes on
    // at the next valid tag, finished or growing alike; a finished file with
    // none after it ends there (RV_ERROR_FAILURE).
    virtual int GetNextTag(CZKFlvTag*& tag);
    virtual BOOL IsEof();
    // The file position; 0xFFFFFFFF without a file.
    virtual DWORD GetPos();
    // origin 0 start, 1 current, 2 end. Honoured by finished files.
    virtual int Seek(long offset, int origin);
    // The tag that ends at the current position, and where it starts.
    virtual int GetRTag(CZKFlvTag*& tag, DWORD& pos);
    // The download completed: reopens and goes on from the last complete tag.
    virtual int SetFinish();
    virtual const std::string& GetFileName() const { return m_strFileName; }
    virtual BOOL IsFinish() const { return m_bFinished; }

protected:
    int Reopen();
    // The start of the first whole tag at or after aFrom whose header is
    // plausible and whose previous-tag size matches: true with aFound, false
    // when none is there (yet).
    bool FindValidTag(DWORD aFrom, DWORD& aFound);

    CSmartPointer<IZKFile> m_flvFile;
    BOOL m_bHeaderOnly = FALSE;
    BOOL m_bFinished = FALSE;
    DWORD m_dwLastGoodPos = 0; // behind the last complete tag, or the header
    std::string m_strFileName;
};

class CFlvMultiReader : public CFlvReader {
public:
    struct CFlvInfo {
        std::string name;       // relative to the reader's path
        DWORD dwStartTimeStamp; // ms
        DWORD m_FileSize;       // 0 while the part is missing or empty
    };

    CFlvMultiReader() = default;
    ~CFlvMultiReader() override;

    // strPath is put in front of every part name as it stands. bTimeShift: add
    // each part's start time to its tags. RV_ERROR_INVALID_ARG for an empty path.
    int Init(const std::string& strPath, BOOL bHeaderOnly, BOOL bTimeShift, BOOL bIgnored) override;
    // Not supported: RV_ERROR_NOT_IMPLEMENTED.
    int Init(CDataPackage& data) override;
    // Appends a part; the first one is opened at once. 0.
    int AddFlv(const std::string& name, DWORD dwStartTimeStamp);
    // Whether every part is on disk with a size (remembered once true).
    BOOL IsGetAllFiles();
    // The summed sizes of parts 0 to n - 1.
    DWORD GetRecordFullLen(int n);

    int Clear() override;
    int ReadHeader(CZKFlvHeader& header) override;
    // Runs through the parts in order. A part not yet on disk gives
    // RV_ERROR_FAILURE; a later call tries that part again.
    int GetNextTag(CZKFlvTag*& tag) override;
    BOOL IsEof() override;
    // One position space over the concatenated parts.
    DWORD GetPos() override;
    // origin 0: an offset over the concatenated parts; 2: the end of the last
    // part; -1: the part holding that time (ms).
    int Seek(long offset, int origin) override;
    // Not supported: RV_ERROR_NOT_IMPLEMENTED.
    int GetRTag(CZKFlvTag*& tag, DWORD& pos) override;

    size_t GetPartCount() const { return m_flvs.size(); }
    int GetCurrentIndex() const { return m_currentIndex; }

private:
    std::string PartPath(size_t index) const { return strPath + m_flvs[index]->name; }
    int OpenPart(size_t index);
    int ReadPartTag(CZKFlvTag*& tag);

    std::string strPath;
    std::vector<std::unique_ptr<CFlvInfo>> m_flvs;
    int m_currentIndex = -1;
    BOOL m_bPartHeaderOnly = FALSE;
    BOOL m_bTimeShift = FALSE;
    BOOL m_bAllFiles = FALSE;
};
