// The HLS reader's playlists, cache files and record index: the media playlist
// parser and its lookups, the cache file helpers, and the record-XML side
// (index parse, chat-history fetch, page index report, the page and side files
// each time range needs, merging fetched side files).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/record/hls/hls_player.h"
#include "core/record/hls/hls_playlist_reader.h"
#include "core/record/number_text.h"
#include "core/record/safe_join_path.h"

namespace qv_record {

namespace {

// The directory part of a path: up to and including its last '/', or its last
// '\' when it has no '/'; empty when it has neither.
std::string DirectoryPart(const std::string& aPath) {
    // Falls back to '\' only when the path has no '/' at all, so a mixed path splits at its last
    // '/' even if a '\' comes after it.
    size_t sep = aPath.rfind('/');
    if (sep == std::string::npos)
        sep = aPath.rfind('\\');
    return sep == std::string::npos ? std::string() : aPath.substr(0, sep + 1);
}

bool DirectoryExists(const std::string& aDir) {
    struct stat st;
    return ::stat(aDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An EEXIST failure still counts as success, so a directory created between the check and this
// call does not stop the save.
bool MakeDirectory(const std::string& aDir) {
    QV_LOG_INFO("Create directory:" << aDir);
    return ::mkdir(aDir.c_str(), 0755) == 0 || errno == EEXIST;
}

} // namespace

// Entries are appended to aList, so anything already in it is kept. Each segment spans [sum of
// earlier durations, that sum plus its own); for example, durations 4000 and 3000 give [0,4000)
// and [4000,7000). The URI is cut at its first '?' before aPrefix is put in front.
int ParseM3u8Text(const std::string& aText, const std::string& aPrefix, std::vector<CM3u8SubInfo>& aList,
                  DWORD& aTargetMs) {
    const CM3u8Playlist playlist = ReadM3u8Playlist(aText, M3u8UriRule::kNextLine);
    DWORD start = 0;
    DWORD stop = 0;
    DWORD previous = 0;
    for (const CM3u8Entry& entry : playlist.entries) {
        start += previous;
        stop += entry.durationMs;
        previous = entry.durationMs;
        // stop can fall below start only if the running DWORD sum wraps around. The whole list is
        // then cleared, so no half-built timeline is left.
        if (stop < start) {
            QV_LOG_ERROR("error,dwStartTimeStamp=" << start << ", dwStopTimeStamp=" << stop);
            aList.clear();
            return RV_ERROR_FAILURE;
        }
        CM3u8SubInfo info;
        info.m_dwStartTimeStamp = start;
        info.m_dwStopTimeStamp = stop;
        info.m_strFileName = aPrefix + entry.uri.substr(0, entry.uri.find('?'));
        aList.push_back(std::move(info));
    }
    // A missing or zero EXT-X-TARGETDURATION fails the parse, but the segments already appended
    // stay in aList and aTargetMs is left untouched.
    const DWORD target = playlist.hasTarget ? TruncToLow32(playlist.targetSeconds * 1000.0) : 0;
    if (target == 0) {
        QV_LOG_ERROR("error,EXT-X-TARGETDURATION=" << target);
        return RV_ERROR_FAILURE;
    }
    aTargetMs = target;
    return RV_OK;
}

// A file that exists but is empty counts as not downloaded, so a zero-byte leftover gets fetched
// again.
bool IsDownloaded(const std::string& aPath) {
    if (aPath.empty())
        return false;
    FILE* f = std::fopen(aPath.c_str(), "rb");
    if (!f)
        return false;
    const bool some = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) > 0;
    std::fclose(f);
    return some;
}

// An empty path returns RV_OK and leaves aData as it was. The file is read into a local buffer and
// moved into aData only after a full read, so aData never holds a partial file.
int GetFileData(const std::string& aPath, std::string& aData) {
    if (aPath.empty())
        return RV_OK;
    FILE* f = std::fopen(aPath.c_str(), "rb");
    if (!f) {
        QV_LOG_ERROR("can't open the file:" << aPath << ", errno=" << errno);
        return RV_ERROR_FAILURE;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    std::string data;
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        QV_LOG_ERROR("fail read the file:" << aPath << ", errno=" << errno);
        std::fclose(f);
        return RV_ERROR_FAILURE;
    }
    data.resize(static_cast<size_t>(size));
    // fread is skipped for a zero-size file, because &data[0] on an empty string must not be used
    // as a read target.
    const size_t got = size > 0 ? std::fread(&data[0], 1, data.size(), f) : 0;
    std::fclose(f);
    if (got < data.size()) {
        QV_LOG_ERROR("fail read the file:" << aPath << ", errno=" << errno);
        return RV_ERROR_FAILURE;
    }
    aData = std::move(data);
    return RV_OK;
}

// Empty data writes nothing and still reports RV_OK, so an empty download leaves no file and
// IsDownloaded stays false.
int SaveFileData(const std::string& aPath, const std::string& aData) {
    if (aPath.empty() || aData.empty())
        return RV_OK;
    const std::string dir = DirectoryPart(aPath);
    // When the directory can't be made, one parent level is created and the directory tried again;
    // deeper missing levels are not created.
    if (!dir.empty() && !DirectoryExists(dir) && !MakeDirectory(dir)) {
        const std::string parent = DirectoryPart(dir.substr(0, dir.size() - 1));
        if (!parent.empty())
            MakeDirectory(parent);
        MakeDirectory(dir);
    }
    // Data goes to "<path>.tmp" first, so a reader of aPath never sees a partly written file.
    const std::string tmp = aPath + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        QV_LOG_ERROR("can't open the file:" << tmp << ", errno=" << errno);
        return RV_ERROR_FAILURE;
    }
    if (std::fwrite(aData.data(), 1, aData.size(), f) != aData.size()) {
        QV_LOG_ERROR("fail write the file:" << tmp << ", errno=" << errno);
        std::fclose(f);
        return RV_ERROR_FAILURE;
    }
    if (std::fclose(f) != 0) {
        QV_LOG_ERROR("fail write the file:" << tmp << ", errno=" << errno);
        return RV_ERROR_FAILURE;
    }
    // A file that is not in place must not count as stored: it is fetched again.
    if (std::rename(tmp.c_str(), aPath.c_str()) != 0) {
        QV_LOG_ERROR("fail rename the file:" << tmp << ", errno=" << errno);
        return RV_ERROR_FAILURE;
    }
    return RV_OK;
}

} // namespace qv_record

