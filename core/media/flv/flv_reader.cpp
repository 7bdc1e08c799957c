/*
 * Reads FLV tags from a disk file or an in-memory image through an IZKFile handle. CFlvReader
 * keeps m_dwLastGoodPos, the offset just past the header or the last whole tag. On a growing file,
 * each GetNextTag seeks back there first, and at end of file it reopens and seeks there, so a
 * half-written tag is read again once more bytes arrive. A tag whose trailing size is wrong is
 * skipped by scanning forward with FindValidTag. CFlvMultiReader keeps a list of parts with their
 * sizes and start times and opens one part at a time as a finished file through the base Init. The
 * order is Init, then AddFlv for parts, then ReadHeader, then GetNextTag.
 */
#include "core/media/flv/flv_reader.h"

#include <algorithm>
#include <vector>

#include <sys/stat.h>

#include <cstdio>

#include "core/base/file/zk_file_factory.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

namespace {

// Read and decoded as one block. With no extra block, the first tag starts right behind it at
// offset 13.
constexpr DWORD kFileHeaderSize = 13;
// A growing file is not read before it holds this much.
constexpr int64_t kMinGrowingFile = 0x4000;

// The size of a file on disk by name, or -1.
int64_t FileSizeByName(const std::string& name) {
    // Zero-initialized. Any stat failure, including a name that does not exist, gives -1, which is
    // below every size threshold callers compare it with.
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

// The size of a part on disk, opened with the C library; 0 when it cannot be opened.
DWORD MeasurePart(const std::string& path, bool* opened = nullptr) {
    // opened reports whether fopen worked, separately from the size. This lets an existing empty
    // file (size 0, opened) be told apart from an absent one.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (opened)
        *opened = f != nullptr;
    if (!f)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long len = std::ftell(f);
    std::fclose(f);
    // A failed ftell returns -1, which reads as 0, the same as an empty or unopened file.
    return len > 0 ? static_cast<DWORD>(len) : 0;
}

} // namespace

CFlvReader::~CFlvReader() {
    Clear();
}

// bIgnored is not used. The fields are set before opening, so after a failed open they hold the
// new values while m_flvFile is cleared, and Init can be called again.
int CFlvReader::Init(const std::string& name, BOOL bHeaderOnly, BOOL bIgnored, BOOL bFinished) {
    if (m_flvFile.Get())
        return RV_ERROR_NOT_OPEN;
    m_bHeaderOnly = bHeaderOnly;
    m_bFinished = bFinished;
    m_strFileName = name;
    m_dwLastGoodPos = 0;
    m_flvFile = CZKFileFactory::CreateZKFile(bFinished ? CZKFileFactory::ZK_FILE_BUFFER
                                                       : CZKFileFactory::ZK_FILE_SIMPLE);
    QV_ASSERT_RETURN(m_flvFile.Get(), RV_ERROR_FAILURE);
    const int rv = m_flvFile->fopen(name, "rb");
    if (RV_FAILED(rv))
        m_flvFile = nullptr;
    return rv;
}

int CFlvReader::Init(CDataPackage& data) {
    if (m_flvFile.Get())
        return RV_ERROR_NOT_OPEN;
    m_flvFile = CZKFileFactory::CreateZKFile(CZKFileFactory::ZK_FILE_MEMORY);
    QV_ASSERT_RETURN(m_flvFile.Get(), RV_ERROR_FAILURE);
    const int rv = m_flvFile->fopen(data.FlattenPackage(), "rb");
    if (RV_FAILED(rv)) {
        m_flvFile = nullptr;
        return rv;
    }
    // A memory image never grows and carries no extra block, so it is always treated as finished
    // and header-only.
    m_bHeaderOnly = TRUE;
    m_bFinished = TRUE;
    m_dwLastGoodPos = 0;
    return RV_OK;
}

// Calling it again on a closed reader only returns RV_OK.
int CFlvReader::Clear() {
    if (m_flvFile.Get())
        m_flvFile->fclose();
    m_flvFile = nullptr;
    return RV_OK;
}

// Needs an open handle. Closing and reopening makes bytes appended since the last open visible. On
// success the position goes back to m_dwLastGoodPos (origin 0 = from the start), so reading
// resumes behind the last whole tag.
int CFlvReader::Reopen() {
    m_flvFile->fclose();
    const int rv = m_flvFile->fopen(m_strFileName, "rb");
    if (RV_SUCCEEDED(rv))
        m_flvFile->fseek(m_dwLastGoodPos, 0);
    return rv;
}

int CFlvReader::ReadHeader(CZKFlvHeader& header) {
    QV_ASSERT_RETURN(m_flvFile.Get(), RV_ERROR_FAILURE);
    // Only growing files are checked, and by the size on disk. Example: at 10000 bytes this fails;
    // once the file reaches 20000 bytes the same call succeeds.
    if (!m_bFinished) {
        const int64_t nFileLen = FileSizeByName(m_strFileName);
        if (nFileLen < kMinGrowingFile) {
            QV_LOG_INFO_THIS("too small,nFileLen=" << static_cast<long long>(nFileLen)
                                                   << ",file=" << m_strFileName);
            return RV_ERROR_FAILURE;
        }
    }
    BYTE buf[kFileHeaderSize];
    const int64_t n = m_flvFile->fread(buf, kFileHeaderSize);
    // The package holds only the bytes actually read; a negative read counts as zero.
    CDataPackage pkg(kFileHeaderSize, buf, CDataPackage::DONT_DELETE, static_cast<DWORD>(n > 0 ? n : 0));
    CFlashStream stream(pkg, 0);
    int rv = header.Decode(stream);
    if (RV_FAILED(rv))
        return rv;
    if (!m_bHeaderOnly) {
        // An extra block: a 16-bit little-endian length (high byte 0) and that many bytes.
        BYTE extra[2] = {0, 0};
        if (m_flvFile->fread(extra, 2) != 2)
            return RV_ERROR_FAILURE;
        // Because the high byte must be 0, the length is at most 255 and fits skip. Example: a
        // length of 5 followed by five bytes skips exactly those five.
        QV_ASSERT_RETURN(extra[1] == 0, RV_ERROR_FAILURE);
        BYTE skip[255];
        if (extra[0] > 0 && m_flvFile->fread(skip, extra[0]) != extra[0])
            return RV_ERROR_FAILURE;
    }
    // The first tag starts here, and a growing read returns here until a tag completes.
    m_dwLastGoodPos = static_cast<DWORD>(m_flvFile->ftell());
    return RV_OK;
}

int CFlvReader::GetNextTag(CZKFlvTag*& tag) {
    QV_ASSERT_RETURN(m_flvFile.Get(), RV_ERROR_FAILURE);
    for (;;) {
        // A finished file is done here. A growing one is reopened so appended bytes become
        // visible, and Reopen already seeks to m_dwLastGoodPos.
        if (m_flvFile->fEof()) {
            if (m_bFinished)
                return RV_ERROR_NOT_OPEN;
            Reopen();
        } else if (!m_bFinished) {
            m_flvFile->fseek(m_dwLastGoodPos, 0);
        }
        // Kept so a bad tag can be rescanned from one byte past its start.
        const DWORD tagStart = static_cast<DWORD>(m_flvFile->ftell());

        BYTE head[CZKFlvTag::kHeaderSize];
        const int64_t nRead = m_flvFile->fread(head, CZKFlvTag::kHeaderSize);
        if (nRead < static_cast<int64_t>(CZKFlvTag::kHeaderSize)) {
            QV_LOG_INFO_THIS("nRead=" << static_cast<long long>(nRead) << ", dwLen=" << CZKFlvTag::kHeaderSize
                                      << ", ptr=" << static_cast<const void*>(head) << ", file end=\t"
                                      << m_flvFile->fEof());
            // On a growing file, 0 with no tag means wait. m_dwLastGoodPos is unchanged, so the
            // next call rereads from it.
            if (!m_bFinished)
                return RV_OK;
            // Nothing at all behind the last tag is the clean end of the file.
            return nRead <= 0 ? RV_ERROR_NOT_OPEN : RV_ERROR_FAILURE;
        }

        // newTag holds the tag while decoding. The AddReference below gives the caller a reference
        // of its own.
        CSmartPointer<CZKFlvTag> newTag(new CZKFlvTag());
        {
            CDataPackage pkg(CZKFlvTag::kHeaderSize, head, CDataPackage::DONT_DELETE, CZKFlvTag::kHeaderSize);
            CFlashStream stream(pkg, 0);
            const int rv = newTag->Decode(stream, TRUE);
            if (RV_FAILED(rv)) {
                QV_LOG_INFO_THIS("decode error, rv=" << rv << ", dwLen=" << CZKFlvTag::kHeaderSize
                                                     << ", filepos="
                                                     << static_cast<long long>(m_flvFile->ftell())
                                                     << ",m_bFinished=" << m_bFinished);
                // On a growing file an undecodable header also answers 0 with no tag, and the next
                // call rereads from the last good position.
                return m_bFinished ? RV_ERROR_END_OF_DATA : RV_OK;
            }
        }

        // Payload and previous-tag-size in one block that the tag then refers to.
        const DWORD dwLen = newTag->m_dwDataSize + 4;
        CDataPackage body(dwLen);
        const int64_t nBody =
            body.GetTopLevelSpace() >= dwLen ? m_flvFile->fread(body.GetTopLevelWritePtr(), dwLen) : 0;
        // A finished file is cut here (RV_ERROR_FAILURE). A growing one waits with 0, and the next
        // call seeks back to this tag's header.
        if (nBody < static_cast<int64_t>(dwLen)) {
            QV_LOG_INFO_THIS("nRead=" << static_cast<long long>(nBody) << ", dwLen=" << dwLen
                                      << ", ptr=" << static_cast<const void*>(body.GetTopLevelWritePtr())
                                      << ", file end?=\t" << m_flvFile->fEof()
                                      << ",m_bFinished=" << m_bFinished);
            return m_bFinished ? RV_ERROR_FAILURE : RV_OK;
        }
        // Marks the read bytes as written so the stream below sees them.
        body.AdvanceTopLevelWritePtr(dwLen);
        // Moved before DecodeNoHeader checks the tag. The failure paths below move it again, to
        // the next valid tag or, for a growing file, back to tagStart.
        m_dwLastGoodPos = static_cast<DWORD>(m_flvFile->ftell());
        CFlashStream stream(body, 0);
        const int rv = newTag->DecodeNoHeader(stream);
        if (RV_SUCCEEDED(rv)) {
            tag = newTag.Get();
            tag->AddReference(); // the caller's reference
            return RV_OK;
        }
        // A tag that does not end where its size says is dropped, whether the
        // file is finished or still arriving (the outcome must not depend on
        // when it is read), and reading goes on at the next valid tag.
        DWORD next = 0;
        // The scan starts one byte past the bad tag, so the bad tag itself cannot match again.
        // Example: in a 69-byte file with a bad tag at 32, the next valid tag is found at 50.
        if (FindValidTag(tagStart + 1, next)) {
            QV_LOG_WARN_THIS("can't read, tag dropped, file pos=" << tagStart << ", next tag at " << next);
            m_dwLastGoodPos = next;
            m_flvFile->fseek(next, 0);
            // The found tag is read in this same call, so the caller never sees the dropped one.
            continue;
        }
        QV_LOG_WARN_THIS("can't read, file pos=" << tagStart << ", no valid tag after it"
                                                 << (m_bFinished ? "" : " yet"));
        if (!m_bFinished) {
            // More may arrive: look again from the bad tag next time.
            m_dwLastGoodPos = tagStart;
            return RV_OK;
        }
        // rv is DecodeNoHeader's own failure code.
        return rv;
    }
}

bool CFlvReader::FindValidTag(DWORD aFrom, DWORD& aFound) {
    // Bounded, so damaged input cannot make one call read without end.
    constexpr int64_t kWindow = 4 << 20;
    // Seeking to the end (origin 2) gives the size. The read position is left wherever the scan
    // ended, and every caller seeks again afterwards.
    if (m_flvFile->fseek(0, 2) != 0)
        return false;
    const int64_t size = m_flvFile->ftell();
    if (size <= static_cast<int64_t>(aFrom) || m_flvFile->fseek(aFrom, 0) != 0)
        return false;
    // At most 4 << 20 = 4194304 bytes are read from aFrom. A valid tag beyond that window is not
    // found in this call.
    std::vector<BYTE> data(static_cast<size_t>(std::min(kWindow, size - static_cast<int64_t>(aFrom))));
    const int64_t got = m_flvFile->fread(data.data(), data.size());
    if (got <= 0)
        return false;
    const size_t n = static_cast<size_t>(got);
    for (size_t p = 0; p + CZKFlvTag::kHeaderSize <= n; ++p) {
        // Only the low five bits are compared as the type; the higher bits are masked off.
        const BYTE type = data[p] & 0x1F;
        if (type != CZKFlvTag::FLV_TAG_AUDIO && type != CZKFlvTag::FLV_TAG_VIDEO &&
            type != CZKFlvTag::FLV_TAG_SCRIPT)
            continue;
        // The stream id is always 0.
        if (data[p + 8] != 0 || data[p + 9] != 0 || data[p + 10] != 0)
            continue;
        // A 24-bit big-endian data size; for example, bytes 00 00 03 give 3.
        const size_t size =
            static_cast<size_t>(data[p + 1]) << 16 | static_cast<size_t>(data[p + 2]) << 8 | data[p + 3];
        const size_t end = p + CZKFlvTag::kHeaderSize + size;
        // The tag and its 4-byte trailer must lie inside the bytes read, so a tag cut off by the
        // file end or the window is rejected.
        if (end + 4 > n)
            continue;
        const size_t prev = static_cast<size_t>(data[end]) << 24 | static_cast<size_t>(data[end + 1]) << 16 |
                            static_cast<size_t>(data[end + 2]) << 8 | data[end + 3];
        // With the 11-byte headers the tests write, a 3-byte body needs a trailing size of 14.
        if (prev != size + CZKFlvTag::kHeaderSize)
            continue;
        // aFound is an absolute file offset, not an offset within data.
        aFound = aFrom + static_cast<DWORD>(p);
        return true;
    }
    return false;
}

BOOL CFlvReader::IsEof() {
    QV_ASSERT_RETURN(m_flvFile.Get(), TRUE);
    return m_flvFile->fEof();
}

DWORD CFlvReader::GetPos() {
    return m_flvFile.Get() ? static_cast<DWORD>(m_flvFile->ftell()) : 0xFFFFFFFFu;
}

int CFlvReader::Seek(long offset, int origin) {
    // Origin -1 is the time seek that only CFlvMultiReader handles; here it asserts and fails.
    if (origin == -1) {
        QV_ASSERT(FALSE);
        return RV_ERROR_FAILURE;
    }
    if (!m_flvFile.Get())
        return RV_ERROR_NOT_OPEN;
    return m_flvFile->fseek(offset, origin);
}

// The position must be right behind a tag's trailing size field, as after GetNextTag. It reads
// that field, steps back by its value to the tag's start, and reads the tag forward. Example: a
// 4-byte body gives a field of 15, so from field offset F it seeks to F - 15.
int CFlvReader::GetRTag(CZKFlvTag*& tag, DWORD& pos) {
    QV_ASSERT_RETURN(m_flvFile.Get(), RV_ERROR_FAILURE);
    int rv = m_flvFile->fseek(-4, 1);
    if (RV_FAILED(rv)) {
        QV_LOG_INFO_THIS("CFlvReader::GetRTag, SEEK wrong, rv=" << rv);
        return rv;
    }
    BYTE sizeField[4] = {};
    const int64_t nRead = m_flvFile->fread(sizeField, 4);
    QV_ASSERT(nRead == 4);
    const DWORD prevSize = static_cast<DWORD>(sizeField[0]) << 24 | static_cast<DWORD>(sizeField[1]) << 16 |
                           static_cast<DWORD>(sizeField[2]) << 8 | sizeField[3];
    const int64_t fieldPos = m_flvFile->ftell() - 4;
    // A size that reaches before offset 0 is refused instead of seeking to a negative position.
    if (nRead != 4 || fieldPos < static_cast<int64_t>(prevSize)) {
        QV_LOG_INFO_THIS("CFlvReader::GetRTag, SEEK wrong, rv=" << RV_ERROR_FAILURE);
        return RV_ERROR_FAILURE;
    }
    rv = m_flvFile->fseek(fieldPos - prevSize, 0);
    if (RV_FAILED(rv)) {
        QV_LOG_INFO_THIS("CFlvReader::GetRTag, SEEK wrong, rv=" << rv);
        return rv;
    }
    // Set before the tag is read, so pos holds the start even when reading then fails.
    pos = static_cast<DWORD>(fieldPos - prevSize);
    return GetNextTag(tag);
}

// Set first so the reopened file is read as complete. Without a file the call returns 0.
int CFlvReader::SetFinish() {
    m_bFinished = TRUE;
    if (!m_flvFile.Get())
        return RV_OK;
    return Reopen();
}

// ---- CFlvMultiReader ----

CFlvMultiReader::~CFlvMultiReader() {
    Clear();
}

// Only stores settings, and bIgnored is unused. m_currentIndex and m_bAllFiles are reset, but
// parts already added stay; none opens until AddFlv.
int CFlvMultiReader::Init(const std::string& path, BOOL bHeaderOnly, BOOL bTimeShift, BOOL bIgnored) {
    QV_ASSERT_RETURN(path.length() > 0, RV_ERROR_INVALID_ARG);
    strPath = path;
    m_bPartHeaderOnly = bHeaderOnly;
    m_bTimeShift = bTimeShift;
    m_currentIndex = -1;
    m_bAllFiles = FALSE;
    return RV_OK;
}

int CFlvMultiReader::Init(CDataPackage& data) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

// The index is recorded before opening, so it changes even when the open fails. Every part opens
// as a finished file with the same header setting.
int CFlvMultiReader::OpenPart(size_t index) {
    CFlvReader::Clear();
    m_currentIndex = static_cast<int>(index);
    return CFlvReader::Init(PartPath(index), m_bPartHeaderOnly, FALSE, TRUE);
}

// A part absent on disk gets size 0, and IsGetAllFiles measures it again later. Only the first
// part opens here; its result is asserted, but 0 is returned regardless.
int CFlvMultiReader::AddFlv(const std::string& name, DWORD dwStartTimeStamp) {
    auto info = std::make_unique<CFlvInfo>();
    info->name = name;
    info->dwStartTimeStamp = dwStartTimeStamp;
    info->m_FileSize = MeasurePart(strPath + name);
    QV_LOG_INFO_THIS("FILENAME=" << name << ", dwStartTimeStamp=" << dwStartTimeStamp
                                 << ", file_len=" << info->m_FileSize);
    m_flvs.push_back(std::move(info));
    if (m_flvs.size() == 1) {
        const int rv = OpenPart(0);
        QV_ASSERT(RV_SUCCEEDED(rv));
    }
    return RV_OK;
}

// Parts with a known size are skipped, and the first part still at 0 ends the check with FALSE.
// Example: with part 1 absent, it is not opened, part 0's size is reset to 0, and FALSE is
// returned.
BOOL CFlvMultiReader::IsGetAllFiles() {
    if (m_bAllFiles)
        return TRUE;
    for (size_t i = 0; i < m_flvs.size(); ++i) {
        if (m_flvs[i]->m_FileSize != 0)
            continue;
        bool opened = false;
        m_flvs[i]->m_FileSize = MeasurePart(PartPath(i), &opened);
        // A part that is not there yet may mean the one before it is still
        // being written: measure that one again later.
        if (!opened && i > 0)
            m_flvs[i - 1]->m_FileSize = 0;
        if (m_flvs[i]->m_FileSize == 0)
            return FALSE;
    }
    m_bAllFiles = TRUE;
    return TRUE;
}

DWORD CFlvMultiReader::GetRecordFullLen(int n) {
    // For n > 0 at or above the part count the answer is 0. For n <= 0 the loop is empty and also
    // gives 0.
    if (n > 0 && static_cast<size_t>(n) >= m_flvs.size()) {
        const size_t nNum = static_cast<size_t>(n);
        QV_ASSERT(nNum < m_flvs.size());
        return 0;
    }
    // An unmeasured part adds 0. Example: sizes 1000 and 2000 give GetRecordFullLen(2) = 3000.
    DWORD total = 0;
    for (int i = 0; i < n; ++i) {
        QV_ASSERT(m_flvs[static_cast<size_t>(i)]->m_FileSize != 0);
        total += m_flvs[static_cast<size_t>(i)]->m_FileSize;
    }
    return total;
}

int CFlvMultiReader::Clear() {
    m_flvs.clear();
    return CFlvReader::Clear();
}

int CFlvMultiReader::ReadHeader(CZKFlvHeader& header) {
    // Needs AddFlv first, which sets m_currentIndex. Reading always restarts at part 0: that part
    // is reopened if another is current, and otherwise rewound to its start.
    QV_ASSERT_RETURN(m_currentIndex >= 0, RV_ERROR_FAILURE);
    if (m_currentIndex != 0) {
        const int rv = OpenPart(0);
        if (RV_FAILED(rv))
            return rv;
    } else {
        CFlvReader::Seek(0, 0);
    }
    return CFlvReader::ReadHeader(header);
}

int CFlvMultiReader::ReadPartTag(CZKFlvTag*& tag) {
    const int rv = CFlvReader::GetNextTag(tag);
    // The part's start time (ms) is added to each tag's time; for example, start 1000 and tag time
    // 40 give 1040.
    if (RV_SUCCEEDED(rv) && tag && m_bTimeShift && m_currentIndex >= 0)
        tag->SetTimeStampAll(tag->GetTimeStampAll() +
                             m_flvs[static_cast<size_t>(m_currentIndex)]->dwStartTimeStamp);
    return rv;
}

int CFlvMultiReader::GetNextTag(CZKFlvTag*& tag) {
    if (m_currentIndex < 0 || m_flvs.empty())
        return RV_ERROR_FAILURE;
    int rv = m_flvFile.Get() ? ReadPartTag(tag) : RV_ERROR_FAILURE;
    // Success, including 0 with no tag, and RV_ERROR_END_OF_DATA stay within the current part. Any
    // other code, such as RV_ERROR_NOT_OPEN at a part's end, moves on to the next part, except
    // after the last part, where the code is returned as is.
    if (rv == RV_ERROR_END_OF_DATA || RV_SUCCEEDED(rv))
        return rv;
    const size_t next = static_cast<size_t>(m_currentIndex) + 1;
    if (next >= m_flvs.size())
        return rv;
    // The current part is closed first. If the next part is missing, m_flvFile stays null, so the
    // next call fails straight back to this switch with the index kept.
    CFlvReader::Clear();
    const std::string path = PartPath(next);
    if (m_flvs[next]->m_FileSize == 0) {
        IsGetAllFiles();
        if (m_flvs[next]->m_FileSize == 0) {
            // The index stays, so a later call tries this part again.
            QV_LOG_WARN_THIS("file still don't download,file =" << path);
            return RV_ERROR_FAILURE;
        }
    }
    rv = OpenPart(next);
    if (RV_FAILED(rv))
        return rv;
    QV_LOG_INFO_THIS("FILE=" << path << ", INDEX=" << m_currentIndex);
    // Each part has its own header, which is read and discarded before that part's first tag.
    CZKFlvHeader header(1, 1);
    rv = CFlvReader::ReadHeader(header);
    QV_ASSERT(RV_SUCCEEDED(rv));
    return ReadPartTag(tag);
}

BOOL CFlvMultiReader::IsEof() {
    // Only the last part can report end of file. Earlier parts answer FALSE because another part
    // follows.
    if (m_currentIndex >= 0 && static_cast<size_t>(m_currentIndex) + 1 == m_flvs.size())
        return CFlvReader::IsEof();
    return FALSE;
}

DWORD CFlvMultiReader::GetPos() {
    // Sizes of the parts before the current one, plus the position inside it. Example: parts of
    // 5000 and 6000 bytes, 200 bytes into part 1, give 5200.
    DWORD before = 0;
    for (int i = 0; i < m_currentIndex && static_cast<size_t>(i) < m_flvs.size(); ++i)
        before += m_flvs[static_cast<size_t>(i)]->m_FileSize;
    return before + CFlvReader::GetPos();
}

int CFlvMultiReader::Seek(long offset, int origin) {
    QV_LOG_INFO_THIS("offset=" << offset << ", origin=" << origin);
    if (origin == 0) {
        IsGetAllFiles();
        if (m_flvs.empty()) {
            QV_ASSERT(FALSE);
            return RV_ERROR_FAILURE;
        }
        // Each size the offset passes is subtracted. Example with sizes 5000 and 6000: offset 5000
        // gives part 1 at 0, and 4999 stays in part 0. An unmeasured part on the way fails, and so
        // does an offset at or past the total.
        long rest = offset;
        size_t i = 0;
        for (; i < m_flvs.size(); ++i) {
            const long size = static_cast<long>(m_flvs[i]->m_FileSize);
            if (size == 0) {
                QV_LOG_WARN_THIS("file still don't download,file =" << PartPath(i));
                return RV_ERROR_FAILURE;
            }
            if (rest < size)
                break;
            rest -= size;
        }
        if (i == m_flvs.size()) {
            QV_ASSERT(FALSE);
            return RV_ERROR_FAILURE;
        }
        const int rv = OpenPart(i);
        QV_ASSERT(RV_SUCCEEDED(rv));
        QV_LOG_INFO_THIS("file=" << m_flvs[i]->name << ", real offset=" << rest
                                 << ", m_currentIndex=" << m_currentIndex);
        return CFlvReader::Seek(rest, 0);
    }
    if (origin == 2) {
        QV_ASSERT(offset == 0);
        if (m_flvs.empty())
            return RV_ERROR_FAILURE;
        // Opens the last part and seeks to its end.
        const int rv = OpenPart(m_flvs.size() - 1);
        QV_ASSERT(RV_SUCCEEDED(rv));
        QV_LOG_INFO_THIS("file=" << m_flvs.back()->name << ", real offset=" << offset);
        return CFlvReader::Seek(offset, 2);
    }
    if (origin == -1) {
        // Finds the first part that starts after the time and opens the one before it. Example
        // with starts 0, 1000, 2000 and time 1500: i stops at 2 and part 1 opens. A time at or
        // after the last part's start fails, and a time before the first start opens part 0.
        size_t i = 0;
        while (i < m_flvs.size() && m_flvs[i]->dwStartTimeStamp <= static_cast<DWORD>(offset))
            ++i;
        if (i == m_flvs.size())
            return RV_ERROR_FAILURE;
        int rv = OpenPart(i > 0 ? i - 1 : 0);
        if (RV_FAILED(rv))
            return rv;
        CZKFlvHeader header(1, 1);
        rv = CFlvReader::ReadHeader(header);
        QV_ASSERT(RV_SUCCEEDED(rv));
        return rv;
    }
    return RV_ERROR_NOT_IMPLEMENTED;
}

int CFlvMultiReader::GetRTag(CZKFlvTag*& tag, DWORD& pos) {
    QV_ASSERT(FALSE);
    return RV_ERROR_NOT_IMPLEMENTED;
}
