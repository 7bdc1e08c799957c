// CXmlReader: reading the index file, its header and its modules, merging
// the side files, the file lists and the document XML.
#include <cstring>

#include "core/base/file/zk_file.h"
#include "core/base/file/zk_file_factory.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/record/index/xml_reader.h"
#include "core/record/index/xml_text.h"
#include "core/record/number_text.h"

using qv_record::GetAttribute;
using qv_record::GetElement;
using qv_record::IsInList;

namespace {

// Side files above this are logged, and read all the same.
constexpr int64_t kBigAnnoFile = 5 * 1024 * 1024;
// Index and side files are read whole; a length beyond this is no text file
// (a directory opened as a file reports one near 2^63).
constexpr int64_t kMaxWholeFile = 1024 * 1024 * 1024;

struct CModuleParser {
    const char* name;
    int (CXmlReader::*parse)(const std::string&, size_t, size_t); // null: the module is skipped
};

} // namespace

CXmlReader::CXmlReader() : m_itCurrent(m_comm_datas.end()) {}

CXmlReader::~CXmlReader() {
    Clear();
}

int CXmlReader::Parse(const std::string& filename, BYTE bKeepVoteSurvey, BYTE bPageNameFromContent,
                      BYTE bChatFileFromHeader) {
    QV_ASSERT_RETURN(filename.length() > 0, RV_ERROR_NOT_OPEN);
    Clear();
    m_bKeepVoteSurvey = bKeepVoteSurvey;

    std::string text;
    {
        CSmartPointer<IZKFile> pFile(CZKFileFactory::CreateZKFile(CZKFileFactory::ZK_FILE_SIMPLE));
        QV_ASSERT_RETURN(pFile.Get(), RV_ERROR_NOT_AVAILABLE);
        if (pFile->fopen(filename, "rb") != RV_OK) {
            QV_LOG_ERROR_THIS("can't open the file, filename=" << filename);
            return RV_ERROR_INVALID_ARG;
        }
        pFile->fseek(0, 2);
        const int64_t dwfileLength = pFile->ftell();
        if (dwfileLength <= 0) {
            QV_LOG_WARN_THIS("file length is 0, filename=" << filename);
            pFile->fclose();
            return RV_ERROR_INVALID_ARG;
        }
        if (dwfileLength > kMaxWholeFile) {
            QV_LOG_WARN_THIS(
                "read file wrong, nRead=" << 0 << ", dwfileLength=" << static_cast<long long>(dwfileLength));
            pFile->fclose();
            return RV_ERROR_NOT_OPEN;
        }
        pFile->fseek(0, 0);
        text.resize(static_cast<size_t>(dwfileLength));
        const int64_t nRead = pFile->fread(text.data(), text.size());
        pFile->fclose();
        if (nRead != dwfileLength) {
            QV_LOG_WARN_THIS("read file wrong, nRead=" << static_cast<long long>(nRead) << ", dwfileLength="
                                                       << static_cast<long long>(dwfileLength));
            return RV_ERROR_NOT_OPEN;
        }
    }

    m_dwDuration = 0;
    m_strHeaderXml.clear();
    m_strDocumentXml.clear();
    m_bPageNameFromContent = bPageNameFromContent;
    const int rv = ParseXMLFile(text, bChatFileFromHeader);
    if (rv != RV_OK)
        return rv;
    // A redirect names another index; this one has nothing to merge.
    if (!m_strShortIndex.empty())
        return RV_OK;

    const size_t slash = filename.rfind('/');
    if (slash == std::string::npos)
        return RV_OK;
    const std::string dir = filename.substr(0, slash + 1);
    if (!m_strAnnoFile.empty()) {
        NotifyFileDownload(dir + m_strAnnoFile);
        MoveDataItem2(0);
    }
    if (!m_strChatFile.empty()) {
        const std::string path = dir + m_strChatFile;
        if (bChatFileFromHeader) {
            NotifyFileDownload(path);
            MoveDataItem2(0);
        } else {
            CSmartPointer<IZKFile> probe(CZKFileFactory::CreateZKFile(CZKFileFactory::ZK_FILE_SIMPLE));
            if (probe.Get() && probe->fopen(path, "rb") == RV_OK) {
                probe->fclose();
                NotifyFileDownload(path);
                MoveDataItem2(0);
            } else {
                m_strChatFile.clear();
            }
        }
    }
    return RV_OK;
}

int CXmlReader::ParseXMLFile(const std::string& strBuf, BYTE bChatFileFromHeader) {
    QV_ASSERT(strBuf.length() > 0);
    size_t offset = 0;
    m_byVer = 0;
    const int rv = ParseHeader(strBuf, offset, bChatFileFromHeader);
    if (rv != RV_OK)
        return rv;
    if (!m_strShortIndex.empty())
        return RV_OK;
    return ParseModule(strBuf, offset);
}

