/*
 * Plays a recording stored on disk as one time-ordered stream. Init parses the index and opens
 * either a single main FLV reader or a multi-part reader, plus an optional sub FLV reader; it then
 * builds the key-frame index and the list of AVC sequence headers. GetNextDataPackage keeps one
 * pending main tag, one pending sub tag and one pending timeline item, each with its session time,
 * and hands out whichever is earliest; kNone marks a source that has ended. Page, photo and
 * document files are resolved through LocalFile, and Reset and the Seek methods reposition readers
 * and clear what is pending.
 */
#include "core/record/flv/local_playback.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/record/flv/flv_item.h"
#include "core/record/safe_join_path.h"

using qv_record::AdoptTag;

namespace local_playback_impl {

// The whole file, or false when it cannot be opened.
bool ReadWhole(const std::string& aPath, std::string& aOut) {
    // Binary mode, read in 64 KiB chunks until fread returns 0, so both end of file and a read
    // error end the loop with what was read so far.
    FILE* f = std::fopen(aPath.c_str(), "rb");
    if (!f)
        return false;
    aOut.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        aOut.append(buf, n);
    std::fclose(f);
    return true;
}

bool IsEmptyFile(const std::string& aPath) {
    struct stat st;
    return ::stat(aPath.c_str(), &st) == 0 && st.st_size == 0;
}

bool Exists(const std::string& aPath) {
    struct stat st;
    return ::stat(aPath.c_str(), &st) == 0;
}

CDataPackage* PackageOf(const char* aData, DWORD aLen) {
    CDataPackage pkg(aLen, aData, 0, aLen);
    return pkg.DuplicatePackage();
}

} // namespace local_playback_impl

using namespace local_playback_impl;

CLocalPlayback::CLocalPlayback() = default;

CLocalPlayback::~CLocalPlayback() {
    QV_LOG_INFO_THIS("CLocalPlayback::~CLocalPlayback");
    // The timer is cancelled before the reader goes, since OnTimer reads through m_reader.
    m_timer.Cancel();
    m_reader.reset();
}

std::string CLocalPlayback::LocalFile(const std::string& aName) const {
    std::string path;
    // A refused name becomes an empty path, which callers check for and treat as a missing file.
    if (qv_record::SafeJoinPath(m_strPath, aName, path) != RV_OK) {
        QV_LOG_WARN_THIS("CLocalPlayback, refused file name=" << aName);
        return std::string();
    }
    return path;
}

