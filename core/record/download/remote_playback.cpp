#include "core/record/download/remote_playback.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/base/auto_buf.h"
#include "core/base/byte_stream.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/util/setup_config.h"
#include "core/record/safe_join_path.h"

namespace {

const char kListFile[] = ".downloadinfo.lst";
const char kCountFile[] = ".downloadnu.max";
const char kPathFile[] = ".download.path";

bool IsMediaName(const std::string& aName) {
    return aName.find(".flv") != std::string::npos || aName.find(".zrf") != std::string::npos ||
           aName.find(".zv") != std::string::npos;
}

std::string ReadSmallFile(const std::string& aPath, size_t aMax) {
    std::string out;
    FILE* f = ::fopen(aPath.c_str(), "rb");
    if (!f)
        return out;
    out.resize(aMax);
    out.resize(::fread(out.data(), 1, aMax, f));
    ::fclose(f);
    return out;
}

} // namespace

CRemotePlayback::CRemotePlayback() = default;

CHttpSimpleGet* CRemotePlayback::NewFetch() {
    CHttpSimpleGet* fetch = new CHttpSimpleGet();
    fetch->SetGiveUp(GIVE_UP_MS);
    return fetch;
}

void CRemotePlayback::ServerGone(CHttpSimpleGet* pGetter) {
    QV_LOG_WARN_THIS("CRemotePlayback, server gone, download failed, url=" << pGetter->GetURL());
    for (CSmartPointer<CHttpSimpleGet>* fetch : {&m_data_request, &m_main_request, &m_sub_request}) {
        if (fetch->Get() == pGetter)
            *fetch = nullptr;
    }
    m_bServerGone = 1;
    if (m_nState != STATE_WRITE_FAILED)
        m_nState = STATE_FAILED;
}

CRemotePlayback::~CRemotePlayback() {
    QV_LOG_INFO_THIS("CRemotePlayback::~CRemotePlayback");
    for (CSmartPointer<CHttpSimpleGet>* fetch : {&m_data_request, &m_main_request, &m_sub_request}) {
        if (fetch->Get()) {
            (*fetch)->Destroy();
            *fetch = nullptr;
        }
    }
    m_pReader = nullptr;
    if (m_bIndexFetched)
        SaveDownloadInfo(true, std::string());
    m_pChat = nullptr;
}

int CRemotePlayback::Init(const std::string& strXMLURL, const std::string& strSaveXMLFilename,
                          const std::string& strSavePath, BYTE bGetIndex, int nDocMode,
                          const std::string& strChatID, BYTE bNeedDownloadPng) {
    char proxy[128] = {};
    CConfigReader::GetStringParam("general", "ProxyURL", proxy, sizeof(proxy), nullptr);
    const size_t slash = strXMLURL.rfind('/');
    QV_ASSERT(slash != std::string::npos);
    const std::string upToSlash = slash == std::string::npos ? std::string() : strXMLURL.substr(0, slash + 1);
    if (proxy[0] == '\0') {
        m_strProxyURL = upToSlash;
    } else {
        m_strProxyURL = proxy;
        if (m_strProxyURL.back() != '/')
            m_strProxyURL += '/';
        const size_t scheme = strXMLURL.find("://");
        if (scheme != std::string::npos && slash != std::string::npos && slash >= scheme + 3)
            m_strProxyURL += strXMLURL.substr(scheme + 3, slash + 1 - (scheme + 3));
        else
            m_strProxyURL += upToSlash;
    }

    m_bNeedDownloadPng = bNeedDownloadPng;
    m_strSavePath = strSavePath;
    if (m_strSavePath.empty() || m_strSavePath.back() != '/')
        m_strSavePath += '/';
    m_strSaveXMLFilename = strSaveXMLFilename;
    m_nState = STATE_FAILED;
    m_wMediaCount = 0;
    m_llRecvTotal = 0;
    m_nDocMode = nDocMode;
    m_strChatID = strChatID;
    m_bChatWanted = strChatID.empty() ? 0 : 1;

    if (bGetIndex) {
        m_bIndexFetched = 1;
        std::string mainName, subName;
        RebuildDownloadInfo(mainName, subName);
        m_nState = STATE_DISPATCHED;
        if (!mainName.empty()) {
            if (StartMedia(m_main_request, m_strMainName, mainName))
                m_nState = STATE_MEDIA;
            else
                m_nState = STATE_FAILED;
        }
        if (!subName.empty())
            StartMedia(m_sub_request, m_strSubName, subName);
        StartDown();
        return RV_OK;
    }
    m_data_request = NewFetch();
    const int rv = m_data_request->Init(strXMLURL, m_strSaveXMLFilename + ".tmp", this, true, true);
    if (rv != RV_OK) {
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        m_data_request = nullptr;
        return rv;
    }
    m_bIndexFetched = 0;
    m_nState = STATE_INDEX;
    m_listData.clear();
    return RV_OK;
}

