// CXmlReader: the item builders that turn index elements into timeline items
// and side-table entries.
#include <cstring>
#include <utility>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/base/util/util_api.h"
#include "core/record/index/xml_reader.h"
#include "core/record/index/xml_text.h"
#include "core/record/number_text.h"

using qv_record::GetAttribute;
using qv_record::GetElement;

namespace {

// Put in front of a stored slide when a page takes it as its animation XML, so m_strAnimXml holds
// a complete document.
const char kXmlDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
// Starts the text of every annotation item, both single ones and those joined from parts.
const char kAnnoPrefix[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><module name=\"annotation\">";
// Ends a joined annotation: the head kept from its "begin" part is a command start tag, so both
// the command and the module are closed here.
const char kAnnoClose[] = "</command></module>";

// The attribute readers of the builders: each leaves its output alone and
// answers false when the attribute is absent.
struct CElementAttrs {
    // A reference to the element text, so these readers must not outlive the string they were
    // built on.
    const std::string& text;

    // Present means GetAttribute returned RV_OK; any other code counts as absent.
    bool Text(const char* aName, std::string& aValue) const {
        return GetAttribute(text, aName, aValue) == RV_OK;
    }
    // Reads the value as seconds and converts it with SecondsToMs, which truncates on item times:
    // "1.001" gives 1000.
    bool Time(const char* aName, DWORD& aMs) const {
        std::string value;
        if (!Text(aName, value))
            return false;
        aMs = qv_record::SecondsToMs(qv_record::ParseDouble(value));
        return true;
    }
    // Raw seconds, for callers that convert on their own, such as the screen's stop time and a key
    // frame's time.
    bool Seconds(const char* aName, double& aSeconds) const {
        std::string value;
        if (!Text(aName, value))
            return false;
        aSeconds = qv_record::ParseDouble(value);
        return true;
    }
    // Parses the value as a 64-bit integer; callers narrow it with a cast.
    bool Int(const char* aName, int64_t& aValue) const {
        std::string value;
        if (!Text(aName, value))
            return false;
        aValue = qv_record::ParseInt64(value);
        return true;
    }
};

// The command modules that make items, with the prefix of their text.
struct CCommKind {
    // Compared for equality with the module name that CreateCommPdu receives.
    const char* module;
    DWORD type;
    // Only the opening of the module; CreateCommPdu closes it with "</module>" after the element.
    const char* prefix;
};

// prefix + element + suffix in one allocation: the chat and annotation
// modules of a long session hold tens of thousands of elements.
std::string Wrap(const char* aPrefix, const std::string& aElement, const char* aSuffix) {
    std::string out;
    const size_t prefixLen = std::strlen(aPrefix);
    const size_t suffixLen = std::strlen(aSuffix);
    out.reserve(prefixLen + aElement.size() + suffixLen);
    out.append(aPrefix, prefixLen).append(aElement).append(aSuffix, suffixLen);
    return out;
}

// Searched by exact name. Vote, survey and document action items begin with the XML declaration;
// chat and broadcast items begin with the module tag alone.
const CCommKind kCommKinds[] = {
    {"vote", DATA_VOTE, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><module name=\"vote\">"},
    {"survey", DATA_SURVEY, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><module name=\"survey\">"},
    {"document action", DATA_ACTION,
     "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><module name=\"document action\">"},
    {"chat", DATA_CHAT, "<module name=\"chat\">"},
    {"broadcast", DATA_BROADCAST, "<module name=\"broadcast\">"},
};

} // namespace

// Moves every node of aKeys to the end of this record's list without copying, which leaves aKeys
// empty. CreateMultiRecordPdu relies on this to clear the reader's pending keys.
void CSubRecord::SwapVideoKeys(std::list<CVideoKeyTimeStampPos>& aKeys) {
    m_listKeys.splice(m_listKeys.end(), aKeys);
}

// Writes both stamps into aItem, then copies it into the timeline keyed by aStart. An end before
// the start becomes the start: start 5000 with end 0 stores 5000 for both. Always answers RV_OK.
int CXmlReader::Insert2Map(CDataTimeStampPair& aItem, DWORD aStart, DWORD aEnd) {
    aItem.m_dwStartStamp = aStart;
    aItem.m_dwEndStamp = aEnd > aStart ? aEnd : aStart;
    // A multimap places a new key after the equal ones: creation order holds.
    m_comm_datas.insert(CommDataMap::value_type(aStart, aItem));
    return RV_OK;
}

// Builds the pair and moves it into the timeline, with the same end clamp. It returns a pointer to
// the stored copy so that callers can copy it into a side list; map nodes don't move, so the
// pointer stays valid until the entry is erased.
CDataTimeStampPair* CXmlReader::AddItem(CDataInfo* aInfo, DWORD aStart, DWORD aEnd,
                                        const std::string& aName) {
    CDataTimeStampPair item;
    item.m_dataInfo = aInfo;
    item.m_strName = aName;
    item.m_dwStartStamp = aStart;
    item.m_dwEndStamp = aEnd > aStart ? aEnd : aStart;
    auto it = m_comm_datas.emplace(aStart, std::move(item));
    return &it->second;
}

// Adds one document item, then one page item for each nested page, so at equal times the document
// comes before its pages. Missing attributes are logged, but parsing continues with an empty name,
// id 0, type 0 and time 0.
int CXmlReader::CreateDocumentPdu(const std::string& aElement) {
    // Attributes are read from the start tag alone, so those of the nested pages cannot be taken
    // as the document's. Without a '>', the whole text is used.
    const size_t tagEnd = aElement.find('>');
    const std::string startTag =
        aElement.substr(0, tagEnd == std::string::npos ? aElement.size() : tagEnd + 1);
    const CElementAttrs attrs{startTag};
    std::string name;
    int64_t id = 0, type = 0;
    DWORD timestamp = 0;
    if (!attrs.Text("name", name))
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
    if (!attrs.Int("id", id))
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
    if (!attrs.Int("type", type))
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
    if (!attrs.Time("timestamp", timestamp))
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
    DWORD docId = static_cast<DWORD>(id);
    // An id that is absent or 0 falls back to the current tick, which then also keys this
    // document's pages in the side tables.
    if (docId == 0)
        docId = get_tick_count();

    auto* doc = new CDocDataInfo;
    doc->m_dwType = DATA_DOCUMENT;
    doc->m_dwValue = docId;
    doc->m_strInfo = name;
    doc->m_wDocType = static_cast<WORD>(type);
    AddItem(doc, timestamp, timestamp);

    // Scanning starts after the start tag. Each page is built with this docId, and CreatePagePdu's
    // result is not checked.
    qv_record::ForEachElement(aElement, startTag.size(), aElement.size(), "page", 0,
                              [&](const std::string& page) {
                                  CreatePagePdu(page, 0, docId);
                                  return true;
                              });
    return RV_OK;
}

// Missing required attributes are only logged and left at 0 or empty; "content" is required only
// when page names come from it. The item runs from starttimestamp to stoptimestamp and is named by
// "content" or by "hls", depending on m_bPageNameFromContent.
int CXmlReader::CreatePagePdu(const std::string& aElement, DWORD /*aUnused*/, DWORD aDocID) {
    const CElementAttrs attrs{aElement};
    int64_t id = 0, height = 0, width = 0, step = 0;
    DWORD start = 0, stop = 0;
    std::string title, thumb, hls, content, text, speedup, url;
    if (!attrs.Int("id", id))
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
    attrs.Text("title", title);
    attrs.Text("thumb", thumb);
    attrs.Text("hls", hls);
    if (!attrs.Text("content", content) && m_bPageNameFromContent)
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
    attrs.Text("text", text);
    if (!attrs.Int("height", height))
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
    if (!attrs.Int("width", width))
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
    if (!attrs.Time("starttimestamp", start))
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
    if (!attrs.Time("stoptimestamp", stop))
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
    attrs.Text("speedup", speedup);
    attrs.Int("step", step);
    attrs.Text("url", url);

    // Pages are keyed by (document id, page id) in both the slide table and the image-name table.
    const CDocumentPageID key{aDocID, static_cast<DWORD>(id)};
    auto* page = new CPageDataInfo;
    page->m_dwValue = static_cast<DWORD>(id);
    page->m_strInfo = title;
    page->m_strThumb = thumb;
    page->m_dwHeight = static_cast<DWORD>(height);
    page->m_dwWidth = static_cast<DWORD>(width);
    page->m_strUrl = url;
    // Only the exact text "true" turns speed-up on; "True" or "1" leave it off.
    page->m_bSpeedUp = speedup == "true";
    page->m_wStep = static_cast<WORD>(step);
    // Only slides stored by an earlier CreateDocPageInfo call are found, so a "docpage" element
    // that comes after its document leaves the animation XML empty.
    const auto slide = m_mapSlides.find(key);
    if (slide != m_mapSlides.end())
        page->m_strAnimXml = kXmlDecl + slide->second;

    m_mapPagePng.emplace(key, hls); // the first page of a key keeps its name
    // The page's "text" file, when given, is added to the extra files.
    if (!text.empty())
        m_listExtraFiles.push_back(text);
    AddItem(page, start, stop, m_bPageNameFromContent ? content : hls);
    return RV_OK;
}

// Needs "docid", "pageid" and a "slide" child; if any is missing it logs and stores nothing. The
// slide text is kept per (document, page), the first one for a key stays, and it is read when that
// page is built.
int CXmlReader::CreateDocPageInfo(const std::string& aElement) {
    const CElementAttrs attrs{aElement};
    int64_t docId = 0, pageId = 0;
    std::string slide;
    size_t next = 0;
    if (!attrs.Int("docid", docId) || !attrs.Int("pageid", pageId) ||
        GetElement(aElement, 0, "slide", 2, slide, next) != RV_OK) {
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        return RV_ERROR_FAILURE;
    }
    m_mapSlides.emplace(CDocumentPageID{static_cast<DWORD>(docId), static_cast<DWORD>(pageId)}, slide);
    return RV_OK;
}

// Needs width, height, fps, timestamp and stop; otherwise it logs and returns RV_ERROR_NOT_OPEN
// with nothing stored. On success it records the interval in m_listASTimes and adds two items: a
// start carrying the size and rate, and a stop.
int CXmlReader::CreateAsPdu(const std::string& strAsElement) {
    QV_ASSERT_RETURN(strAsElement.length() > 0, RV_ERROR_INVALID_ARG);
    const CElementAttrs attrs{strAsElement};
    int64_t width = 0, height = 0, fps = 0;
    DWORD start = 0;
    double stopSeconds = 0;
    if (!attrs.Int("width", width) || !attrs.Int("height", height) || !attrs.Int("fps", fps) ||
        !attrs.Time("timestamp", start) || !attrs.Seconds("stop", stopSeconds)) {
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        return RV_ERROR_NOT_OPEN;
    }
    CASTime as;
    as.m_dwASStart = start;
    // The interval ends one ms before "stop"; a "stop" of 0 wraps to the top.
    as.m_dwASStop = qv_record::TruncToLow32(stopSeconds * 1000.0 - 1.0);
    as.m_dwASWidth = static_cast<DWORD>(width);
    as.m_dwASHeight = static_cast<DWORD>(height);
    m_listASTimes.push_back(as);

    auto* info = new CVideoParamDataInfo;
    info->m_dwType = DATA_AS_START;
    info->m_dwWidth = as.m_dwASWidth;
    info->m_dwHeight = as.m_dwASHeight;
    info->m_dwFrameRate = static_cast<DWORD>(fps);
    AddItem(info, start, start);
    // The stop item sits on the interval's last ms: a "stop" of "20" places it at 19999.
    AddItem(new CDataInfo(DATA_AS_STOP, 0, std::string()), as.m_dwASStop, as.m_dwASStop);
    return RV_OK;
}

// All five attributes are required. On success, the item, named by the file, is also copied into
// m_listPhotos, sharing the timeline's info, and the file joins the extra files.
int CXmlReader::CreatePhotoPdu(const std::string& aElement) {
    const CElementAttrs attrs{aElement};
    std::string file;
    int64_t width = 0, height = 0;
    DWORD start = 0, stop = 0;
    if (!attrs.Text("file", file) || !attrs.Int("width", width) || !attrs.Int("height", height) ||
        !attrs.Time("starttime", start) || !attrs.Time("stoptime", stop)) {
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        return RV_ERROR_FAILURE;
    }
    auto* photo = new CPhotoDataInfo;
    photo->m_dwType = DATA_PHOTO;
    photo->m_strInfo = file;
    photo->m_wWidth = static_cast<WORD>(width);
    photo->m_wHeight = static_cast<WORD>(height);
    m_listPhotos.push_back(*AddItem(photo, start, stop, file));
    m_listExtraFiles.push_back(file);
    return RV_OK;
}

// Timestamp, width and height are required; a missing "fps" leaves 20. The stored pair is copied
// into m_listVideoParams, which keeps creation order rather than time order.
int CXmlReader::CreateVideoParamPdu(const std::string& aElement) {
    const CElementAttrs attrs{aElement};
    DWORD timestamp = 0;
    int64_t width = 0, height = 0, fps = 20;
    if (!attrs.Time("timestamp", timestamp) || !attrs.Int("width", width) || !attrs.Int("height", height)) {
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        return RV_ERROR_FAILURE;
    }
    attrs.Int("fps", fps);
    auto* info = new CVideoParamDataInfo;
    info->m_dwType = DATA_VIDEO_PARAM;
    // Width, height and rate pass through WORD, so each keeps only its low 16 bits: 70000 becomes
    // 4464.
    info->m_dwWidth = static_cast<WORD>(width);
    info->m_dwHeight = static_cast<WORD>(height);
    info->m_dwFrameRate = static_cast<WORD>(fps);
    m_listVideoParams.push_back(*AddItem(info, timestamp, timestamp));
    return RV_OK;
}

// Timestamp and cmd are required; "info" is optional text. The item's value is the command number.
int CXmlReader::CreateLotteryPdu(const std::string& aElement) {
    const CElementAttrs attrs{aElement};
    DWORD timestamp = 0;
    int64_t cmd = 0;
    std::string info;
    if (!attrs.Time("timestamp", timestamp) || !attrs.Int("cmd", cmd)) {
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        return RV_ERROR_FAILURE;
    }
    attrs.Text("info", info);
    AddItem(new CDataInfo(DATA_LOTTERY, static_cast<DWORD>(cmd), info), timestamp, timestamp);
    return RV_OK;
}

// Only the timestamp is required; a missing "type" gives value 0.
int CXmlReader::CreateLayoutPdu(const std::string& aElement) {
    const CElementAttrs attrs{aElement};
    DWORD timestamp = 0;
    int64_t type = 0;
    if (!attrs.Time("timestamp", timestamp)) {
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        return RV_ERROR_FAILURE;
    }
    attrs.Int("type", type);
    AddItem(new CDataInfo(DATA_LAYOUT, static_cast<DWORD>(type), std::string()), timestamp, timestamp);
    return RV_OK;
}

// Timestamp is required. After that, a missing or unclosed CDATA section still answers RV_OK but
// adds no item. The URL is the text between the markers: "<url><![CDATA[x]]></url>" gives "x".
int CXmlReader::CreateBrowerPdu(const std::string& aElement) {
    const CElementAttrs attrs{aElement};
    DWORD timestamp = 0;
    if (!attrs.Time("timestamp", timestamp)) {
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        return RV_ERROR_FAILURE;
    }
    // Nine is the length of "<![CDATA[", so a shorter text cannot hold one.
    if (aElement.size() < 9)
        return RV_OK;
    static const std::string kOpen = "<![CDATA[";
    const size_t open = aElement.find(kOpen);
    if (open == std::string::npos)
        return RV_OK;
    const size_t from = open + kOpen.size();
    const size_t close = aElement.find("]]>", from);
    if (close == std::string::npos)
        return RV_OK;
    AddItem(new CDataInfo(DATA_BROWSER_URL, 0, aElement.substr(from, close - from)), timestamp, timestamp);
    return RV_OK;
}

// The timestamp is read first, so for an element without one, GetAttribute's code is returned
// unlogged. That holds for any module, even a vote that would be dropped. Next, vote and survey
// are skipped with RV_OK unless m_bKeepVoteSurvey is set, and annotations go to CreateAnnoPdu,
// whose result is ignored. Table modules become one item wrapping the whole element.
int CXmlReader::CreateCommPdu(const std::string& aElement, const std::string& modulename) {
    std::string value;
    const int rv = GetAttribute(aElement, "timestamp", value);
    if (rv != RV_OK)
        return rv;
    const DWORD timestamp = qv_record::SecondsToMs(qv_record::ParseDouble(value));
    if (!m_bKeepVoteSurvey && (modulename == "vote" || modulename == "survey"))
        return RV_OK;
    if (modulename == "annotation") {
        CreateAnnoPdu(aElement, timestamp);
        return RV_OK;
    }
    for (const CCommKind& kind : kCommKinds) {
        if (modulename == kind.module) {
            AddItem(new CDataInfo(kind.type, 0, Wrap(kind.prefix, aElement, "</module>")), timestamp,
                    timestamp);
            return RV_OK;
        }
    }
    // An unknown module is logged and gives RV_ERROR_NOT_OPEN with no item.
    QV_LOG_WARN_THIS("CXmlReader::CreateCommPdu, don't support module=" << modulename);
    return RV_ERROR_NOT_OPEN;
}

// Without a "flag", the element becomes one item at aTime. With a flag, parts are joined in
// m_pPendingAnno: "begin" starts a new one, any other flag appends, and "end" also closes it into
// an item at the end part's time. A part without a "<p>" body changes nothing, and an annotation
// that never ends stays pending.
int CXmlReader::CreateAnnoPdu(const std::string& aElement, DWORD aTime) {
    std::string flag;
    CUtilAPI::XMLGetAttribute(aElement, "flag", flag);
    if (flag.empty()) {
        AddItem(new CDataInfo(DATA_ANNOTATION, 0, Wrap(kAnnoPrefix, aElement, "</module>")), aTime, aTime);
        return RV_OK;
    }
    // The body runs from the first "<p>" through the last "</p>" (4 characters): "<command
    // flag=\"begin\"><p>a</p><p>b</p></command>" gives "<p>a</p><p>b</p>".
    const size_t bodyStart = aElement.find("<p>");
    const size_t lastClose = aElement.rfind("</p>");
    if (bodyStart == std::string::npos || lastClose == std::string::npos || lastClose < bodyStart)
        return RV_OK;
    const std::string body = aElement.substr(bodyStart, lastClose + 4 - bodyStart);

    // A new begin first closes any unfinished annotation, at the new part's time rather than its
    // own.
    if (flag == "begin") {
        if (m_pPendingAnno) {
            m_pPendingAnno->m_strInfo += kAnnoClose;
            AddItem(m_pPendingAnno.release(), aTime, aTime);
        }
        const size_t tagEnd = aElement.find('>');
        // The first "flag" in the text, and its quoted value, must lie inside the start tag;
        // otherwise nothing new starts, though the earlier annotation was already closed.
        const size_t flagPos = aElement.find("flag");
        if (tagEnd == std::string::npos || flagPos == std::string::npos || flagPos > tagEnd)
            return RV_OK;
        const size_t q1 = aElement.find('"', flagPos);
        const size_t q2 = q1 == std::string::npos ? std::string::npos : aElement.find('"', q1 + 1);
        if (q2 == std::string::npos || q2 > tagEnd)
            return RV_OK;
        // The head is the start tag with the flag attribute cut out, leaving its space: "<command
        // timestamp=\"1\" flag=\"begin\">" becomes "<command timestamp=\"1\" >".
        std::string head = aElement.substr(0, tagEnd + 1);
        head.erase(flagPos, q2 + 1 - flagPos);
        m_pPendingAnno = std::make_unique<CDataInfo>(DATA_ANNOTATION, 0, kAnnoPrefix + head + body);
        return RV_OK;
    }
    // Middle and end parts with no pending begin are dropped.
    if (!m_pPendingAnno)
        return RV_OK;
    m_pPendingAnno->m_strInfo += body;
    if (flag == "end") {
        m_pPendingAnno->m_strInfo += kAnnoClose;
        // release hands the info over to the timeline item and empties the pending slot for the
        // next begin.
        AddItem(m_pPendingAnno.release(), aTime, aTime);
    }
    return RV_OK;
}

// Empty text is rejected. "timestamp" and "filepos" are required; otherwise it logs and returns
// RV_ERROR_NOT_OPEN. A missing "isconfig" leaves 2. The key is appended to m_listVideoKeyPos, and
// aTime is set only on success.
int CXmlReader::CreateVideoKeyPdu(const std::string& strElement, DWORD& aTime) {
    QV_ASSERT_RETURN(strElement.length() > 0, RV_ERROR_INVALID_ARG);
    const CElementAttrs attrs{strElement};
    double seconds = 0;
    int64_t pos = 0, config = 2;
    if (!attrs.Seconds("timestamp", seconds) || !attrs.Int("filepos", pos)) {
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        return RV_ERROR_NOT_OPEN;
    }
    attrs.Int("isconfig", config);
    CVideoKeyTimeStampPos key;
    // Key times use SecondsToMsSingle, not the item conversion: "1.001" gives 1001 here but 1000
    // on an item.
    key.m_dwTimeStamp = qv_record::SecondsToMsSingle(seconds);
    // The cast keeps the low 32 bits: a filepos of -5 is stored as 0xFFFFFFFB.
    key.m_dwPos = static_cast<DWORD>(pos);
    key.m_bConfig = static_cast<BYTE>(config);
    m_listVideoKeyPos.push_back(key);
    aTime = key.m_dwTimeStamp;
    return RV_OK;
}

// Returns RV_ERROR_NOT_FOUND without "starttimestamp". A "duration" under 0.01 s skips the element
// with RV_OK before aAnnoFile is touched. After that, "stoptimestamp" and "multimedia" are
// required. A "videokeys" child makes a video sub-record; otherwise an audio one is made, taking
// keys from an "audioindexs" child if present. Either way, the sub-record is appended.
int CXmlReader::CreateMultiRecordPdu(const std::string& aElement, std::string& aAnnoFile) {
    const CElementAttrs attrs{aElement};
    DWORD start = 0, stop = 0;
    double duration = 0;
    std::string flvName;
    if (!attrs.Time("starttimestamp", start))
        return RV_ERROR_NOT_FOUND;
    if (attrs.Seconds("duration", duration) && duration < 0.01)
        return RV_OK;
    if (!attrs.Time("stoptimestamp", stop) || !attrs.Text("multimedia", flvName))
        return RV_ERROR_NOT_FOUND;
    // Cleared first, so a missing "anno" leaves it empty rather than keeping the caller's value.
    aAnnoFile.clear();
    attrs.Text("anno", aAnnoFile);

    std::string child;
    size_t next = 0;
    CSmartPointer<CSubRecord> sub;
    if (GetElement(aElement, 0, "videokeys", 1, child, next) == RV_OK) {
        sub = new CSubRecord(start, stop, flvName, 1);
        // Parsing starts after the child's start tag, and the keys land in m_listVideoKeyPos. The
        // splice below moves all of that list into the sub-record, including keys gathered before
        // this element.
        ParseVideoKeyModule(child, child.find('>') + 1, child.size(), 0);
        sub->SwapVideoKeys(m_listVideoKeyPos);
    } else {
        sub = new CSubRecord(start, stop, flvName, 0);
        if (GetElement(aElement, 0, "audioindexs", 1, child, next) == RV_OK) {
            ParseVideoKeyModule(child, child.find('>') + 1, child.size(), 1);
            sub->SwapVideoKeys(m_listVideoKeyPos);
        }
    }
    m_listSubRecords.push_back(sub);
    return RV_OK;
}
