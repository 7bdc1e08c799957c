// Fuzz target: the recording index reader's text search over arbitrary bytes,
// read as an index file and as annotation and chat side files, then walked,
// sought and queried. Any crash, hang or read past the text is a finding.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "core/base/log/log_wrapper.h"
#include "core/record/index/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool s_quiet = [] {
        CLogWrapper::Instance()->SetLogLevel(0); // errors and failed assertions only
        return true;
    }();
    (void)s_quiet;
    // An exact-size copy, so a read past the text is caught.
    const std::string text(reinterpret_cast<const char*>(data), size);
    CSmartPointer<CXmlReader> reader(new CXmlReader);
    reader->m_bKeepVoteSurvey = size % 2;
    reader->m_bPageNameFromContent = (size / 2) % 2;
    reader->ParseXMLFile(text, static_cast<BYTE>(size % 3 == 0));
    reader->ParseCommModule(text, 0, text.size(), "annotation");
    reader->ParseCommModule(text, 0, text.size(), "chat");

    CDataTimeStampPair* item = nullptr;
    for (int i = 0; i < 64 && reader->GetNextDataItem(item) == 0; ++i) {
    }
    const DWORD times[] = {0, 1, 5000, 60000, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
    for (DWORD t : times) {
        CDataTimeStampPair* doc = nullptr;
        reader->SetDataItemTimeStamp(t, doc);
        reader->GetNextDataItem(item);
        std::list<CDataTimeStampPair*> items;
        DWORD docId = 0;
        reader->GetPageAnnoList(items, t, docId);
        reader->GetCurLayoutSetList(items, t);
        std::string name;
        reader->GetLastPage(t, name);
        reader->IsInAS(t, 1, &docId);
        reader->SubHaveVideo(t);
        std::list<CPageTimeStampPair> pages;
        reader->GetPageList(pages, t);
    }
    std::list<CDocumentInfo*> docs;
    reader->GetDocs(docs);
    for (CDocumentInfo* d : docs)
        delete d;
    std::list<std::string> files;
    reader->GetPageURL(files, 0, 0xFFFFFFFF);
    reader->GetPageURL(files, 1);
    std::string xml;
    reader->GetDocXML(xml, 1);
    return 0;
}