bool CRemotePlayback::StartMedia(CSmartPointer<CHttpSimpleGet>& aFetch, std::string& aName,
                                 const std::string& aNewName) {
    std::string local;
    if (qv_record::SafeJoinPath(m_strSavePath, aNewName, local) != RV_OK) {
        QV_LOG_WARN_THIS("CRemotePlayback, refused media name=" << aNewName);
        aFetch = nullptr;
        return false;
    }
    aFetch = NewFetch();
    aName = aNewName;
    if (aFetch->Init(m_strProxyURL + aNewName, local, this, true, true) != RV_OK) {
        QV_LOG_WARN_THIS("CRemotePlayback, can't start media, name=" << aNewName);
        aFetch = nullptr;
        return false;
    }
    return true;
}

void CRemotePlayback::StartDown() {
    while (!m_bServerGone && !m_listData.empty() && !m_data_request) {
        const std::string name = m_listData.front();
        m_listData.pop_front();
        std::string localName = name;
        const size_t slash = name.find('/');
        if (m_bNeedDownloadPng && slash != std::string::npos)
            localName = name.substr(slash + 1);
        else if (name.find(".png") != std::string::npos)
            localName += ".1";
        std::string local;
        const std::string url = m_strProxyURL + name;
        if (qv_record::SafeJoinPath(m_strSavePath, localName, local) != RV_OK) {
            // A name that would leave the folder: skipped, kept in the list.
            QV_LOG_WARN_THIS("CRemotePlayback::StartDown, refused name=" << name);
            continue;
        }
        m_data_request = NewFetch();
        m_strDataName = name;
        if (m_data_request->Init(url, local, this, true, true) != RV_OK) {
            QV_LOG_WARN_THIS("CRemotePlayback::StartDown, can't init request, url=" << url);
            m_data_request = nullptr;
        }
    }
}

void CRemotePlayback::OnInit(int nResult, CHttpSimpleGet* pGetter) {
    if (nResult == RV_ERROR_TIMEOUT) {
        CSmartPointer<CRemotePlayback> self(this);
        ServerGone(pGetter);
        return;
    }
    if (nResult == RV_OK) {
        if (pGetter == m_main_request.Get() && m_nState != STATE_WRITE_FAILED)
            m_nState = STATE_MEDIA;
        return;
    }
    CSmartPointer<CRemotePlayback> self(this);
    if (!m_bIndexFetched) {
        QV_LOG_WARN_THIS("CRemotePlayback::OnInit, can't get xml file");
        m_data_request = nullptr;
        m_nState = STATE_FAILED;
        return;
    }
    if (pGetter == m_main_request.Get()) {
        QV_LOG_WARN_THIS("CRemotePlayback::OnInit, can't get main flv file");
        m_main_request = nullptr;
        m_nState = STATE_FAILED;
        return;
    }
    QV_LOG_WARN_THIS("CRemotePlayback::OnInit, can't init http get, rv="
                     << nResult << ", " << static_cast<const void*>(pGetter));
    if (pGetter == m_sub_request.Get()) {
        m_sub_request = nullptr;
        return;
    }
    if (pGetter == m_data_request.Get()) {
        const std::string name = m_strDataName;
        m_data_request = nullptr;
        const size_t slash = name.rfind('/');
        if (m_pReader && m_bChatWanted && !m_strChatFile.empty() &&
            name.substr(slash == std::string::npos ? 0 : slash + 1) == m_strChatFile)
            StartChat();
        StartDown();
    }
}

