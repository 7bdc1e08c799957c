/*
 * Implements the question-and-answer list: a cell class that lays out a Q/A flag, the text and an
 * author line, and a view that queues incoming records, applies them in timed batches and pages
 * them from the history store. receiveQuestion only fills two queues, one of records and one of
 * cancelled question IDs. delayDisPlay runs from the batch timer, or is forced before a send or a
 * filter switch. It writes the queues to the store, appends rows to the in-memory windows when the
 * shown window ends at the store's newest row, and updates the table. m_all and m_mine are the two
 * windows, and shownWindow picks one by m_onlyMyQa; the pending index-path lists refer to the
 * window on screen at batch time.
 */
#include "kit/views/chat/qvp_qa_view.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "kit/common/qvp_log.h"
#include "kit/views/chat/qvp_history_list.h"
#include "kit/views/qvp_view_support.h"
#include "os/graphics/text_measurer.h"
#include "os/log.h"

namespace {
// Number of rows the shown window keeps after a batch that adds rows, and the page size passed to
// the paging helpers.
constexpr size_t kQaPage = DBManager::kPageSize;

// Wall-clock microseconds since the epoch; sendQuestion reads it twice, once for the display time
// and once for the receive flag.
int64_t qaNowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

QaTableViewCell::QaTableViewCell(const std::string& reuseIdentifier)
    : os::TableViewCell(reuseIdentifier), m_flagLabel(std::make_shared<os::Label>()),
      m_contentLabel(std::make_shared<os::Label>()), m_authorLabel(std::make_shared<os::Label>()) {
    m_contentLabel->setFont(os::Font::systemFont(13));
    m_contentLabel->setNumberOfLines(0);
    m_authorLabel->setFont(os::Font::systemFont(13));
    m_authorLabel->setTextColor(colorFromHexString("#ffba5d02"));
    m_authorLabel->setTextAlignment(os::TextAlignment::Right);
    contentView()->addSubview(m_flagLabel);
    contentView()->addSubview(m_contentLabel);
    contentView()->addSubview(m_authorLabel);
}

double QaTableViewCell::cellHeightFor(const std::optional<std::string>& text, double maxWidth) {
    if (!text)
        return 44;
    os::TextAttributes a;
    a.font = os::Font::systemFont(13);
    // With maxWidth 168 the text is measured in a box 100 wide; a measured height of 100 gives
    // 140. An empty string measures 0 and falls back to 44. The floor of 1 keeps the box width
    // positive when maxWidth is 68 or less.
    double h =
        os::TextMeasurer::current().measure(*text, a, {std::max(1.0, maxWidth - 68), 20000}).size.height;
    return std::max(44.0, h + 40);
}

os::Color QaTableViewCell::colorFromHexString(const std::string& text) {
    // The first character (the "#") is skipped; then a scanner's reading of
    // a hexadecimal number: an optional "0x", digits, saturating at 32 bits.
    size_t i = text.empty() ? 0 : 1;
    // i is at most the string's size here (0 for an empty string, else 1), so compare does not
    // throw.
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0)
        i += 2;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        char c = text[i];
        // isxdigit has already limited c to 0-9, a-f or A-F; | 0x20 folds the capitals to lower
        // case before 'a' is subtracted.
        value = value * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : (c | 0x20) - 'a' + 10);
        value = std::min<uint64_t>(value, 0xFFFFFFFFu);
    }
    // No hex digit read, as for "" or "#zz", returns black directly.
    if (digits == 0)
        return os::Color::black();
    // "#ffba5d02" reads as 0xffba5d02; bits above 23 are dropped, leaving red 0xba (186), green
    // 0x5d (93) and blue 0x02 (2). Nine or more digits pin the value at 0xFFFFFFFF, whose low 24
    // bits give white.
    auto v = static_cast<uint32_t>(value);
    return QVPRGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