// m_dwSegDuration changes only on success; on failure it keeps its old value.
int CHlsPlayer::ParseM3u8(const std::string& strText, const std::string& strPrefix,
                          std::vector<CM3u8SubInfo>& list) {
    DWORD target = 0;
    const int rv = qv_record::ParseM3u8Text(strText, strPrefix, list, target);
    if (rv == RV_OK)
        m_dwSegDuration = target;
    return rv;
}

bool CHlsPlayer::GetInfoByIndex(DWORD dwIndex, CM3u8SubInfo& info, BOOL bAudioOnly) const {
    const std::vector<CM3u8SubInfo>& list = bAudioOnly ? m_m3u8audios : m_m3u8s;
    if (dwIndex >= list.size())
        return false;
    info = list[dwIndex];
    return true;
}

// The scan is linear and uses half-open spans, so a timestamp equal to a segment's stop belongs to
// the next segment (4000 maps to index 1 in the [0,4000),[4000,7000) example). On a miss, dwIndex
// is the list size and info holds the last entry checked.
bool CHlsPlayer::GetInfoByTimeStamp(DWORD dwTimeStamp, CM3u8SubInfo& info, DWORD& dwIndex,
                                    BOOL bAudioOnly) const {
    const std::vector<CM3u8SubInfo>& list = bAudioOnly ? m_m3u8audios : m_m3u8s;
    for (size_t i = 0; i < list.size(); ++i) {
        info = list[i];
        if (info.m_dwStartTimeStamp <= dwTimeStamp && dwTimeStamp < info.m_dwStopTimeStamp) {
            dwIndex = static_cast<DWORD>(i);
            return true;
        }
    }
    dwIndex = static_cast<DWORD>(list.size());
    return false;
}

// The playlist's total length is the stop of its last segment; an empty list gives 0.
DWORD CHlsPlayer::GetTotalTimeByHls(BOOL bAudioOnly) const {
    const std::vector<CM3u8SubInfo>& list = bAudioOnly ? m_m3u8audios : m_m3u8s;
    return list.empty() ? 0 : list.back().m_dwStopTimeStamp;
}

// SafeJoinPath is used only to validate the name, with an empty base. The path returned is the
// cache path joined directly to strName.
bool CHlsPlayer::CacheFile(const std::string& strName, std::string& strPath) const {
    std::string checked;
    if (qv_record::SafeJoinPath(std::string(), strName, checked) != RV_OK) {
        QV_LOG_ERROR_THIS("name leaves the cache, refused:" << strName);
        return false;
    }
    strPath = m_strCachePath + strName;
    return true;
}

bool CHlsPlayer::IsCached(const std::string& strName) const {
    std::string path;
    return CacheFile(strName, path) && qv_record::IsDownloaded(path);
}

int CHlsPlayer::NotifyXmlOK() {
    QV_CHECK_THREAD(m_est);
    return ProsseRecordXml(m_strXmlFileName);
}