void CRemotePlayback::OnEnd(int nResult, CHttpSimpleGet* pGetter) {
    CSmartPointer<CRemotePlayback> self(this);
    if (nResult == RV_ERROR_TIMEOUT) {
        ServerGone(pGetter);
        return;
    }
    if (!m_bIndexFetched) {
        QV_ASSERT(pGetter == m_data_request.Get());
        m_data_request = nullptr;
        if (nResult != RV_OK) {
            QV_LOG_WARN_THIS("CRemotePlayback::OnEnd, can't get xml file, rv=" << nResult);
            m_nState = STATE_FAILED;
            return;
        }
        m_bIndexFetched = 1;
        ProcessIndex();
        return;
    }
    if (pGetter == m_main_request.Get() || pGetter == m_sub_request.Get()) {
        const bool main = pGetter == m_main_request.Get();
        CSmartPointer<CHttpSimpleGet>& fetch = main ? m_main_request : m_sub_request;
        std::string& name = main ? m_strMainName : m_strSubName;
        if (nResult == RV_ERROR_END_OF_DATA) {
            QV_LOG_WARN_THIS("flv get fail, flv name=" << pGetter->GetSaveFile());
            fetch = nullptr;
            m_nState = STATE_WRITE_FAILED;
            return;
        }
        if (nResult != RV_OK) {
            // As a failed answer of the same fetch: the main file fails the
            // download, a sub file is left out.
            QV_LOG_WARN_THIS("CRemotePlayback::OnEnd, media failed, rv=" << nResult << ", name=" << name);
            fetch = nullptr;
            if (main)
                m_nState = STATE_FAILED;
            return;
        }
        m_llRecvTotal += pGetter->GetRecvBytes();
        QV_LOG_INFO_THIS("CRemotePlayback::OnEnd, flv get ok, flv name=" << pGetter->GetSaveFile());
        SaveDownloadInfo(true, name);
        MediaDone(fetch, name);
        return;
    }
    if (pGetter != m_data_request.Get())
        return;
    const std::string name = m_strDataName;
    const std::string local = pGetter->GetSaveFile();
    if (nResult == RV_OK) {
        m_llRecvTotal += pGetter->GetRecvBytes();
        if (m_pReader)
            m_pReader->NotifyFileDownload(local);
        SaveDownloadInfo(false, name);
    } else {
        QV_LOG_WARN_THIS("CRemotePlayback::OnEnd, data failed, rv=" << nResult << ", name=" << name);
        const size_t slash = local.rfind('/');
        if (nResult != RV_ERROR_END_OF_DATA && m_pReader && m_bChatWanted && !m_strChatFile.empty() &&
            local.substr(slash == std::string::npos ? 0 : slash + 1) == m_strChatFile)
            StartChat();
    }
    m_data_request = nullptr;
    if (!m_listData.empty())
        StartDown();
    else
        QV_LOG_INFO_THIS("CRemotePlayback::OnEnd, get all data file");
}

void CRemotePlayback::MediaDone(CSmartPointer<CHttpSimpleGet>& aFetch, std::string& aName) {
    aFetch = nullptr;
    while (!m_bServerGone && !m_listWaitMedia.empty()) {
        const std::string next = m_listWaitMedia.front();
        m_listWaitMedia.pop_front();
        if (StartMedia(aFetch, aName, next))
            return;
    }
    aName.clear();
    if (m_nState != STATE_FAILED && m_nState != STATE_WRITE_FAILED)
        m_nState = STATE_DISPATCHED;
}

