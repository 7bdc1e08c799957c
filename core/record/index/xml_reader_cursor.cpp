// CXmlReader: the cursor over the timeline, the seek, and the queries the
// readers ask about pages, documents, annotations, layout, screen sharing and
// sub-records.
#include <algorithm>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/record/index/xml_reader.h"

namespace {

// A page that ends this close after the seek time is not replayed.
constexpr DWORD kPageEndSlackMs = 500;

DWORD TypeOf(const CDataTimeStampPair& aItem) {
    return aItem.m_dataInfo ? aItem.m_dataInfo->m_dwType : 0xFFFFFFFF;
}

} // namespace

int CXmlReader::GetNextDataItem(CDataTimeStampPair*& aItem) {
    if (m_pPendingVideoParam) {
        // A screen sharing that starts here goes before the video size it overrides.
        if (m_itCurrent != m_comm_datas.end() && TypeOf(m_itCurrent->second) == DATA_AS_START) {
            aItem = &m_itCurrent->second;
            ++m_itCurrent;
        } else {
            aItem = m_pPendingVideoParam;
            m_pPendingVideoParam = nullptr;
        }
        return RV_OK;
    }
    if (m_pPendingPhoto) {
        aItem = m_pPendingPhoto;
        m_pPendingPhoto = nullptr;
        return RV_OK;
    }
    if (m_itCurrent == m_comm_datas.end())
        return RV_ERROR_NOT_FOUND;
    aItem = &m_itCurrent->second;
    ++m_itCurrent;
    return RV_OK;
}

void CXmlReader::SetDataItemTimeStamp(DWORD aTime, CDataTimeStampPair*& aDoc) {
    QV_LOG_INFO_THIS("CXmlReader::SetDataItemTimeStamp  dwTimeStamp=" << aTime);
    m_pPendingVideoParam = nullptr;
    m_pPendingPhoto = nullptr;
    if (m_comm_datas.empty())
        return;
    if (aTime == 0) {
        m_itCurrent = m_comm_datas.begin();
        return;
    }
    if (aTime == 0xFFFFFFFF) {
        m_itCurrent = m_comm_datas.end();
        return;
    }

    const CommDataMap::iterator end = m_comm_datas.end();
    CommDataMap::iterator stop = end;
    CommDataMap::iterator openAs = end;
    bool handBackDoc = false;
    for (auto it = m_comm_datas.begin(); it != end; ++it) {
        CDataTimeStampPair& item = it->second;
        const DWORD type = TypeOf(item);
        if (type == DATA_DOCUMENT) {
            aDoc = &item;
            continue;
        }
        if (type == DATA_AS_START) {
            if (item.m_dwStartStamp < aTime) {
                openAs = it;
                continue;
            }
            stop = it;
            break;
        }
        if (type == DATA_PAGE) {
            if (static_cast<uint64_t>(item.m_dwEndStamp) <= static_cast<uint64_t>(aTime) + kPageEndSlackMs)
                continue;
            stop = it;
            handBackDoc = true;
            break;
        }
        if (type == DATA_AS_STOP) {
            if (item.m_dwStartStamp <= aTime) {
                openAs = end;
                continue;
            }
            if (openAs == end) {
                // Only overlapping intervals get here; the readers recover the
                // sharing state through IsInAS, so replay from this item.
                QV_ASSERT_LOG_("it_as_begin != m_comm_datas.end()");
                stop = it;
            } else {
                stop = openAs;
            }
            break;
        }
        if (item.m_dwStartStamp < aTime)
            continue;
        stop = openAs != end ? openAs : it;
        break;
    }
    if (!handBackDoc)
        aDoc = nullptr;

    for (CDataTimeStampPair& photo : m_listPhotos) {
        if (photo.m_dwStartStamp < aTime && photo.m_dwEndStamp >= aTime) {
            m_pPendingPhoto = &photo;
            break;
        }
    }
    if (!m_listVideoParams.empty()) {
        const bool skipInsideAs = !m_listASTimes.empty() && !IsInAS(aTime, 0);
        CDataTimeStampPair* last = nullptr;
        for (CDataTimeStampPair& param : m_listVideoParams) {
            if (skipInsideAs && IsInAS(param.m_dwStartStamp, 0))
                continue;
            if (param.m_dwStartStamp >= aTime)
                break;
            last = &param;
        }
        m_pPendingVideoParam = last;
    }
    m_itCurrent = stop;
}

bool CXmlReader::IsInAS(DWORD aTime, int aWhat, DWORD* aValue) const {
    for (const CASTime& as : m_listASTimes) {
        if (as.m_dwASStart <= aTime && aTime < as.m_dwASStop) {
            if (aValue && aWhat == 1)
                *aValue = as.m_dwASWidth;
            else if (aValue && aWhat == 2)
                *aValue = as.m_dwASHeight;
            return true;
        }
    }
    return false;
}

bool CXmlReader::HaveVideo(BYTE bHeaderOnly, DWORD /*aTime*/) const {
    if (!bHeaderOnly && !m_listASTimes.empty())
        return true;
    return m_bNoVideo == 0;
}

bool CXmlReader::SubHaveVideo(DWORD aTime) const {
    if (m_listSubRecords.empty())
        return m_bNoVideo == 0;
    for (const CSmartPointer<CSubRecord>& sub : m_listSubRecords) {
        if (sub.Get() && sub.Get()->m_dwSubEnd > aTime)
            return sub.Get()->m_bVideo != 0;
    }
    QV_ASSERT_LOG_("FALSE");
    return false;
}