void QaTableViewCell::layoutSubviews() {
    os::TableViewCell::layoutSubviews();
    os::Rect b = contentView()->bounds();
    // "H:|-[_flagLabel(20)]-[_contentLabel]-|", "V:|-8-[_flagLabel(20)]",
    // "V:|-10-[_contentLabel]-[_authorLabel]-8-|", "H:[_authorLabel]-|".
    m_flagLabel->setFrame(os::Rect(8, 8, 20, 20));
    // The content starts at x 36 (an 8 margin, the 20-wide flag and an 8 gap) and leaves 8 on the
    // right, hence the width less 44.
    double contentWidth = std::max(0.0, b.size.width - 44);
    double authorHeight = 16;
    // The height left after 10 above, an 8 gap, the 16-high author line and 8 below: a 60-high
    // cell gives a content label 18 high.
    m_contentLabel->setFrame(
        os::Rect(36, 10, contentWidth, std::max(0.0, b.size.height - 10 - 8 - authorHeight - 8)));
    // The author line spans the cell less 8 on each side and sits 8 above the bottom; the
    // constructor right-aligns its text.
    m_authorLabel->setFrame(
        os::Rect(8, b.size.height - 8 - authorHeight, std::max(0.0, b.size.width - 16), authorHeight));
}

QVPQaView::QVPQaView(const os::Rect& frame) : os::View(frame) {}

// Two-step construction: commonSetup calls shared_from_this, which works only once the view is
// owned by a shared_ptr, so it runs after make_shared and not in the constructor.
std::shared_ptr<QVPQaView> QVPQaView::create(const os::Rect& frame) {
    auto view = std::make_shared<QVPQaView>(frame);
    view->commonSetup();
    return view;
}

QVPQaView::~QVPQaView() {
    stopTimer();
}

void QVPQaView::commonSetup() {
    m_dbManager = DBManager::shareDMManager();
    // The QA table is created before any query; the batch timer then runs every 2 seconds.
    m_dbManager->createQaInfoTable();
    m_isQaEnabled = true;
    startTimer(2.0);

    setBackgroundColor(QVPRGB(245, 245, 245));
    // The table callbacks and the button action hold the view weakly, so these subviews do not
    // keep their own parent alive.
    std::weak_ptr<QVPQaView> weak = std::static_pointer_cast<QVPQaView>(shared_from_this());
    m_tableView = QVPMakeHistoryTable<QVPQaView>(
        weak, [](QVPQaView& v) { return static_cast<long>(v.shownWindow().size()); },
        [](QVPQaView& v, os::TableView& table, os::IndexPath path) { return v.cellForRow(table, path); },
        [](QVPQaView& v, os::TableView& table, os::IndexPath path) {
            // Rows outside the shown window get height 0, in line with cellForRow returning no
            // cell for them.
            if (path.row < 0 || path.row >= static_cast<long>(v.shownWindow().size()))
                return 0.0;
            return QaTableViewCell::cellHeightFor(
                v.shownWindow()[static_cast<size_t>(path.row)].record->content, table.bounds().size.width);
        });
    m_tableView->registerCell(QaTableViewCell::kIdentifier,
                              [](const std::string& id) { return std::make_shared<QaTableViewCell>(id); });
    m_tableView->reloadData();
    addSubview(m_tableView);

    // Tapping the filter button toggles the shown window through switchMyQa.
    m_onlyMyQaBtn = QVPMakeOnlyMineButton("只看我的问答", [weak] {
        if (auto self = weak.lock())
            self->switchMyQa();
    });
    applyFilterButtonLook();
    addSubview(m_onlyMyQaBtn);
    setNeedsLayout();
}

void QVPQaView::layoutSubviews() {
    QVPLayoutHistoryList(*m_onlyMyQaBtn, *m_tableView, bounds());
}

void QVPQaView::applyFilterButtonLook() {
    QVPApplyOnlyMineLook(*m_onlyMyQaBtn, m_onlyMyQa);
}

void QVPQaView::startTimer(double seconds) {
    QVPRestartBatchTimer(m_timer, *this, seconds);
}

void QVPQaView::stopTimer() {
    QVPStopBatchTimer(m_timer);
}