void CRemotePlayback::ProcessIndex() {
    const std::string tmp = m_strSaveXMLFilename + ".tmp";
    m_pReader = new CXmlReader();
    const int rv = m_pReader->Parse(tmp, 0, m_nDocMode != 2 ? 1 : 0, m_bChatWanted);
    if (rv != RV_OK) {
        m_nState = STATE_FAILED;
        ::unlink(tmp.c_str());
        QV_LOG_WARN_THIS("CRemotePlayback::OnEnd, analyze xml file wrong, rv=" << rv);
        m_pReader = nullptr;
        return;
    }
    if (!m_pReader->m_strShortIndex.empty()) {
        const std::string redirect = m_pReader->m_strShortIndex;
        m_pReader = nullptr;
        ::unlink(tmp.c_str());
        std::string name = redirect;
        const size_t slash = redirect.rfind('/');
        if (slash != std::string::npos) {
            const std::string dir = redirect.substr(0, slash + 1);
            m_strProxyURL += dir;
            name = redirect.substr(slash + 1);
            FILE* f = ::fopen(ProgressFile(kPathFile).c_str(), "w");
            if (f) {
                ::fwrite(dir.data(), 1, dir.size(), f);
                ::fclose(f);
            }
        }
        m_data_request = NewFetch();
        if (m_data_request->Init(m_strProxyURL + name, tmp, this, false, true) != RV_OK) {
            QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
            m_data_request = nullptr;
            m_nState = STATE_FAILED; // nothing further can come
            return;
        }
        m_bIndexFetched = 0;
        m_nState = STATE_INDEX;
        return;
    }

    m_strChatFile = m_pReader->m_strChatFile;
    m_strAnnoFile = m_pReader->m_strAnnoFile;
    QV_LOG_INFO_THIS("ChatFile=" << m_strChatFile << ", AnnoInFile=" << m_strAnnoFile);
    if (m_bChatWanted && !m_pReader->m_bHasChatFile && m_pReader->m_tStartTime != 0 &&
        m_pReader->m_tEndTime != 0)
        StartChat();

    auto addMedia = [this](const std::string& name) {
        m_listRemaining.push_back(name);
        if (!m_main_request) {
            if (!StartMedia(m_main_request, m_strMainName, name))
                m_nState = STATE_FAILED;
        } else if (m_sub_request) {
            m_listWaitMedia.push_back(name);
        } else {
            StartMedia(m_sub_request, m_strSubName, name);
        }
    };
    if (!m_pReader->m_flvfilename.empty()) {
        addMedia(m_pReader->m_flvfilename);
        m_wMediaCount = 1;
    } else if (m_pReader->IsNewVersion()) {
        std::vector<std::string> files;
        m_pReader->GetMultiMediaFiles(files);
        m_wMediaCount = static_cast<WORD>(files.size());
        for (const std::string& f : files)
            addMedia(f);
        if (files.empty())
            m_nState = STATE_DISPATCHED;
    } else {
        m_nState = STATE_DISPATCHED;
    }
    if (!m_pReader->m_strSubFlv.empty()) {
        ++m_wMediaCount;
        m_listRemaining.push_back(m_pReader->m_strSubFlv);
        if (m_sub_request.Get()) {
            QV_ASSERT_LOG_("!m_sub_request.Get()");
            m_listWaitMedia.push_back(m_pReader->m_strSubFlv);
        } else {
            StartMedia(m_sub_request, m_strSubName, m_pReader->m_strSubFlv);
        }
    }
    m_listData.clear();
    m_pReader->GetPageURL(m_listData, m_bNeedDownloadPng && m_nDocMode == 1 ? 1 : 0);
    for (const std::string& name : m_listData)
        m_listRemaining.push_back(name);

    SaveDownloadInfo(true, std::string());
    ::rename(tmp.c_str(), m_strSaveXMLFilename.c_str());
    FILE* f = ::fopen(ProgressFile(kCountFile).c_str(), "wb");
    if (f) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(m_wMediaCount & 0xFF),
                                        static_cast<unsigned char>(m_wMediaCount >> 8), 0, 0};
        ::fwrite(bytes, 1, sizeof(bytes), f);
        ::fclose(f);
    }
    StartDown();
}

