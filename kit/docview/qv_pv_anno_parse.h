// The annotation parser a player owns: annotation XML handed in with its page
// is parsed off the main thread, one document at a time in the order handed
// in, on the parser's own one-wide operation queue; each result is merged on
// the main thread into the page's annotation list, and every merged
// annotation is reported to the caller's callback there, after the list
// changed. parseAnnoXml may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/docview/qv_doc_records.h"
#include "os/operation_queue.h"

class QVAnnoXMLParseOperation;

class QVPVAnnoParse {
public:
    using AnnoBlock =
        std::function<void(const std::shared_ptr<QVAnnoBase>&, const std::shared_ptr<QVDocPage>&)>;

    QVPVAnnoParse();
    QVPVAnnoParse(const QVPVAnnoParse&) = delete;
    QVPVAnnoParse& operator=(const QVPVAnnoParse&) = delete;

    // sdkType 1 for the live session, 2 for the recorded session. Returns at
    // once; annoBlock is optional.
    void parseAnnoXml(const std::string& xml, int64_t sdkType, std::shared_ptr<QVDocPage> page,
                      AnnoBlock annoBlock);
    // The first annotation of the list, in list order, with that id.
    static std::shared_ptr<QVAnnoBase>
    findAnnoForVelmora(int64_t annoID, const std::vector<std::shared_ptr<QVAnnoBase>>& annosArray);

    const std::shared_ptr<os::OperationQueue>& queue() const { return m_queue; }
    void setQueue(std::shared_ptr<os::OperationQueue> queue) { m_queue = std::move(queue); }

    // The main-thread merge of one parsed document into page (public for
    // tests that hand in records directly).
    static void merge(const std::vector<std::shared_ptr<QVAnnoBase>>& parsed,
                      const std::shared_ptr<QVDocPage>& page, const AnnoBlock& annoBlock);

private:
    std::shared_ptr<os::OperationQueue> m_queue;
};