double QVPQaView::timerInterval() const {
    return QVPBatchTimerInterval(m_timer);
}

// The weakly held manager is preferred, and the shared manager is asked only when it is gone. 0
// stands for no known viewer; records owned by 0 then count as the viewer's.
int64_t QVPQaView::viewerID() const {
    auto manager = m_playerManager.lock();
    if (!manager)
        manager = QVPSharedPlayerManagerCalls();
    auto me = manager ? manager->selfUserInfo() : nullptr;
    return me ? me->userID : 0;
}

// True when new rows may be appended to the window: nothing stored, nothing shown, or the window's
// last row is the store's newest. After the viewer pages back this is false, and arrivals reach
// only the store.
bool QVPQaView::atNewest(const std::vector<DBQaRow>& window, const std::optional<DBQaRow>& newest) const {
    // Receive flag and row ID both: a question and its answer share a flag.
    return !newest || window.empty() ||
           (window.back().record->receiveFlag == newest->record->receiveFlag &&
            window.back().rowID == newest->rowID);
}

void QVPQaView::receiveQuestion(const std::vector<std::shared_ptr<QVPQaData>>& records) {
    if (records.empty() || !records.front())
        return;
    // Only the first record's isCanceled is read: a cancellation queues that questionID and drops
    // the other records of the same call.
    if (records.front()->isCanceled) {
        m_qaIDsDeleteInDB.push_back(records.front()->questionID);
        return;
    }
    for (const auto& r : records) {
        if (!r)
            continue;
        // A question counts as listed by its questionID and an answer by its receiveFlag, searched
        // in m_all only. Example: with q1 listed, a call holding q1's question and answer at flag
        // 200 queues just the answer. Row ID 0 marks a row not yet stored.
        bool listed = std::any_of(m_all.begin(), m_all.end(), [&](const DBQaRow& row) {
            return r->isQuestion ? row.record->questionID == r->questionID
                                 : row.record->receiveFlag == r->receiveFlag;
        });
        if (!listed)
            m_dataToSaveDB.push_back({r, 0});
    }
    os::log("receive count : %lu", static_cast<unsigned long>(m_dataToSaveDB.size()));
}

