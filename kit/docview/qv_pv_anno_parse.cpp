/*
 * Turns annotation XML into annotation records on an operation queue, then folds each parsed batch
 * into a page's annotation list on the main thread. parseAnnoXml wraps the text in a
 * QVAnnoXMLParseOperation, and that operation's completion posts merge to the main queue. merge
 * walks the parsed records in order; for each one it appends, grows, replaces or removes entries
 * of the page list, then reports the record to the caller's callback. AnnoMergeIndex is a lookup
 * over that same list, built once per merge and kept in step with each edit merge makes, so id
 * lookups need not rescan the list.
 */
#include "kit/docview/qv_pv_anno_parse.h"

#include <algorithm>
#include <unordered_map>

#include "kit/common/qv_dispatch_queue.h"
#include "kit/docview/qv_anno_xml_parse_operation.h"
#include "os/log.h"

namespace {

// What one merge needs to know of the page list without scanning it for
// every annotation: how many entries carry each id, and the first
// incremental pen of each id in list order. Rebuilt when the list changes
// behind the merge's back (a callback may edit it).
class AnnoMergeIndex {
public:
    // Keeps a reference to the list, not a copy, so the index must not outlive the list, and every
    // later check reads the list as it now is.
    explicit AnnoMergeIndex(const std::vector<std::shared_ptr<QVAnnoBase>>& list) : m_list(list) {
        rebuild();
    }

    // Makes one full pass in list order. Because note never overwrites a pen already mapped, the
    // first pen of each id wins: pens with id 9 at positions 0 and 4 leave position 0 mapped.
    void rebuild() {
        m_count.clear();
        m_firstPen.clear();
        for (const auto& a : m_list)
            note(a);
        m_size = m_list.size();
    }
    // Only the size is compared, so this picks up edits that added or removed entries since the
    // last index update.
    void checkFresh() {
        if (m_size != m_list.size())
            rebuild();
    }
    bool contains(int64_t id) const { return m_count.count(id) != 0; }
    std::shared_ptr<QVAnnoFreePenEx> firstPen(int64_t id) const {
        auto it = m_firstPen.find(id);
        return it == m_firstPen.end() ? nullptr : it->second;
    }
    // Called after merge pushes a onto the list, so the stored size matches the list and the next
    // checkFresh has nothing to rebuild.
    void appended(const std::shared_ptr<QVAnnoBase>& a) {
        note(a);
        m_size = m_list.size();
    }
    // Paired with annoRemoveAll, which drops every entry of the id, so both maps lose the id
    // outright instead of counting down.
    void removedAll(int64_t id) {
        m_count.erase(id);
        m_firstPen.erase(id);
        m_size = m_list.size();
    }
    void cleared() {
        m_count.clear();
        m_firstPen.clear();
        m_size = 0;
    }

private:
    // Null entries are left out of both maps. Any entry whose dynamic type is QVAnnoFreePenEx
    // counts as a pen, whatever its type field says, and emplace keeps an earlier mapping for the
    // same id.
    void note(const std::shared_ptr<QVAnnoBase>& a) {
        if (!a)
            return;
        ++m_count[a->annoID];
        if (auto pen = std::dynamic_pointer_cast<QVAnnoFreePenEx>(a))
            m_firstPen.emplace(a->annoID, pen);
    }

    const std::vector<std::shared_ptr<QVAnnoBase>>& m_list;
    // Entries per id; contains reads only whether an id is present.
    std::unordered_map<int64_t, size_t> m_count;
    std::unordered_map<int64_t, std::shared_ptr<QVAnnoFreePenEx>> m_firstPen;
    // List size at the last index update, the only value checkFresh compares.
    size_t m_size = 0;
};

// Erase-remove keeps the rest in order; null entries never match, so they stay.
void annoRemoveAll(std::vector<std::shared_ptr<QVAnnoBase>>& list, int64_t id) {
    list.erase(std::remove_if(list.begin(), list.end(), [id](const auto& a) { return a && a->annoID == id; }),
               list.end());
}

} // namespace

QVPVAnnoParse::QVPVAnnoParse() : m_queue(std::make_shared<os::OperationQueue>("QVPVAnnoParse")) {}

// Linear scan in list order that skips null entries; returns nullptr for an empty list or an id no
// entry has.
std::shared_ptr<QVAnnoBase>
QVPVAnnoParse::findAnnoForVelmora(int64_t annoID, const std::vector<std::shared_ptr<QVAnnoBase>>& list) {
    for (const auto& a : list)
        if (a && a->annoID == annoID)
            return a;
    return nullptr;
}