void CRemotePlayback::StartChat() {
    m_pChat = nullptr;
    CVodChatInfo* info = GetChatDownloadInfo();
    m_pChat = new CVodChat();
    m_pChat->Init(info->m_strURL, m_strChatID, info->m_llUserID, info->m_llSiteID, m_strSavePath + "chat.xml",
                  m_pReader ? m_pReader->m_tStartTime : 0, m_pReader ? m_pReader->m_tEndTime : 0, this);
}

void CRemotePlayback::OnChatGetEnd(const std::string& strChatFile) {
    QV_LOG_INFO_THIS("CRemotePlayback::OnChatGetEnd,strChatFile=" << strChatFile);
    if (m_pReader)
        m_pReader->NotifyFileDownload(strChatFile);
}

void CRemotePlayback::SaveDownloadInfo(bool bWrite, const std::string& strRemoveFile) {
    if (!strRemoveFile.empty()) {
        // The exact relative name: "1.png" must not match "11.png".
        const auto it = std::find(m_listRemaining.begin(), m_listRemaining.end(), strRemoveFile);
        if (it != m_listRemaining.end())
            m_listRemaining.erase(it);
        else
            QV_LOG_WARN_THIS(
                "CRemotePlayback::SaveDownloadInfo, can't find the file, strRemoveFile=" << strRemoveFile);
    }
    if (m_listRemaining.empty()) {
        ::unlink(ProgressFile(kListFile).c_str());
        ::unlink(ProgressFile(kCountFile).c_str());
        ::unlink(ProgressFile(kPathFile).c_str());
        return;
    }
    if (!bWrite)
        return;
    CZKAutoBuf buf;
    CByteStreamT<CZKAutoBuf, CLittleEndianConvertor> os(buf);
    for (const std::string& name : m_listRemaining)
        os << name;
    FILE* fp = ::fopen(ProgressFile(kListFile).c_str(), "wb");
    QV_ASSERT_RETURN_VOID(fp);
    const DWORD len = buf.GetWriteOffset() - buf.GetReadOffset();
    if (len > 0)
        ::fwrite(buf.GetData() + buf.GetReadOffset(), 1, len, fp);
    ::fclose(fp);
}