// Applies one batch. It stores the queued records, removes the cancelled questions from the
// windows and the store, updates the table and trims the shown window to a page.
void QVPQaView::delayDisPlay() {
    int64_t me = viewerID();
    std::vector<DBQaRow>& shown = shownWindow();
    if (!m_dataToSaveDB.empty()) {
        // Read before this batch is inserted, so atNewest compares the window with the store's
        // tail as it stood.
        auto newest = m_dbManager->lastQaObjectInDB(m_onlyMyQa, me);
        bool show = atNewest(shown, newest);
        std::vector<DBQaRow> batch = std::move(m_dataToSaveDB);
        // Clearing after the move leaves the queue in a known empty state for the next
        // receiveQuestion.
        m_dataToSaveDB.clear();
        // Stored first, so the listed rows carry their row IDs.
        m_dbManager->insertQaInfoTransaction(batch);
        // Rows go to m_mine only when owned by the viewer and to m_all always; index paths, at the
        // window's new end, are recorded only for the window on screen.
        if (show) {
            for (const DBQaRow& row : batch) {
                if (row.record->ownnerID == me) {
                    m_mine.push_back(row);
                    if (m_onlyMyQa)
                        m_addMine.push_back({0, static_cast<long>(m_mine.size()) - 1});
                }
                m_all.push_back(row);
                if (!m_onlyMyQa)
                    m_addAll.push_back({0, static_cast<long>(m_all.size()) - 1});
            }
        }
    }
    if (!m_qaIDsDeleteInDB.empty()) {
        // Matches by questionID, so cancelling a question also removes its answers.
        auto cancelled = [&](const DBQaRow& row) {
            return std::find(m_qaIDsDeleteInDB.begin(), m_qaIDsDeleteInDB.end(), row.record->questionID) !=
                   m_qaIDsDeleteInDB.end();
        };
        auto removeFrom = [&](std::vector<DBQaRow>& window, std::vector<os::IndexPath>& removed,
                              bool isShown) {
            // Index paths use positions before the erase. Example: an own window of q1, A q1, q3,
            // A q3 with q1 cancelled yields rows 0 and 1.
            for (size_t i = 0; i < window.size(); ++i)
                if (cancelled(window[i]) && isShown)
                    removed.push_back({0, static_cast<long>(i)});
            window.erase(std::remove_if(window.begin(), window.end(), cancelled), window.end());
        };
        // Both windows are purged, but only the shown one records removed rows.
        removeFrom(m_all, m_removeAll, !m_onlyMyQa);
        removeFrom(m_mine, m_removeMine, m_onlyMyQa);
        m_dbManager->deleteQaInfoTransaction(m_qaIDsDeleteInDB);
        m_qaIDsDeleteInDB.clear();
    }
    std::vector<os::IndexPath>& added = m_onlyMyQa ? m_addMine : m_addAll;
    std::vector<os::IndexPath>& removed = m_onlyMyQa ? m_removeMine : m_removeAll;
    if (!added.empty() && !removed.empty()) {
        // Insert positions were taken before the removal: only the reload
        // below can show this batch consistently.
    } else if (!added.empty()) {
        // Only additions: QVPShowAddedRows gets the window and the page size along with the new
        // rows.
        QVPShowAddedRows(*m_tableView, shown, added, kQaPage);
    } else if (!removed.empty()) {
        // Only removals: a plain delete without animation.
        m_tableView->deleteRows(removed, os::RowAnimation::None);
    }
    // When added rows push the window past a page, the oldest rows go. For example, 20 shown rows
    // plus one arrival keep the last 20, which start at the old second row.
    if (shown.size() > kQaPage && !added.empty())
        shown.erase(shown.begin(), shown.end() - static_cast<long>(kQaPage));
    // All four lists start empty for the next batch.
    m_addAll.clear();
    m_addMine.clear();
    m_removeAll.clear();
    m_removeMine.clear();
    // A reload ends every batch, so the table matches the trimmed window whichever branch ran
    // above.
    m_tableView->reloadData();
}

bool QVPQaView::sendQuestion(const std::string& text) {
    if (!m_isQaEnabled) {
        // Looked up in "Localizable" like every other text of the views.
        QVPShowAlert("您已经被禁止提问");
        return false;
    }
    auto manager = m_playerManager.lock();
    // Without a manager the question is refused and no alert is shown.
    if (!manager)
        return false;
    std::string questionID = QVPNewUUID();
    // The store and the list are touched only after the session accepts the question.
    if (!manager->askQuestion(questionID, text)) {
        QVP_LOG("问题发送失败");
        QVPShowAlert("问题发送失败，请重试！");
        return false;
    }
    // A running timer may have arrivals queued. They are flushed first, so they are stored and
    // listed ahead of the new question.
    if (m_timer && m_timer->isValid()) {
        stopTimer();
        delayDisPlay();
    }
    auto record = std::make_shared<QVPQaData>();
    record->questionID = questionID;
    record->content = text;
    record->isQuestion = true;
    auto me = manager->selfUserInfo();
    if (me) {
        record->ownerName = me->userName;
        record->ownnerID = me->userID;
    }
    record->time = qaNowMicroseconds();
    record->receiveFlag = qaNowMicroseconds();
    // Read before this row is inserted, as in delayDisPlay.
    auto newest = m_dbManager->lastQaObjectInDB(m_onlyMyQa, viewerID());
    DBQaRow row{record, 0};
    m_dbManager->insertQaInfo(row);
    std::vector<DBQaRow>& shown = shownWindow();
    // The question is the viewer's own, so it goes into both windows; the last index path of the
    // shown window goes to QVPInsertRowsAndScroll.
    if (atNewest(shown, newest)) {
        m_all.push_back(row);
        m_mine.push_back(row);
        const os::IndexPath path{0, static_cast<long>(shown.size()) - 1};
        QVPInsertRowsAndScroll(*m_tableView, {path});
    }
    // The next batch runs after 1 second instead of 2.
    startTimer(1.0);
    return true;
}