void QVPVAnnoParse::parseAnnoXml(const std::string& xml, int64_t sdkType, std::shared_ptr<QVDocPage> page,
                                 AnnoBlock annoBlock) {
    // The string is copied into a byte vector owned by the operation, so the caller's xml need not
    // outlive the call.
    auto operation =
        std::make_shared<QVAnnoXMLParseOperation>(std::vector<uint8_t>(xml.begin(), xml.end()), sdkType);
    operation->errorHandler = [](const QVXMLParseError&) {
        os::log("%s SwfPlayerBase anno xml parse failed", "QVPVAnnoParse::parseAnnoXml");
    };
    // The completion block is stored in the operation itself, so a strong capture would make the
    // operation own itself. If the operation is already gone when the block runs, its result is
    // dropped.
    std::weak_ptr<QVAnnoXMLParseOperation> weakOperation = operation;
    operation->setCompletionBlock([weakOperation, page, annoBlock] {
        auto op = weakOperation.lock();
        if (!op)
            return;
        // The posted task holds the operation strongly, which keeps resultAnnoArray alive until
        // the main thread merges it; a null result merges nothing and reports nothing.
        QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue([op, page, annoBlock] {
            if (op->resultAnnoArray)
                merge(*op->resultAnnoArray, page, annoBlock);
        });
    });
    // Works on a copy of the queue pointer. After setQueue(nullptr), the operation is dropped
    // here, so nothing is parsed or reported.
    auto queue = m_queue;
    if (queue)
        queue->addOperation(std::move(operation));
}

void QVPVAnnoParse::merge(const std::vector<std::shared_ptr<QVAnnoBase>>& parsed,
                          const std::shared_ptr<QVDocPage>& page, const AnnoBlock& annoBlock) {
    // A null page or an empty batch returns before any callback, so an empty parse reports
    // nothing.
    if (!page || parsed.empty())
        return;
    auto& list = page->annosArray;
    AnnoMergeIndex index(list);
    for (const auto& anno : parsed) {
        if (!anno)
            continue;
        // Checked for every record because the callback at the end of the previous iteration may
        // have added or removed list entries.
        index.checkFresh();
        // The callback gets the parsed record unless a stored pen absorbs it.
        std::shared_ptr<QVAnnoBase> reported = anno;
        switch (anno->type) {
        case QVDocumentAnnoTypeFreePenEx: {
            // Only a stored incremental pen takes the piece; a stored
            // annotation of another kind with that id leaves it a new one.
            std::shared_ptr<QVAnnoFreePenEx> stored = index.firstPen(anno->annoID);
            auto* piece = dynamic_cast<QVAnnoFreePenEx*>(anno.get());
            if (stored && piece) {
                if (stored->stepType == 3)
                    continue; // the stroke has ended: ignored, not reported
                // Example: a stored pen with 1 point and stepType 1 takes a piece with 5 points
                // and stepType 2. It ends with 6 points and stepType 2, and the stored pen, not
                // the piece, is reported.
                stored->points.insert(stored->points.end(), piece->points.begin(), piece->points.end());
                stored->stepType = piece->stepType;
                reported = stored;
            } else {
                // Reached when the id has no stored pen, or when the record's object is not a
                // QVAnnoFreePenEx: the record becomes a new entry.
                list.push_back(anno);
                index.appended(anno);
            }
            break;
        }
        case QVDocumentAnnoTypeFreePen:
            // Every entry with the id, of any kind, is removed before the complete stroke is
            // appended at the end. For example, [circle 7, rect 8, text 7] plus stroke 7 becomes
            // [8, 7].
            if (index.contains(anno->annoID)) {
                annoRemoveAll(list, anno->annoID);
                index.removedAll(anno->annoID);
            }
            list.push_back(anno);
            index.appended(anno);
            break;
        case QVDocumentAnnoTypeCleaner: {
            // The cleaner itself is never stored in the list.
            auto* cleaner = dynamic_cast<QVAnnoCleaner*>(anno.get());
            // A record whose object is not a QVAnnoCleaner counts as removed id 0, which clears
            // the whole list.
            int64_t removed = cleaner ? cleaner->removedAnnoID : 0;
            if (removed != 0) {
                if (index.contains(removed)) {
                    annoRemoveAll(list, removed);
                    index.removedAll(removed);
                }
            } else {
                list.clear();
                index.cleared();
            }
            break;
        }
        default:
            // Any other kind is kept only if its id is new. Otherwise the existing entry stays in
            // place and the new record is dropped, although it is still reported.
            if (!index.contains(anno->annoID)) {
                list.push_back(anno);
                index.appended(anno);
            }
            break;
        }
        // Skipped only for null records and for pieces of an ended pen; every other record reaches
        // the callback, including cleaners and dropped duplicates.
        if (annoBlock)
            annoBlock(reported, page);
    }
}