int CXmlReader::ParseHeader(const std::string& aText, size_t& aOffset, BYTE bChatFileFromHeader) {
    const size_t start = aText.find("<conf", aOffset);
    if (start == std::string::npos) {
        QV_LOG_INFO_THIS("CXmlReader::ParseHeader, can't find header");
        return RV_ERROR_NOT_FOUND;
    }
    size_t nEnd = aText.find('>', start);
    QV_ASSERT(nEnd != std::string::npos);
    if (nEnd == std::string::npos) {
        aOffset = aText.size();
        m_strHeaderXml = aText;
        nEnd = aText.size();
    } else {
        aOffset = nEnd + 1;
        m_strHeaderXml.assign(aText, 0, nEnd + 1);
    }
    const std::string tag = aText.substr(start, nEnd - start);
    std::string value;
    auto read = [&](const char* name) {
        value.clear();
        return GetAttribute(tag, name, value) == RV_OK;
    };

    if (read("flvshortindex")) {
        QV_LOG_INFO_THIS("GetAttribute flvshortindex = " << value << " rv = " << 0);
        m_strShortIndex = value;
        return RV_OK;
    }
    if (read("normal")) {
        m_strShortIndex = value;
        return RV_OK;
    }
    if (!read("duration")) {
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        return RV_ERROR_NOT_FOUND;
    }
    m_strDuration = value;
    m_dwDuration = qv_record::DurationToMs(qv_record::ParseDouble(value));
    m_bNoVideo = read("novideo") && value == "true" ? 1 : 0;
    if (read("starttime")) {
        m_strStartTime = value;
        m_tStartTime = qv_record::GetTime(value);
        m_tEndTime = read("endtime") ? qv_record::GetTime(value) : m_tStartTime + m_dwDuration / 1000;
    } else {
        m_tStartTime = 0;
        m_tEndTime = 0;
    }
    if (read("storage"))
        m_strStorage = value;
    m_dwVideoHeight = read("videoheight") ? static_cast<DWORD>(qv_record::ParseInt64(value)) : 0;
    m_dwVideoWidth = read("videowidth") ? static_cast<DWORD>(qv_record::ParseInt64(value)) : 0;
    if (read("flv"))
        m_flvfilename = value;
    m_byVer = read("ver") ? static_cast<BYTE>(qv_record::ParseInt64(value)) : 0;
    if (m_byVer == 2 || m_byVer == 5)
        m_flvfilename.clear();
    if (m_byVer == 0) {
        if (m_flvfilename.empty()) {
            QV_ASSERT_LOG_("!m_flvfilename.empty()");
            return RV_ERROR_FAILURE;
        }
        m_dwFlvStartStamp =
            read("flvstarttimestamp") ? qv_record::SecondsToMsSingle(qv_record::ParseDouble(value)) : 0;
    } else {
        m_dwFlvStartStamp = 0;
    }
    m_dwAudioType = read("audiocodec") ? static_cast<DWORD>(qv_record::ParseInt64(value)) : 10;
    if (read("livetextfile") && !value.empty())
        m_listExtraFiles.push_back(value);
    m_strAnnoFile = read("annofile") ? value : std::string();
    if (bChatFileFromHeader) {
        if (read("chatfile")) {
            m_strChatFile = value;
            m_bHasChatFile = 1;
        } else {
            m_bHasChatFile = 0;
        }
    } else {
        m_strChatFile = "chat.xml";
        m_bHasChatFile = 0;
    }
    if (read("hls"))
        m_strHls = value;
    if (read("hlsaudioonly"))
        m_strHlsAudioOnly = value;
    m_bContinue = read("continue") && value == "false" ? 0 : 1;
    m_nSubFlvStartStamp = -1;
    if (read("subflv")) {
        m_strSubFlv = value;
        if (read("subflvstarttimestamp"))
            m_nSubFlvStartStamp =
                static_cast<int32_t>(qv_record::SecondsToMsSingle(qv_record::ParseDouble(value)));
    } else {
        m_strSubFlv.clear();
    }
    return RV_OK;
}

int CXmlReader::ParseMainVideoKeys(const std::string& aText, size_t aFrom, size_t aEnd) {
    return ParseVideoKeyModule(aText, aFrom, aEnd, 0);
}