void CRemotePlayback::RebuildDownloadInfo(std::string& aMain, std::string& aSub) {
    std::string dir = ReadSmallFile(ProgressFile(kPathFile), 255);
    const size_t nl = dir.find('\n');
    if (nl != std::string::npos)
        dir.resize(nl);
    m_strProxyURL += dir;

    FILE* f = ::fopen(ProgressFile(kListFile).c_str(), "rb");
    if (!f)
        return;
    std::string bytes;
    char chunk[65536];
    size_t n;
    while ((n = ::fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.append(chunk, n);
    ::fclose(f);
    if (bytes.empty()) {
        ::unlink(ProgressFile(kListFile).c_str());
        return;
    }
    CDataPackage pkg(static_cast<DWORD>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                     static_cast<DWORD>(bytes.size()));
    CByteStreamT<CDataPackage, CLittleEndianConvertor> is(pkg);
    size_t names = 0;
    while (pkg.GetPackageLength() > 0) {
        std::string name;
        is >> name;
        if (!is.IsGood()) {
            QV_ASSERT_LOG_("is.IsGood()");
            QV_LOG_WARN_THIS(
                "CRemotePlayback::RebuildDownloadInfo, can't rebuild the download file list, filename="
                << ProgressFile(kListFile));
            break;
        }
        ++names;
        m_listRemaining.push_back(name);
        if (IsMediaName(name)) {
            if (aMain.empty())
                aMain = name;
            else if (aSub.empty())
                aSub = name;
            else
                m_listWaitMedia.push_back(name);
        } else {
            m_listData.push_back(name);
        }
    }
    const std::string count = ReadSmallFile(ProgressFile(kCountFile), 4);
    WORD media = 0;
    if (count.size() >= 2)
        media = static_cast<WORD>(static_cast<unsigned char>(count[0]) |
                                  (static_cast<unsigned char>(count[1]) << 8));
    m_wMediaCount = media != 0 ? media : static_cast<WORD>(names);
}

BYTE CRemotePlayback::ComputePercent(int aState, WORD aMediaCount, size_t aWaitingMedia, size_t aDataQueue,
                                     bool aAnyFetch, bool aHaveMain, uint64_t aMainInFile,
                                     uint64_t aMainTotal) {
    if (aState == STATE_FAILED)
        return PERCENT_FAILED;
    if (aState == STATE_WRITE_FAILED)
        return PERCENT_WRITE_FAILED;
    if (aState != STATE_MEDIA && aState != STATE_DISPATCHED)
        return 0;
    if (aWaitingMedia == 0 && aDataQueue == 0 && !aAnyFetch)
        return 100;
    unsigned p;
    bool skipTop = false;
    if (aMediaCount >= 2) {
        const size_t waiting = std::min<size_t>(aWaitingMedia, aMediaCount);
        p = 100 - static_cast<unsigned>(waiting * 100 / aMediaCount);
    } else if (aHaveMain && aMainTotal > 0) {
        // Bytes in the file over the whole resource; an unknown length is the branch below.
        p = static_cast<unsigned>(std::min<uint64_t>(aMainInFile * 100 / aMainTotal, 100));
    } else {
        p = 99;
        skipTop = true;
    }
    if (!skipTop) {
        if (p >= 100)
            p = aWaitingMedia ? 98 : p - 1;
        else if (p < 30)
            return static_cast<BYTE>(p);
    }
    const unsigned k = static_cast<unsigned>(std::min<size_t>(aDataQueue / 3, 255));
    if (k == 0)
        return static_cast<BYTE>(p);
    const unsigned d = k < p ? p - k : 0;
    const unsigned floor = p < 50 ? 30 : p < 70 ? 50 : p < 90 ? 70 : 90;
    return static_cast<BYTE>(std::max(d, floor));
}

BYTE CRemotePlayback::DownloadPercent() {
    const BYTE percent =
        ComputePercent(m_nState, m_wMediaCount, m_listWaitMedia.size(), m_listData.size(),
                       m_data_request.Get() || m_main_request.Get() || m_sub_request.Get(),
                       m_main_request.Get() != nullptr, m_main_request ? m_main_request->ResumeOffset() : 0,
                       m_main_request ? m_main_request->GetTotalLength() : 0);
    if (percent == PERCENT_FAILED)
        QV_LOG_WARN_THIS("CRemotePlayback::DownloadPercent,failure");
    else if (percent == PERCENT_WRITE_FAILED)
        QV_LOG_WARN_THIS("CRemotePlayback::DownloadPercent,write flv failure");
    else if (percent == 100)
        QV_LOG_INFO_THIS("CRemotePlayback::DownloadPercent,finished");
    return percent;
}

int CRemotePlayback::GetRecordInfo(CVodRecordInfo& aInfo) {
    if (!m_pReader)
        return RV_ERROR_FAILURE;
    aInfo.m_strStartTime = m_pReader->m_strStartTime;
    aInfo.m_strDuration = m_pReader->m_strDuration;
    aInfo.m_strStorage = m_pReader->m_strStorage;
    return RV_OK;
}