int CLocalPlayback::Init(const std::string& strXMLFile, BOOL bVOD, BOOL bOnlyGetData, BOOL bThirdFlag,
                         BOOL bFlag4, BOOL bFlag5, BOOL bNeedAllFiles) {
    // The folder is everything up to and including the last slash, e.g. "/rec/a/index.xml" gives
    // "/rec/a/"; a name without a slash is refused.
    const size_t slash = strXMLFile.rfind('/');
    if (slash == std::string::npos) {
        QV_LOG_ERROR_THIS("CLocalPlayback::Init, wrong file name=" << strXMLFile);
        return RV_ERROR_NOT_OPEN;
    }
    m_strPath = strXMLFile.substr(0, slash + 1);
    int rv = m_xml_reader.Parse(strXMLFile, (bVOD || bOnlyGetData) ? 1 : 0, bFlag4 ? 1 : 0, bFlag5 ? 1 : 0);
    if (rv != RV_OK)
        return rv;
    m_bVOD = bVOD != 0;
    m_bOnlyGetData = bOnlyGetData != 0;
    m_listPages.clear();
    m_xml_reader.GetPageList(m_listPages, 0);
    // Audio type 10 is AAC in FLV, and only then can raw frames be wrapped in ADTS;
    // SetAddAdtsHeader checks the same type again.
    if (m_xml_reader.m_dwAudioType == 10) {
        m_dwAudioFormat = 2;
        m_bAddAdtsHeader = true;
    } else {
        m_dwAudioFormat = 1;
    }
    m_reader.reset();
    m_timer.Cancel();
    QV_LOG_INFO_THIS("CLocalPlayback::Init,strXMLFile=" << strXMLFile << ", page num=" << m_listPages.size());

    const BYTE ver = m_xml_reader.m_byVer;
    // A nonzero version means one FLV per sub-record, read one after another by the multi reader;
    // version 0 has a single main FLV named in the index.
    if (ver != 0) {
        auto multi = std::make_unique<CFlvMultiReader>();
        rv = multi->Init(m_strPath, ver != 3, ver != 4, TRUE);
        for (const CSmartPointer<CSubRecord>& sub : m_xml_reader.m_listSubRecords) {
            // The first failure stops adding parts, and rv carries it to the common error path
            // below.
            if (rv != RV_OK || !sub.Get())
                break;
            if (LocalFile(sub.Get()->m_strFlvName).empty()) {
                rv = RV_ERROR_INVALID_ARG;
                break;
            }
            // Version 5 parts start at 0 because their tags already carry recording time; other
            // parts are offset by their sub-record start.
            multi->AddFlv(sub.Get()->m_strFlvName, ver == 5 ? 0 : sub.Get()->m_dwSubStart);
        }
        // With bNeedAllFiles a missing part fails Init; otherwise the reader is kept and the key
        // index waits for the timer.
        if (rv == RV_OK && bNeedAllFiles && !multi->IsGetAllFiles())
            rv = RV_ERROR_NOT_OPEN;
        m_reader = std::move(multi);
    } else {
        const std::string flv = LocalFile(m_xml_reader.m_flvfilename);
        m_reader = std::make_unique<CFlvReader>();
        rv = flv.empty() ? RV_ERROR_INVALID_ARG : m_reader->Init(flv, TRUE, TRUE, TRUE);
    }
    if (rv == RV_OK) {
        CZKFlvHeader header(1, 1);
        rv = m_reader->ReadHeader(header);
    }
    // Any failure drops the reader, so later reads get RV_ERROR_NOT_OPEN through ReadMainTag.
    if (rv != RV_OK) {
        QV_LOG_WARN_THIS("CLocalPlayback::Init, init error, strXMLFile=" << strXMLFile << ", rv=" << rv);
        m_reader.reset();
        return rv;
    }
    // The position right after the FLV header; Reset and the end of Init seek back to it.
    m_dwFirstTagPos = m_reader->GetPos();
    m_dwFlvStartTime = m_xml_reader.m_dwFlvStartStamp;
    m_dwLastPos = 0;

    m_subReader.Clear();
    m_subTag = nullptr;
    // A negative start stamp or an empty name means there is no sub FLV. kNone in m_dwSubStartTime
    // then turns off SeekSub and the sub reads, and GetAudioNum reports one stream.
    if (m_xml_reader.m_nSubFlvStartStamp < 0 || m_xml_reader.m_strSubFlv.empty()) {
        m_dwSubFirstTagPos = m_dwSubStartTime = m_dwSubTime = kNone;
    } else {
        const std::string sub = LocalFile(m_xml_reader.m_strSubFlv);
        // A sub FLV that cannot be opened still counts as present; its reads then fail and
        // GetNextDataPackage marks it ended.
        if (!sub.empty() && m_subReader.Init(sub, TRUE, TRUE, TRUE) == RV_OK) {
            CZKFlvHeader header(1, 1);
            m_subReader.ReadHeader(header);
        }
        m_dwSubFirstTagPos = m_subReader.GetPos();
        m_dwSubStartTime = static_cast<DWORD>(m_xml_reader.m_nSubFlvStartStamp);
        m_dwSubTime = 0;
    }
    m_strXMLFile = strXMLFile;
    m_dwCurrentMainTime = m_dwDataTime = m_dwLastKeyTimeStamp = 0;
    m_bHaveAVIndex = false;
    m_bThirdFlag = bThirdFlag != 0;
    m_bAllEnded = false;
    // BuildAVIndex reads tags to collect sequence headers, so the reader is sent back to the first
    // tag afterwards.
    BuildAVIndex();
    m_reader->Seek(static_cast<long>(m_dwFirstTagPos), 0);
    m_current_data = nullptr;
    m_mainTag = nullptr;
    return RV_OK;
}