void QVPQaView::switchMyQa() {
    // Queued records are flushed first, so the store query below already sees them.
    if (m_timer && m_timer->isValid()) {
        stopTimer();
        delayDisPlay();
    }
    m_onlyMyQa = !m_onlyMyQa;
    std::vector<DBQaRow>& window = shownWindow();
    int64_t me = viewerID();
    // The newly shown window is rebuilt from the store. It takes the rows before the newest row
    // for the new filter, and QVPNewestWindow joins them with that row and cuts them to a page.
    // With nothing stored for the filter, the window keeps its rows.
    if (auto newest = m_dbManager->lastQaObjectInDB(m_onlyMyQa, me))
        window = QVPNewestWindow(
            m_dbManager->queryQaInfo(newest->record->receiveFlag, newest->rowID, true, m_onlyMyQa, me),
            *newest, kQaPage);
    m_tableView->reloadData();
    applyFilterButtonLook();
    // Back to the 2-second batch, replacing the 1-second timer a send leaves behind.
    startTimer(2.0);
}

void QVPQaView::endRefreshingLater(bool header) {
    std::weak_ptr<QVPQaView> weak = std::static_pointer_cast<QVPQaView>(shared_from_this());
    // Half a second later the header (older rows) or footer control stops refreshing; the weak
    // capture skips a view destroyed in the meantime.
    os::RunLoop::main().postAfter(std::chrono::milliseconds(500), [weak, header] {
        if (auto self = weak.lock()) {
            auto& control = header ? self->m_tableView->refreshHeader() : self->m_tableView->refreshFooter();
            if (control)
                control->endRefreshing();
        }
    });
}

void QVPQaView::pullPage(bool older) {
    // Queries the store before or after a boundary row with the current filter and viewer.
    auto query = [this](const DBQaRow& row, bool before) {
        return m_dbManager->queryQaInfo(row.record->receiveFlag, row.rowID, before, m_onlyMyQa, viewerID());
    };
    // The table reloads only when QVPPullPage reports a change to the window; the refresh control
    // is ended either way.
    if (QVPPullPage(shownWindow(), older, query, kQaPage))
        m_tableView->reloadData();
    endRefreshingLater(older);
}

void QVPQaView::pullDown() {
    pullPage(true);
}

void QVPQaView::pullUp() {
    pullPage(false);
}

// Empties both windows and the whole QA table, then shows the empty list.
void QVPQaView::clearAllQaData() {
    m_all.clear();
    m_mine.clear();
    m_dbManager->deleteAllQaInfo();
    m_tableView->reloadData();
}

std::shared_ptr<os::TableViewCell> QVPQaView::cellForRow(os::TableView& table, os::IndexPath path) {
    const std::vector<DBQaRow>& window = shownWindow();
    if (path.row < 0 || path.row >= static_cast<long>(window.size()))
        return nullptr;
    const QVPQaData& r = *window[static_cast<size_t>(path.row)].record;
    auto cell =
        std::static_pointer_cast<QaTableViewCell>(table.dequeueReusableCell(QaTableViewCell::kIdentifier));
    cell->setSelectionStyle(os::CellSelectionStyle::None);
    cell->contentLabel()->setText(r.content);
    // The author line reads "- name (clock)". time is in microseconds, so 1500000 becomes 1 second
    // before formatting.
    cell->authorLabel()->setText("- " + r.ownerName + " (" + QVPClockText(r.time / 1000000) + ")");
    // Questions get "Q:" in red, answers "A:" in grey.
    cell->flagLabel()->setText(r.isQuestion ? "Q:" : "A:");
    // The platform's system grey is 142, 142, 147.
    cell->flagLabel()->setTextColor(r.isQuestion ? QVPRGB(182, 50, 44) : QVPRGB(142, 142, 147));
    return cell;
}