int CXmlReader::ParseModule(const std::string& aText, size_t aOffset) {
    // The modules with a parser of their own; every other name is a command module.
    static const CModuleParser kParsers[] = {
        {"document", &CXmlReader::ParseDocumentModule},
        {"as", &CXmlReader::ParseASModule},
        {"videokey", &CXmlReader::ParseMainVideoKeys},
        {"animationsetting", &CXmlReader::ParseAnimationSetting},
        {"photo", &CXmlReader::ParsePhoto},
        {"lottery", &CXmlReader::ParseLottery},
        {"layout", &CXmlReader::ParseLayout},
        {"recordpause", nullptr},
        {"videoparam", &CXmlReader::ParseVideoParams},
        {"multirecord", &CXmlReader::ParseMultiRecord},
        {"browser", &CXmlReader::ParseBrowserURL},
    };
    static const std::string kModuleEnd = "</module>";

    size_t pos = aOffset;
    for (;;) {
        const size_t start = aText.find("<module", pos);
        if (start == std::string::npos) {
            MoveDataItem2(0);
            return RV_OK;
        }
        size_t nEnd = aText.find('>', start);
        QV_ASSERT(nEnd != std::string::npos);
        if (nEnd == std::string::npos)
            nEnd = aText.size();
        const std::string tag = aText.substr(start, nEnd - start);
        std::string modulename;
        if (GetAttribute(tag, "name", modulename) != RV_OK) {
            QV_LOG_INFO_THIS("CXmlReader::ParseModule, can't find module name");
            return RV_ERROR_NOT_FOUND;
        }
        const size_t close = nEnd < aText.size() ? aText.find(kModuleEnd, nEnd) : std::string::npos;
        if (close == std::string::npos) {
            const size_t selfClose = aText.find("/>", start);
            if (selfClose == std::string::npos) {
                QV_LOG_INFO_THIS("CXmlReader::ParseModule, can't find module end, modulename=" << modulename);
                return RV_ERROR_NOT_OPEN;
            }
            // An empty module: nothing to read in it.
            pos = selfClose + 2;
            continue;
        }
        const size_t from = nEnd + 1;
        const size_t end = close + kModuleEnd.size();

        int rv = RV_OK;
        const CModuleParser* parser = nullptr;
        for (const CModuleParser& entry : kParsers) {
            if (modulename == entry.name) {
                parser = &entry;
                break;
            }
        }
        if (!parser) {
            rv = ParseCommModule(aText, from, end, modulename);
        } else if (parser->parse) {
            if (modulename == "document")
                m_strDocumentXml.assign(aText, start, end - start);
            rv = (this->*parser->parse)(aText, from, end);
        }
        if (rv != RV_OK) {
            QV_LOG_WARN_THIS("CXmlReader::ParseModule, modulename=" << modulename << ", rv=" << rv);
            return rv;
        }
        pos = end;
    }
}

int CXmlReader::ParseDocumentModule(const std::string& aText, size_t aFrom, size_t aEnd) {
    qv_record::ForEachElement(aText, aFrom, aEnd, "document", 1, [this](const std::string& el) {
        CreateDocumentPdu(el);
        return true;
    });
    return RV_OK;
}

int CXmlReader::ParseASModule(const std::string& aText, size_t aFrom, size_t aEnd) {
    qv_record::ForEachElement(aText, aFrom, aEnd, "screen", 0, [this](const std::string& el) {
        CreateAsPdu(el);
        return true;
    });
    return RV_OK;
}

int CXmlReader::ParseVideoKeyModule(const std::string& aText, size_t aFrom, size_t aEnd, BYTE bAudioIndex) {
    qv_record::ForEachElement(aText, aFrom, aEnd, bAudioIndex ? "audioindex" : "videokey", 0,
                              [this](const std::string& el) {
                                  DWORD time = 0;
                                  CreateVideoKeyPdu(el, time);
                                  return true;
                              });
    return RV_OK;
}

int CXmlReader::ParseAnimationSetting(const std::string& aText, size_t aFrom, size_t aEnd) {
    qv_record::ForEachElement(aText, aFrom, aEnd, "docpage", 1, [this](const std::string& el) {
        CreateDocPageInfo(el);
        return true;
    });
    return RV_OK;
}

int CXmlReader::ParsePhoto(const std::string& aText, size_t aFrom, size_t aEnd) {
    qv_record::ForEachElement(aText, aFrom, aEnd, "photo", 0, [this](const std::string& el) {
        CreatePhotoPdu(el);
        return true;
    });
    return RV_OK;
}

int CXmlReader::ParseLottery(const std::string& aText, size_t aFrom, size_t aEnd) {
    qv_record::ForEachElement(aText, aFrom, aEnd, "lottery", 0, [this](const std::string& el) {
        CreateLotteryPdu(el);
        return true;
    });
    return RV_OK;
}