CSubRecord* CXmlReader::QuerySubRecordByTimeStamp(DWORD aTime, int* aIndex) const {
    int index = 0;
    for (const CSmartPointer<CSubRecord>& sub : m_listSubRecords) {
        CSubRecord* record = sub.Get();
        if (!record)
            continue;
        if (record->m_dwSubStart <= aTime && aTime <= record->m_dwSubEnd) {
            if (aIndex)
                *aIndex = index;
            return record;
        }
        ++index;
    }
    return nullptr;
}

void CXmlReader::GetMultiMediaFiles(std::vector<std::string>& aFiles) const {
    for (const CSmartPointer<CSubRecord>& sub : m_listSubRecords) {
        if (sub.Get())
            aFiles.push_back(sub.Get()->m_strFlvName);
    }
}

int CXmlReader::GetDocs(std::list<CDocumentInfo*>& aDocs) const {
    CDocumentInfo* current = nullptr;
    for (const auto& entry : m_comm_datas) {
        const CDataTimeStampPair& item = entry.second;
        const DWORD type = TypeOf(item);
        if (type == DATA_DOCUMENT) {
            const auto* doc = static_cast<const CDocDataInfo*>(item.m_dataInfo);
            const auto known = std::find_if(aDocs.begin(), aDocs.end(), [&](const CDocumentInfo* d) {
                return d && d->m_dwDocID == doc->m_dwValue;
            });
            if (known != aDocs.end()) {
                current = *known;
            } else {
                current = new CDocumentInfo(doc->m_dwValue, doc->m_strInfo, doc->m_wDocType);
                aDocs.push_back(current);
            }
        } else if (type == DATA_PAGE && current) {
            const auto* page = static_cast<const CPageDataInfo*>(item.m_dataInfo);
            const bool present =
                std::any_of(current->m_vecPages.begin(), current->m_vecPages.end(),
                            [&](const CPageDataInfo& p) { return p.m_dwValue == page->m_dwValue; });
            if (!present)
                current->AddPage(*page);
        }
    }
    return RV_OK;
}

int CXmlReader::GetPageAnnoList(std::list<CDataTimeStampPair*>& aList, DWORD aTime, DWORD& aDocID) {
    if (aTime == 0)
        return RV_OK;
    auto it = m_comm_datas.begin();
    for (; it != m_comm_datas.end(); ++it) {
        CDataTimeStampPair& item = it->second;
        const DWORD type = TypeOf(item);
        if (type == DATA_DOCUMENT)
            aDocID = item.m_dataInfo->m_dwValue;
        else if (type == DATA_PAGE && item.m_dwStartStamp <= aTime && aTime < item.m_dwEndStamp)
            break;
    }
    if (it == m_comm_datas.end())
        return RV_OK;
    aList.push_back(&it->second);
    for (++it; it != m_comm_datas.end() && it->second.m_dwStartStamp < aTime; ++it) {
        if (TypeOf(it->second) == DATA_ANNOTATION)
            aList.push_back(&it->second);
    }
    return RV_OK;
}

int CXmlReader::GetCurLayoutSetList(std::list<CDataTimeStampPair*>& aList, DWORD aTime) {
    if (aTime == 0)
        return RV_OK;
    CDataTimeStampPair* last = nullptr;
    for (auto it = m_comm_datas.begin(); it != m_comm_datas.end() && it->first <= aTime; ++it) {
        if (TypeOf(it->second) == DATA_LAYOUT)
            last = &it->second;
    }
    if (last)
        aList.push_back(last);
    return RV_OK;
}

int CXmlReader::GetLastPage(DWORD aTime, std::string& aName) const {
    for (const auto& entry : m_comm_datas) {
        const CDataTimeStampPair& item = entry.second;
        if (TypeOf(item) == DATA_PAGE && item.m_dwStartStamp <= aTime && aTime < item.m_dwEndStamp) {
            aName = item.m_strName;
            return RV_OK;
        }
    }
    return RV_ERROR_NOT_FOUND;
}

int CXmlReader::GetPageList(std::list<CPageTimeStampPair>& aList, DWORD aTime) const {
    DWORD docId = 0;
    bool haveCurrent = false;
    CPageTimeStampPair current;
    for (const auto& entry : m_comm_datas) {
        const CDataTimeStampPair& item = entry.second;
        const DWORD type = TypeOf(item);
        if (type == DATA_DOCUMENT) {
            docId = item.m_dataInfo->m_dwValue;
            continue;
        }
        if (type != DATA_PAGE)
            continue;
        CPageTimeStampPair page;
        page.m_dwDocID = docId;
        page.m_dwPageID = item.m_dataInfo->m_dwValue;
        page.m_dwStartStamp = item.m_dwStartStamp;
        page.m_strName = item.m_strName;
        if (aTime == 0 || item.m_dwStartStamp > aTime) {
            aList.push_back(page);
        } else {
            current = page;
            haveCurrent = true;
        }
    }
    if (haveCurrent)
        aList.push_front(current);
    return RV_OK;
}

const std::string& CXmlReader::GetPagePngFileName(DWORD aDocID, DWORD aPageID) const {
    static const std::string kNone;
    const auto it = m_mapPagePng.find(CDocumentPageID{aDocID, aPageID});
    return it == m_mapPagePng.end() ? kNone : it->second;
}