int CLocalPlayback::BuildAVIndex() {
    m_bHaveAVIndex = false;
    // Video counts as present when the index has AS times or its no-video flag is 0.
    m_bHaveVideo = !m_xml_reader.m_listASTimes.empty() || m_xml_reader.m_bNoVideo == 0;
    if (!m_bHaveVideo)
        return RV_OK;
    if (m_xml_reader.m_byVer != 0)
        return BuildAVIndex_MultiRecord();
    QV_LOG_INFO_THIS("CLocalPlayback::BuildAVIndex, m_bHaveVideo=" << m_bHaveVideo);
    // Without a key list in the index, m_bHaveAVIndex stays false, and Assign then adds keys as
    // main tags are played.
    if (!m_xml_reader.m_listVideoKeyPos.empty())
        m_listVideoKeys = m_xml_reader.m_listVideoKeyPos;
    BuildAVCConfigures();
    m_bHaveAVIndex = !m_listVideoKeys.empty();
    return RV_OK;
}

int CLocalPlayback::BuildAVIndex_MultiRecord() {
    auto* multi = dynamic_cast<CFlvMultiReader*>(m_reader.get());
    // No rebuild while playing, because the rebuild seeks the reader the stream is using.
    if (m_bPlaying || !multi)
        return RV_OK;
    if (!multi->IsGetAllFiles()) {
        // Parts are still missing, so the build is retried from OnTimer.
        m_timer.Schedule(this, CTimeValueWrapper(1, 0), 1);
        return RV_OK;
    }
    QV_LOG_INFO_THIS("CLocalPlayback::BuildAVIndex_MultiRecord");
    m_listVideoKeys.clear();
    // Version 5 parts carry recording time in their tags, and their keys are
    // on that clock already; other versions count keys from their part's start.
    const bool keysOnRecordingClock = m_xml_reader.m_byVer == 5;
    int i = 0;
    for (const CSmartPointer<CSubRecord>& sub : m_xml_reader.m_listSubRecords) {
        if (!sub.Get())
            continue;
        // Key positions are offset by the value the multi reader returns for the part's index;
        // e.g. base 5000 and key position 100 give 5100.
        const DWORD base = multi->GetRecordFullLen(i++);
        for (const CVideoKeyTimeStampPos& key : sub.Get()->m_listKeys) {
            CVideoKeyTimeStampPos k;
            // For a non-5 part starting at 60000, a key at 1500 becomes 61500.
            k.m_dwTimeStamp = key.m_dwTimeStamp + (keysOnRecordingClock ? 0 : sub.Get()->m_dwSubStart);
            k.m_dwPos = base + key.m_dwPos;
            k.m_bConfig = key.m_bConfig;
            m_listVideoKeys.push_back(k);
        }
    }
    BuildAVCConfigures();
    m_bHaveAVIndex = !m_listVideoKeys.empty();
    return RV_OK;
}

int CLocalPlayback::BuildAVCConfigures() {
    if (m_listVideoKeys.empty() || !m_reader)
        return RV_OK;
    for (const CVideoKeyTimeStampPos& key : m_listVideoKeys) {
        if (key.m_bConfig == 0)
            continue;
        // Only keys flagged as config are read, each expected to point at a tag that starts there.
        m_reader->Seek(static_cast<long>(key.m_dwPos), 0);
        if (m_reader->GetPos() != key.m_dwPos)
            QV_ASSERT_LOG_("m_reader->GetPos() == pos");
        CSmartPointer<CZKFlvTag> tag;
        if (ReadMainTag(tag) != RV_OK) {
            QV_LOG_WARN_THIS("CLocalPlayback::BuildAVCConfigures,read error,pos=" << key.m_dwPos);
            // A failed read empties the whole key list, so m_bHaveAVIndex ends up false.
            m_listVideoKeys.clear();
            break;
        }
        if (tag->m_tagType != CZKFlvTag::FLV_TAG_VIDEO)
            continue;
        BYTE first = 0, second = 0;
        qv_record::PeekTagHead(*tag.Get(), first, second);
        // The low nibble of the first byte is the codec id. Anything but AVC ends the build, and
        // the headers already found are kept.
        if ((first & 0x0F) != CZKFlvTag::FLV_VIDEO_CODEC_AVC) {
            QV_ASSERT_LOG_("codec == 7");
            return RV_ERROR_FAILURE;
        }
        if (qv_record::IsAvcSequenceHeader(*tag.Get())) {
            CAVCConfigureTime config;
            config.m_dwTime = key.m_dwTimeStamp;
            config.m_tag = tag;
            m_listAVCConfigures.push_back(config);
        }
    }
    // Probes up to six ordinary keys: their tags are discarded, but a read failure clears the key
    // list as above.
    int probed = 0;
    for (const CVideoKeyTimeStampPos& key : m_listVideoKeys) {
        if (key.m_bConfig != 0)
            continue;
        if (++probed > 6)
            break;
        m_reader->Seek(static_cast<long>(key.m_dwPos), 0);
        CSmartPointer<CZKFlvTag> tag;
        if (ReadMainTag(tag) != RV_OK) {
            QV_LOG_WARN_THIS("CLocalPlayback::BuildAVCConfigures,read error1");
            m_listVideoKeys.clear();
            break;
        }
    }
    return RV_OK;
}