// Parses the record XML from the cache and takes its side-file names. It then reports the page
// index, queues the files for the first span, marks the XML ready and replays any seek that was
// waiting for it.
int CHlsPlayer::ProsseRecordXml(const std::string& strName) {
    QV_LOG_INFO_THIS("strName=" << strName << ", m_bPlayInDownload=" << static_cast<int>(m_bPlayInDownload));
    std::string path;
    if (!CacheFile(strName, path))
        return RV_ERROR_FAILURE;
    const int rv = m_xmlReader->Parse(path, 1, m_bDocBySwf, m_bHasRecordID);
    if (rv != RV_OK) {
        QV_LOG_ERROR_THIS("parse xml file failed,file=" << strName);
        return rv;
    }
    m_strChatFile = m_xmlReader->m_strChatFile;
    m_strAnnoFile = m_xmlReader->m_strAnnoFile;
    QV_LOG_INFO_THIS("m_strChatFile=" << m_strChatFile << ", m_strAnnoFile=" << m_strAnnoFile);

    // The chat history is fetched separately only for a recording with an ID whose XML names no
    // chat file and has both a start and an end time.
    if (m_bHasRecordID && !m_xmlReader->m_bHasChatFile && m_xmlReader->m_tStartTime != 0 &&
        m_xmlReader->m_tEndTime != 0) {
        CVodChatInfo* info = GetChatDownloadInfo();
        m_pVodChat = new CVodChat();
        m_pVodChat->Init(info->m_strURL, m_strRecordID, info->m_llUserID, info->m_llSiteID,
                         m_strCachePath + "chat.xml", m_xmlReader->m_tStartTime, m_xmlReader->m_tEndTime,
                         this);
    }

    CDocumentPageInfo* index = nullptr;
    DWORD count = 0;
    GetPageTimestampIndex(index, count);
    if (m_pSink && count != 0)
        m_pSink->OnDocIndex(index, count);

    // With no tag time seen yet, the first 10000 of the timeline decides which files are queued at
    // startup.
    const DWORD t = m_dwLastTagTime != 0 ? m_dwLastTagTime : 10000;
    std::string text;
    GetPageURL(0, t, text);
    m_bRecordXmlOK = 1;

    // 0xFFFFFFFF marks no pending seek. A seek is replayed if its target is within the known
    // playlist length or the playlist for the current mode is marked complete.
    if (m_dwPendingSeekTime != 0xFFFFFFFF && (m_dwPendingSeekTime < GetTotalTimeByHls(m_bAudioOnly) ||
                                              (m_bAudioOnly ? m_bM3u8AudioOnlyOK : m_bM3u8OK))) {
        QV_LOG_INFO_THIS("pending seek m_dwPendingSeekTime=" << m_dwPendingSeekTime);
        const DWORD target = m_dwPendingSeekTime;
        // The marker is cleared before Skip_i so the same seek is not queued or replayed a second
        // time.
        m_dwPendingSeekTime = 0xFFFFFFFF;
        DWORD real = 0;
        Skip_i(target, real, nullptr);
    }
    QV_LOG_INFO_THIS("download list=" << text << ", t=" << t);
    return RV_OK;
}

// Builds a queue snapshot for logging, shaped like "[data:a,b,] [other:c,]", with a trailing comma
// after each name.
std::string CHlsPlayer::QueueText() const {
    std::string text = "[data:";
    for (const std::string& name : m_downloads)
        text += name + ",";
    text += "] [other:";
    for (const std::string& name : m_downloads_other)
        text += name + ",";
    return text + "]";
}

// Names already being downloaded are skipped. Annotation and chat files go to the side queue, and
// everything else goes to the data queue. A name already queued is not added again.
void CHlsPlayer::GetPageURL(DWORD dwStart, DWORD dwStop, std::string& strText) {
    std::list<std::string> names;
    m_xmlReader->GetPageURL(names, dwStart, dwStop);
    for (const std::string& name : names) {
        if (name == m_strCurDownloadDataFile || name == m_strCurDownloadOtherFile)
            continue;
        std::list<std::string>& queue =
            (name == m_strAnnoFile || name == m_strChatFile) ? m_downloads_other : m_downloads;
        if (std::find(queue.begin(), queue.end(), name) == queue.end())
            queue.push_back(name);
    }
    strText = QueueText();
}

// Only files the reader expects are merged. Afterwards the last tag time is applied to the current
// data item again, so the merge does not leave it with a different timestamp.
void CHlsPlayer::MergeSideFile(const std::string& strPath) {
    if (!m_xmlReader->IsNotifyFile(strPath))
        return;
    m_xmlReader->NotifyFileDownload(strPath);
    if (m_pCurDataItem && m_dwLastTagTime != 0)
        m_xmlReader->SetDataItemTimeStamp(m_dwLastTagTime, m_pCurDataItem);
}

// Runs on the m_est thread when the chat fetch has finished. The fetched file is merged like any
// other side file.
void CHlsPlayer::OnChatGetEnd(const std::string& strFile) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("strFile=" << strFile);
    MergeSideFile(strFile);
}