int CXmlReader::ParseLayout(const std::string& aText, size_t aFrom, size_t aEnd) {
    qv_record::ForEachElement(aText, aFrom, aEnd, "layout", 0, [this](const std::string& el) {
        CreateLayoutPdu(el);
        return true;
    });
    return RV_OK;
}

int CXmlReader::ParseVideoParams(const std::string& aText, size_t aFrom, size_t aEnd) {
    if (m_dwVideoWidth != 0 && m_dwVideoHeight != 0) {
        auto* info = new CVideoParamDataInfo;
        info->m_dwType = DATA_VIDEO_PARAM;
        info->m_dwWidth = m_dwVideoWidth;
        info->m_dwHeight = m_dwVideoHeight;
        info->m_dwFrameRate = 15;
        m_listVideoParams.push_back(*AddItem(info, 0, 0));
    }
    qv_record::ForEachElement(aText, aFrom, aEnd, "videoparam", 0, [this](const std::string& el) {
        CreateVideoParamPdu(el);
        return true;
    });
    return RV_OK;
}

int CXmlReader::ParseMultiRecord(const std::string& aText, size_t aFrom, size_t aEnd) {
    qv_record::ForEachElement(aText, aFrom, aEnd, "multirecord", 2, [this](const std::string& el) {
        std::string annoFile;
        CreateMultiRecordPdu(el, annoFile);
        return true;
    });
    return RV_OK;
}

int CXmlReader::ParseBrowserURL(const std::string& aText, size_t aFrom, size_t aEnd) {
    qv_record::ForEachElement(aText, aFrom, aEnd, "url", 1, [this](const std::string& el) {
        CreateBrowerPdu(el);
        return true;
    });
    return RV_OK;
}

int CXmlReader::ParseCommModule(const std::string& aText, size_t aFrom, size_t aEnd,
                                const std::string& modulename) {
    QV_LOG_INFO_THIS("modulename=" << modulename);
    CFuncExeTick tick("CXmlReader::ParseCommModule");
    std::string element = "command";
    BYTE mode = 1;
    if (modulename == "document action") {
        mode = 0;
    } else if (modulename == "chat" || modulename == "broadcast") {
        element = modulename;
    }
    int rv = RV_OK;
    qv_record::ForEachElement(aText, aFrom, aEnd, element, mode, [&](const std::string& el) {
        if (CreateCommPdu(el, modulename) != RV_OK) {
            rv = RV_ERROR_FAILURE;
            return false;
        }
        return true;
    });
    return rv;
}

bool CXmlReader::ReadWholeFile(const std::string& aPath, std::string& aText, BYTE bLogSize) {
    CSmartPointer<IZKFile> file(CZKFileFactory::CreateZKFile(CZKFileFactory::ZK_FILE_SIMPLE));
    if (!file.Get() || file->fopen(aPath, "rb") != RV_OK)
        return false;
    file->fseek(0, 2);
    const int64_t len = file->ftell();
    bool ok = false;
    if (len > 0 && len <= kMaxWholeFile) {
        if (bLogSize && len > kBigAnnoFile)
            QV_LOG_WARN_THIS("anno.xml too big, len=" << static_cast<long long>(len / 1000000) << "MB");
        file->fseek(0, 0);
        aText.resize(static_cast<size_t>(len));
        ok = file->fread(aText.data(), aText.size()) == len;
    }
    file->fclose();
    return ok;
}

DWORD CXmlReader::CursorTimeForMerge() const {
    if (m_comm_datas.empty() || m_itCurrent == m_comm_datas.begin())
        return 0;
    // Past the last item: come back to the items of the last time rather than
    // to the first item, so a finished playback is not handed out again.
    if (m_itCurrent == m_comm_datas.end())
        return std::prev(m_comm_datas.end())->first;
    return m_itCurrent->first;
}

void CXmlReader::NotifyFileDownload(const std::string& aPath) {
    CFuncExeTick tick("CXmlReader::NotifyFileDownload");
    std::string text;
    if (!m_strAnnoFile.empty() && aPath.find(m_strAnnoFile) != std::string::npos) {
        QV_LOG_INFO_THIS("download anno file");
        if (!ReadWholeFile(aPath, text, 1))
            return;
        const DWORD p = CursorTimeForMerge();
        ParseCommModule(text, 0, text.size(), "annotation");
        MoveDataItem2(p);
        m_strAnnoFile.clear();
        // An annotation left open at the end of the file is dropped.
        m_pPendingAnno.reset();
        return;
    }
    if ((!m_strChatFile.empty() && aPath.find(m_strChatFile) != std::string::npos) ||
        aPath.find("chat.xml") != std::string::npos) {
        QV_LOG_INFO_THIS("download chat file");
        if (!ReadWholeFile(aPath, text, 0))
            return;
        const DWORD p = CursorTimeForMerge();
        ParseCommModule(text, 0, text.size(), "chat");
        MoveDataItem2(p);
        m_strChatFile.clear();
    }
}