std::string CLocalPlayback::AVIndexFileName() const {
    // Replaces the last three characters, e.g. "a/index.xml" becomes "a/index.idx"; a name shorter
    // than 3 gives no file.
    if (m_strXMLFile.size() < 3)
        return std::string();
    return m_strXMLFile.substr(0, m_strXMLFile.size() - 3) + "idx";
}

int CLocalPlayback::SaveAVIndex() {
    if (m_listVideoKeys.empty())
        return RV_OK;
    const std::string name = AVIndexFileName();
    FILE* f = name.empty() ? nullptr : std::fopen(name.c_str(), "wb");
    if (!f)
        return RV_ERROR_FAILURE;
    std::string buf;
    buf.reserve(16384);
    size_t n = 0;
    for (const CVideoKeyTimeStampPos& key : m_listVideoKeys) {
        // Writes at most 2048 keys, each as timestamp then position in 4-byte little-endian, so
        // the buffer stays within the 16384 bytes reserved.
        if (n++ == 2048)
            break;
        for (DWORD v : {key.m_dwTimeStamp, key.m_dwPos})
            for (int i = 0; i < 4; ++i)
                buf.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    std::fwrite(buf.data(), 1, buf.size(), f);
    std::fclose(f);
    m_bHaveAVIndex = true;
    return RV_OK;
}

void CLocalPlayback::OnTimer(CTimerWrapper* /*aTimer*/) {
    if (!m_reader)
        return;
    // The build reads the parts; the stream goes on from where it stood.
    const DWORD pos = m_reader->GetPos();
    BuildAVIndex_MultiRecord();
    // Skipped when the saved position is kNone.
    if (pos != kNone)
        m_reader->Seek(static_cast<long>(pos), 0);
}

int CLocalPlayback::ReadMainTag(CSmartPointer<CZKFlvTag>& aTag) {
    CZKFlvTag* raw = nullptr;
    int rv = m_reader ? m_reader->GetNextTag(raw) : RV_ERROR_NOT_OPEN;
    // Adopted even on failure, so a tag handed out with an error is released when aTag is cleared.
    aTag = AdoptTag(raw);
    // A success without a tag counts as failure, so callers may dereference aTag whenever 0 is
    // returned.
    if (rv == RV_OK && !aTag)
        rv = RV_ERROR_FAILURE;
    if (rv != RV_OK)
        aTag = nullptr;
    return rv;
}

int CLocalPlayback::ReadSubTag(CSmartPointer<CZKFlvTag>& aTag) {
    // The sub FLV carries a second audio stream: its script data is not an item.
    for (;;) {
        CZKFlvTag* raw = nullptr;
        int rv = m_subReader.GetNextTag(raw);
        aTag = AdoptTag(raw);
        if (rv == RV_OK && !aTag)
            rv = RV_ERROR_FAILURE;
        if (rv != RV_OK) {
            aTag = nullptr;
            return rv;
        }
        if (aTag->m_tagType != CZKFlvTag::FLV_TAG_SCRIPT)
            return RV_OK;
    }
}

int CLocalPlayback::Reset() {
    // Only after a successful Init; otherwise only the pending tags and the pending item are
    // dropped.
    if (m_dwFirstTagPos != kNone && m_reader) {
        if (m_reader->GetPos() != m_dwFirstTagPos)
            m_reader->Seek(static_cast<long>(m_dwFirstTagPos), 0);
        SeekSub(0);
        m_current_data = nullptr;
        // Repositions the index's timeline at the FLV start. m_current_data is cleared again
        // below, and with m_dwDataTime 0 the next item comes from GetNextDataItem.
        m_xml_reader.SetDataItemTimeStamp(m_dwFlvStartTime, m_current_data);
        m_listPages.clear();
        m_xml_reader.GetPageList(m_listPages, 0);
        m_dwCurrentMainTime = m_dwDataTime = m_dwLastKeyTimeStamp = 0;
        m_bAllEnded = false;
        QV_LOG_INFO_THIS("CLocalPlayback::Reset,page num=" << m_listPages.size());
    }
    m_mainTag = nullptr;
    m_avcConfigTag = nullptr;
    m_current_data = nullptr;
    return RV_OK;
}

int CLocalPlayback::SeekData(DWORD aTime) {
    m_current_data = nullptr;
    // aTime is media time while the index uses session time; e.g. with FLV start 10000, aTime 5000
    // seeks the timeline to 15000.
    m_xml_reader.SetDataItemTimeStamp(aTime + m_dwFlvStartTime, m_current_data);
    m_dwDataTime = m_current_data ? m_current_data->m_dwStartStamp : 0;
    return RV_OK;
}

int CLocalPlayback::SeekSub(DWORD aTime) {
    if (m_dwSubStartTime == kNone)
        return RV_OK;
    m_subTag = nullptr;
    m_dwSubTime = 0;
    m_subReader.Seek(static_cast<long>(m_dwSubFirstTagPos), 0);
    // Sub tags carry their own media time. There is nothing to skip when the target is 0 or lies
    // before the sub FLV's start.
    if (aTime == 0 || m_dwSubStartTime >= aTime + m_dwFlvStartTime)
        return RV_OK;
    // e.g. FLV start 10000, sub start 12000 and aTime 5000 give target 5000+10000-12000 = 3000.
    const DWORD target = aTime + m_dwFlvStartTime - m_dwSubStartTime;
    CSmartPointer<CZKFlvTag> tag;
    // Tags before the target are dropped, and the first at or after it becomes the pending sub
    // tag. Running off the end leaves nothing pending, and the next failed read marks the sub FLV
    // ended.
    while (ReadSubTag(tag) == RV_OK) {
        if (tag->GetTimeStampAll() >= target) {
            m_subTag = tag;
            m_dwSubTime = tag->GetTimeStampAll() + m_dwSubStartTime;
            return RV_OK;
        }
    }
    return RV_OK;
}

void CLocalPlayback::SetMainAt(DWORD aKeyTime) {
    m_dwCurrentMainTime = m_dwFlvStartTime + aKeyTime;
    SeekSub(aKeyTime);
}

int CLocalPlayback::Assign(CFlvData& aOut, DWORD aTime, BYTE aType, WORD aSource, const CDataPackage& aBody) {
    // ADTS wrapping applies only with format 2, which Init sets for AAC, and with the flag on.
    // Main and sub audio share one AAC config string.
    const int rv = qv_record::FlvTagToItem(aOut, aTime, aType, aSource, aBody,
                                           m_dwAudioFormat == 2 && m_bAddAdtsHeader, m_strAACConfigure);
    if (aOut.m_tagType == TAG_AVC_CONFIG || aOut.m_tagType == TAG_VIDEO_KEY) {
        if (aOut.m_tagType == TAG_AVC_CONFIG)
            QV_LOG_INFO_THIS(
                "CLocalPlayback::Assign, get avc=" << (aOut.m_pData ? aOut.m_pData->GetPackageLength() : 0));
        if (m_bVOD && m_bMediaFirst)
            m_bMediaFirst = false;
        // Keys are recorded in main media time, e.g. session time 15000 with FLV start 10000 gives
        // 5000.
        const DWORD keyTime = aTime - m_dwFlvStartTime;
        // Keys are added only from main tags (source 1), only while no index exists, and only when
        // they are not earlier than the last key recorded.
        if (!m_bHaveAVIndex && aSource == 1 && keyTime >= m_dwLastKeyTimeStamp) {
            CVideoKeyTimeStampPos key;
            key.m_dwTimeStamp = keyTime;
            // m_dwLastPos was taken before ReadMainTag, so it is where this tag starts.
            key.m_dwPos = m_dwLastPos;
            key.m_bConfig = aOut.m_tagType == TAG_AVC_CONFIG ? 1 : 0;
            m_listVideoKeys.push_back(key);
            m_dwLastKeyTimeStamp = keyTime;
        }
    }
    return rv;
}

int CLocalPlayback::GetNextDataPackage(CFlvData& aOut) {
    for (;;) {
        // A main time of kNone means the main FLV has ended and is not read again.
        if (!m_mainTag && m_dwCurrentMainTime != kNone && m_reader) {
            for (;;) {
                // The position before the read, kept for the keys Assign records.
                if (!m_bHaveAVIndex)
                    m_dwLastPos = m_reader->GetPos();
                CSmartPointer<CZKFlvTag> tag;
                const int rv = ReadMainTag(tag);
                // The end of the main FLV is reported once with the reader's code. Later calls
                // skip the main source and merge only what remains.
                if (rv != RV_OK) {
                    m_dwCurrentMainTime = kNone;
                    return rv;
                }
                m_dwCurrentMainTime = tag->GetTimeStampAll() + m_dwFlvStartTime;
                // Script tags become items only in VOD mode.
                if (tag->m_tagType == CZKFlvTag::FLV_TAG_SCRIPT && !m_bVOD)
                    continue;
                m_mainTag = tag;
                break;
            }
        }
        // In VOD with m_bMediaFirst set, main tags go out directly without merging, until Assign
        // sees a key frame and clears the flag.
        if (m_bVOD && m_bMediaFirst && m_mainTag) {
            Assign(aOut, m_dwCurrentMainTime, m_mainTag->m_tagType, 1, *m_mainTag->m_data);
            m_mainTag = nullptr;
            return RV_OK;
        }
        if (m_bASStarted) {
            m_bASStarted = false;
            DWORD width = 0, height = 0;
            // The AS start becomes an item only when the index gives both a width and a height at
            // the current main time.
            if (m_xml_reader.IsInAS(m_dwCurrentMainTime, 1, &width) &&
                m_xml_reader.IsInAS(m_dwCurrentMainTime, 2, &height)) {
                CVideoParamDataInfo info;
                info.m_dwType = DATA_AS_START;
                info.m_dwWidth = width;
                info.m_dwHeight = height;
                info.m_dwFrameRate = 3;
                aOut = CFlvData(info, m_dwCurrentMainTime);
                return RV_OK;
            }
        }
        if (m_bASStopped) {
            m_bASStopped = false;
            aOut = CFlvData(CDataInfo(DATA_AS_STOP, 0, std::string()), m_dwCurrentMainTime);
            return RV_OK;
        }
        if (m_dwSubStartTime != kNone && !m_subTag && m_dwSubTime != kNone) {
            CSmartPointer<CZKFlvTag> tag;
            if (ReadSubTag(tag) == RV_OK) {
                m_subTag = tag;
                m_dwSubTime = tag->GetTimeStampAll() + m_dwSubStartTime;
            } else {
                m_dwSubTime = kNone;
            }
        }
        if (!m_current_data && m_dwDataTime != kNone) {
            CDataTimeStampPair* item = nullptr;
            if (m_xml_reader.GetNextDataItem(item) == RV_OK && item) {
                m_current_data = item;
                m_dwDataTime = item->m_dwStartStamp;
            } else {
                m_dwDataTime = kNone;
            }
        }
        // kNone, the largest DWORD, stands for a source with nothing pending, so the plain
        // comparisons below pick the earliest pending one.
        const DWORD d = m_current_data ? m_dwDataTime : kNone;
        const DWORD m = m_mainTag ? m_dwCurrentMainTime : kNone;
        const DWORD s = m_subTag ? m_dwSubTime : kNone;
        if (d == kNone && m == kNone && s == kNone) {
            m_bAllEnded = true;
            return RV_ERROR_FAILURE;
        }
        // Ties go to the timeline item, and sub beats main only when strictly earlier; e.g.
        // d=kNone, m=4000, s=4000 sends the main tag.
        if (d <= m && d <= s) {
            CDataTimeStampPair* item = m_current_data;
            m_current_data = nullptr;
            if (DataChange(*item, aOut) != RV_OK)
                continue; // an item that cannot go out: the next one
            return RV_OK;
        }
        if (s < m) {
            CSmartPointer<CZKFlvTag> tag = m_subTag;
            m_subTag = nullptr;
            // A sub tag that yields no item, such as an AAC sequence header, is dropped and the
            // loop picks the next earliest.
            if (Assign(aOut, s, tag->m_tagType, 2, *tag->m_data) != RV_OK)
                continue;
            return RV_OK;
        }
        // A pending sequence header goes out ahead of the main tag with the main tag's time. If it
        // yields no item, the main tag follows in this same call.
        if (m_avcConfigTag) {
            CSmartPointer<CZKFlvTag> tag = m_avcConfigTag;
            m_avcConfigTag = nullptr;
            if (Assign(aOut, m, tag->m_tagType, 1, *tag->m_data) == RV_OK)
                return RV_OK;
        }
        CSmartPointer<CZKFlvTag> tag = m_mainTag;
        m_mainTag = nullptr;
        if (Assign(aOut, m, tag->m_tagType, 1, *tag->m_data) != RV_OK)
            continue;
        return RV_OK;
    }
}

int CLocalPlayback::DataChange(const CDataTimeStampPair& aItem, CFlvData& aOut) {
    if (!aItem.m_dataInfo) {
        QV_ASSERT_LOG_("dt.m_dataInfo");
        return RV_ERROR_NOT_OPEN;
    }
    aOut = CFlvData(*aItem.m_dataInfo, aItem.m_dwStartStamp);
    const DWORD type = aItem.m_dataInfo->m_dwType;
    // Only photos, and pages when only getting data, bring a file; other types go out as their
    // info alone.
    if (type != DATA_PHOTO && !(type == DATA_PAGE && m_bOnlyGetData))
        return RV_OK;
    const std::string path = LocalFile(aItem.m_strName);
    if (path.empty())
        return RV_OK;
    if (m_bReadFileData) {
        char* buf = nullptr;
        DWORD len = 0;
        // A file that cannot be read leaves the item without data, still returned as 0.
        if (GetPageData(path, buf, len) == RV_OK) {
            aOut.m_pData = PackageOf(buf, len);
            delete[] buf;
        }
        return RV_OK;
    }
    std::string local = path;
    // For .png the ".1" file is preferred: an empty one rejects the item, and a missing one falls
    // back to the plain path.
    if (path.find(".png") != std::string::npos) {
        local = path + ".1";
        if (IsEmptyFile(local))
            return RV_ERROR_FAILURE;
        if (!Exists(local))
            local = path;
    }
    aOut.m_pInfo->m_strInfo = local;
    return RV_OK;
}

int CLocalPlayback::GetPageData(const std::string& strFile, char*& aBuf, DWORD& aLen) {
    std::string bytes;
    // Falls back to the ".1" file only for .png names, e.g. "p.png" then "p.png.1".
    if (!ReadWhole(strFile, bytes) &&
        (strFile.find(".png") == std::string::npos || !ReadWhole(strFile + ".1", bytes))) {
        QV_LOG_INFO_THIS("CLocalPlayback::GetPageData, can't find the swf file=" << strFile);
        return RV_ERROR_NOT_FOUND;
    }
    aLen = static_cast<DWORD>(bytes.size());
    // At least one byte is allocated, so the caller gets a buffer to delete[] even for an empty
    // file.
    aBuf = new char[bytes.size() ? bytes.size() : 1];
    if (!bytes.empty())
        std::memcpy(aBuf, bytes.data(), bytes.size());
    return RV_OK;
}

int CLocalPlayback::GetFileData(const std::string& strFile, CFlvData& aOut, DWORD aDocID, DWORD aPageID,
                                DWORD aTime) {
    if (strFile.empty())
        return RV_ERROR_FAILURE;
    std::string path = strFile;
    // Unlike DataChange, a .png name here goes straight to the ".1" file with no fallback.
    if (path.find(".png") != std::string::npos)
        path += ".1";
    QV_LOG_INFO_THIS("CLocalPlayback::GetFileData,strFile=" << path);
    CFileDataInfo info;
    info.m_dwType = DATA_FILE;
    info.m_dwValue = aPageID;
    info.m_dwDocID = aDocID;
    // m_strInfo gets either the file's bytes or just its path, depending on m_bReadFileData.
    if (m_bReadFileData) {
        if (!ReadWhole(path, info.m_strInfo)) {
            QV_LOG_WARN_THIS("CLocalPlayback::GetNextPagePackage, can't find the file=" << strFile);
            return RV_ERROR_FAILURE;
        }
        QV_LOG_INFO_THIS("CLocalPlayback::GetNextPagePackage, filehandle="
                         << aDocID << ", blockid=" << aPageID << " filename=" << strFile);
    } else {
        info.m_strInfo = path;
    }
    aOut = CFlvData(info, aTime);
    return RV_OK;
}

int CLocalPlayback::GetNextPagePackage(CFlvData& aOut, DWORD aTime) {
    // Pages are taken in list order, so a page still in the future holds back those after it.
    if (m_listPages.empty() || m_listPages.front().m_dwStartStamp > aTime)
        return RV_ERROR_FAILURE;
    // Copied before pop_front destroys the front element.
    const CPageTimeStampPair page = m_listPages.front();
    m_listPages.pop_front();
    return GetFileData(LocalFile(page.m_strName), aOut, page.m_dwDocID, page.m_dwPageID, page.m_dwStartStamp);
}

int CLocalPlayback::GetDocuments(std::list<CDocumentInfo*>& aDocs, FlvDataList* aPages) {
    int rv = m_xml_reader.GetDocs(aDocs);
    // With no page list or no documents only the document result is returned; otherwise rv ends as
    // the last page's result.
    if (!aPages || aDocs.empty())
        return rv;
    for (const CPageTimeStampPair& page : m_listPages) {
        CFlvData item;
        rv = GetFileData(LocalFile(page.m_strName), item, page.m_dwDocID, page.m_dwPageID, 0);
        if (rv == RV_OK)
            aPages->push_back(item);
    }
    return rv;
}

int CLocalPlayback::GetPageAnnoByTimeStamp(DWORD aTime, FlvDataList& aOut) {
    std::list<CDataTimeStampPair*> items;
    DWORD docId = 0;
    m_xml_reader.GetPageAnnoList(items, aTime, docId);
    for (CDataTimeStampPair* item : items) {
        if (!item || !item->m_dataInfo)
            continue;
        CFlvData out;
        if (item->m_dataInfo->m_dwType == DATA_PAGE &&
            GetFileData(LocalFile(item->m_strName), out, docId, item->m_dataInfo->m_dwValue, aTime) == RV_OK)
            aOut.push_back(out);
        // A page item can give two outputs: its file, then its own info from DataChange.
        if (DataChange(*item, out) == RV_OK)
            aOut.push_back(out);
    }
    std::list<CDataTimeStampPair*> layouts;
    m_xml_reader.GetCurLayoutSetList(layouts, aTime);
    for (CDataTimeStampPair* item : layouts) {
        // A null entry ends the layout list.
        if (!item)
            break;
        if (item->m_dataInfo)
            aOut.push_back(CFlvData(*item->m_dataInfo, item->m_dwStartStamp));
    }
    return RV_OK;
}

DWORD CLocalPlayback::GetVideoWidth(DWORD aTime) const {
    DWORD value = 0;
    // Only-get-data uses the AS size at aTime when there is one; otherwise the index's fixed size
    // applies.
    if (m_bOnlyGetData && m_xml_reader.IsInAS(aTime, 1, &value))
        return value;
    return m_xml_reader.m_dwVideoWidth;
}

DWORD CLocalPlayback::GetVideoHeight(DWORD aTime) const {
    DWORD value = 0;
    if (m_bOnlyGetData && m_xml_reader.IsInAS(aTime, 2, &value))
        return value;
    return m_xml_reader.m_dwVideoHeight;
}

void CLocalPlayback::SetAddAdtsHeader(bool aAdd) {
    m_bAddAdtsHeader = aAdd;
    // ADTS needs an AAC config, so the flag is refused unless the audio type is 10 (AAC).
    if (aAdd && m_xml_reader.GetAudioType() != 10) {
        QV_ASSERT_LOG_("m_xml_reader.GetAudioType() == 10");
        m_bAddAdtsHeader = false;
    }
}
