/*
 * Builds a page index array from the reader's page list, one entry per page whose document ID
 * matches a document from GetDocs, then deletes those documents.
 */
#include "core/record/index/page_index.h"

#include <list>

namespace qv_record {

void BuildPageIndex(const CXmlReader& aReader, CDocumentPageInfo*& aIndex, DWORD& aCount) {
    aIndex = nullptr;
    aCount = 0;
    std::list<CDocumentInfo*> docs;
    aReader.GetDocs(docs);
    std::list<CPageTimeStampPair> pages;
    aReader.GetPageList(pages, 0);
    if (!pages.empty()) {
        // Sized for every page; pages without a document are skipped, so filled may end lower.
        auto* index = new CDocumentPageInfo[pages.size()];
        DWORD filled = 0;
        for (const CPageTimeStampPair& page : pages) {
            const CDocumentInfo* doc = nullptr;
            for (const CDocumentInfo* d : docs)
                if (d && d->m_dwDocID == page.m_dwDocID) {
                    doc = d;
                    break;
                }
            if (!doc)
                continue;
            std::string title;
            // There is no break, so with repeated page IDs the last title wins, and no match
            // leaves it empty.
            for (const CPageDataInfo& p : doc->m_vecPages)
                if (p.m_dwValue == page.m_dwPageID)
                    title = p.m_strInfo;
            index[filled++].Fill(*doc, page.m_dwStartStamp, title);
        }
        // With nothing filled the outputs stay null and 0 instead of an empty array.
        if (filled) {
            aIndex = index;
            aCount = filled;
        } else {
            delete[] index;
        }
    }
    for (CDocumentInfo* d : docs)
        delete d;
}

} // namespace qv_record