bool CXmlReader::IsNotifyFile(const std::string& aPath) const {
    return (!m_strAnnoFile.empty() && aPath.find(m_strAnnoFile) != std::string::npos) ||
           (!m_strChatFile.empty() && aPath.find(m_strChatFile) != std::string::npos) ||
           aPath.find("chat.xml") != std::string::npos;
}

void CXmlReader::MoveDataItem2(DWORD aTime) {
    if (aTime == 0xFFFFFFFF) {
        m_itCurrent = m_comm_datas.end();
        return;
    }
    if (aTime == 0) {
        m_itCurrent = m_comm_datas.begin();
        return;
    }
    if (m_comm_datas.find(aTime) == m_comm_datas.end())
        QV_ASSERT_LOG_("false");
    const CommDataMap::iterator it = m_comm_datas.lower_bound(aTime);
    if (it != m_comm_datas.end())
        m_itCurrent = it;
}

int CXmlReader::GetPageURL(std::list<std::string>& aList, DWORD aFrom, DWORD aTo) {
    if (aFrom == 0) {
        if (!m_strAnnoFile.empty())
            aList.push_back(m_strAnnoFile);
        if (!m_strChatFile.empty())
            aList.push_back(m_strChatFile);
    }
    // Pages that start before aFrom are skipped, so the walk starts there.
    for (auto it = m_comm_datas.lower_bound(aFrom); it != m_comm_datas.end(); ++it) {
        const CDataTimeStampPair& item = it->second;
        if (!item.m_dataInfo || item.m_dataInfo->m_dwType != DATA_PAGE)
            continue;
        if (item.m_dwStartStamp >= aTo)
            break;
        if (!IsInList(aList, item.m_strName)) {
            aList.push_back(item.m_strName);
            if (item.m_dwEndStamp > aTo)
                break;
        }
    }
    return RV_OK;
}

int CXmlReader::GetPageURL(std::list<std::string>& aList, BYTE bWithPng) {
    if (!m_strAnnoFile.empty())
        aList.push_back(m_strAnnoFile);
    if (!m_strChatFile.empty())
        aList.push_back(m_strChatFile);
    for (const auto& entry : m_comm_datas) {
        const CDataTimeStampPair& item = entry.second;
        if (!item.m_dataInfo)
            continue;
        const DWORD type = item.m_dataInfo->m_dwType;
        if (type != DATA_PAGE && type != DATA_PHOTO)
            continue;
        if (!IsInList(aList, item.m_strName))
            aList.push_back(item.m_strName);
        if (type == DATA_PAGE) {
            const auto* page = static_cast<const CPageDataInfo*>(item.m_dataInfo);
            if (!page->m_strThumb.empty())
                aList.push_back(page->m_strThumb);
        }
    }
    for (const std::string& file : m_listExtraFiles) {
        if (!IsInList(aList, file))
            aList.push_back(file);
    }
    if (bWithPng) {
        for (const auto& png : m_mapPagePng) {
            if (!IsInList(aList, png.second))
                aList.push_back(png.second);
        }
    }
    return RV_OK;
}

int CXmlReader::GetDocXML(std::string& aXml, BYTE bWhole) {
    if (!bWhole) {
        aXml = m_strDocumentXml;
        return RV_OK;
    }
    aXml = m_strHeaderXml + m_strDocumentXml + "</conf>";
    return RV_OK;
}

void CXmlReader::FreeItems() {
    for (auto& entry : m_comm_datas)
        delete entry.second.m_dataInfo;
    m_comm_datas.clear();
}

void CXmlReader::Clear() {
    QV_LOG_INFO_THIS("CXmlReader::Clear");
    m_strShortIndex.clear();
    FreeItems();
    QV_LOG_INFO_THIS("CXmlReader::Clear1");
    m_mapSlides.clear();
    m_listPhotos.clear();
    m_listVideoParams.clear();
    m_listVideoKeyPos.clear();
    m_listASTimes.clear();
    m_listExtraFiles.clear();
    m_listSubRecords.clear();
    m_pPendingAnno.reset();
    m_pPendingVideoParam = nullptr;
    m_pPendingPhoto = nullptr;
    m_bContinue = 1;
    m_itCurrent = m_comm_datas.end();
}
