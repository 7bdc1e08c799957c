// COfflinePlay: the recording's timed data items (documents, pages and their
// animation files, animation steps, annotations, screen share, camera size,
// layout, chat, broadcast, page data blocks) turned into sink callbacks.
#include <tinyxml.h>

#include <atomic>
#include <cstdio>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/play/live_xml_guard.h"
#include "core/record/number_text.h"
#include "core/record/safe_join_path.h"
#include "core/vod/offline_play.h"

namespace {

// Numbers the page animation files of the process (all players run on one
// thread; atomic all the same, it costs nothing).
std::atomic<DWORD> g_xmlId{0};

// Writes the whole text, replacing an older file of the same name. false on
// any failure.
bool WriteWholeFile(const std::string& path, const std::string& text) {
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
    return std::fclose(fp) == 0 && ok;
}

} // namespace

void COfflinePlay::HandleData(DWORD dwTimeStamp, const std::string& payload, const CDataInfo* pInfo) {
    if (!pInfo)
        return;
    switch (pInfo->m_dwType) {
    case DATA_DOCUMENT:
        m_dwLastDocID = pInfo->m_dwValue;
        m_dwLastPageID = 0;
        QV_LOG_INFO_THIS("m_dwLastDocID=" << m_dwLastDocID);
        break;
    case DATA_FILE: {
        const auto* file = dynamic_cast<const CFileDataInfo*>(pInfo);
        const DWORD handle = file ? file->m_dwDocID : 0;
        m_mapPageData.emplace(CFB{handle, pInfo->m_dwValue}, pInfo->m_strInfo);
        QV_LOG_INFO_THIS("filehandle=" << handle << ",blockid=" << pInfo->m_dwValue
                                       << ", info=" << pInfo->m_strInfo);
        break;
    }
    case DATA_PAGE: {
        const auto* page = dynamic_cast<const CPageDataInfo*>(pInfo);
        m_dwLastPageID = pInfo->m_dwValue;
        std::string data;
        auto it = m_mapPageData.find(CFB{m_dwLastDocID, pInfo->m_dwValue});
        if (it != m_mapPageData.end())
            data = it->second;
        else if (m_bLocalPlay)
            return;
        else
            data = payload.empty() ? pInfo->m_strInfo : payload;
        QV_LOG_INFO_THIS("Page change,filehandle="
                         << m_dwLastDocID << ",block=" << pInfo->m_dwValue << ", LENGTH=" << data.size()
                         << ", id=" << pInfo->m_dwValue << ",strMyData=" << data << ",pInfo->m_strInfo="
                         << pInfo->m_strInfo << ",strdata=" << payload << ",dwTimeStamp=" << dwTimeStamp);
        if (!m_dwLastDocID)
            break;
        // The animation description goes into the recording's own folder,
        // replacing a file of the same number from an earlier run; when it
        // cannot be written the page is shown without one.
        std::string file;
        const std::string name = std::to_string(++g_xmlId) + ".xml";
        const std::string anim = page ? page->m_strAnimXml : std::string();
        if (m_strCachePath.empty() || qv_record::SafeJoinPath(m_strCachePath, name, file) != RV_OK ||
            !WriteWholeFile(file, anim)) {
            QV_LOG_ERROR_THIS("cannot write the page animation file " << m_strCachePath << name);
            file.clear();
        }
        if (m_pSink)
            m_pSink->OnPage(dwTimeStamp, reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<unsigned>(data.size()), page ? page->m_dwWidth : 0,
                            page ? page->m_dwHeight : 0, file);
        if (page && page->m_wStep) {
            QV_LOG_INFO_THIS("Page change document action"
                             << ",frameIdx=" << page->m_wStep << ",dwTimeStamp=" << dwTimeStamp);
            if (m_pSink)
                m_pSink->OnAnimation(page->m_wStep);
        }
        break;
    }
    case DATA_ANNOTATION:
        if (m_pSink)
            m_pSink->OnAnnotaion(dwTimeStamp, pInfo->m_strInfo.c_str());
        break;
    case DATA_ACTION: {
        // The recording's text goes through the engine's guard for outside
        // XML: repaired, and dropped when it nests deeper than TinyXML's
        // stack allows.
        TiXmlDocument doc;
        if (!LiveParseCommandXml(doc, pInfo->m_strInfo)) {
            QV_LOG_ERROR_THIS("DATA_ACTION nested too deeply, dropped, length=" << pInfo->m_strInfo.size());
            break;
        }
        const TiXmlElement* root = doc.RootElement();
        if (!root || root->ValueStr() != "module") {
            QV_LOG_ERROR_THIS("wrong DATA_ACTION " << pInfo->m_strInfo);
            break;
        }
        const char* name = root->Attribute("name");
        if (!name || std::string(name) != "document action") {
            QV_LOG_INFO_THIS("unknown DATA_ACTION " << (name ? name : ""));
            break;
        }
        // A module without a command says nothing about a step.
        const TiXmlElement* command = root->FirstChildElement("command");
        if (!command)
            break;
        const char* frame = command->Attribute("frameIdx");
        const DWORD step = frame ? static_cast<DWORD>(qv_record::ParseInt64(frame)) : 0;
        QV_LOG_INFO_THIS("document action"
                         << ",frameIdx=" << step << ",dwTimeStamp=" << dwTimeStamp);
        if (m_pSink)
            m_pSink->OnAnimation(step);
        break;
    }
    case DATA_AS_START: {
        const auto* size = dynamic_cast<const CVideoParamDataInfo*>(pInfo);
        const DWORD w = size ? size->m_dwWidth : 0;
        const DWORD h = size ? size->m_dwHeight : 0;
        m_bAsStarted = true;
        if (m_pSink)
            m_pSink->OnVideoParam(dwTimeStamp, h, w, false);
        m_dwLastOnVideoParamTime = 0;
        QV_LOG_INFO_THIS("DATA_AS_START OnVideoParam dwTimeStamp=" << dwTimeStamp << ", Width=" << w
                                                                   << ", Height=" << h);
        break;
    }
    case DATA_AS_STOP:
        m_bAsStarted = false;
        if (m_pSink)
            m_pSink->OnVideoParam(dwTimeStamp, m_dwHeight, m_dwWidth, false);
        m_dwLastOnVideoParamTime = 0;
        QV_LOG_INFO_THIS("DATA_AS_STOP OnVideoParam dwTimeStamp=" << dwTimeStamp << ", Width=" << m_dwWidth
                                                                  << ", Height=" << m_dwHeight);
        break;
    case DATA_VIDEO_PARAM: {
        const auto* size = dynamic_cast<const CVideoParamDataInfo*>(pInfo);
        const DWORD w = size ? size->m_dwWidth : 0;
        const DWORD h = size ? size->m_dwHeight : 0;
        if (!m_bAsStarted) {
            m_dwWidth = w;
            m_dwHeight = h;
        }
        m_dwParamWidth = w;
        m_dwParamHeight = h;
        m_dwLastOnVideoParamTime = get_tick_count();
        if (!m_dwLastOnVideoParamTime)
            m_dwLastOnVideoParamTime = 1; // 0 means "none pending"
        QV_LOG_INFO_THIS("DATA_VIDEO_PARAM OnVideoParam dwTimeStamp=" << dwTimeStamp << ", Width=" << w
                                                                      << ", Height=" << h);
        break;
    }
    case DATA_LAYOUT:
        QV_LOG_INFO_THIS("DATA_LAYOUT layout data :type=" << pInfo->m_dwValue
                                                          << ",timestamp=" << dwTimeStamp);
        if (m_pSink)
            m_pSink->OnLayoutSet(dwTimeStamp, pInfo->m_dwValue);
        break;
    case DATA_CHAT:
        if (dwTimeStamp >= m_dwSeekTime && m_pSink)
            m_pSink->OnChat(pInfo->m_strInfo.c_str());
        break;
    case DATA_BROADCAST:
        QV_LOG_INFO_THIS("Get broadcast message:" << pInfo->m_strInfo);
        if (dwTimeStamp >= m_dwSeekTime && m_pSink)
            m_pSink->OnBroadCast(pInfo->m_strInfo.c_str());
        break;
    default:
        break;
    }
}
