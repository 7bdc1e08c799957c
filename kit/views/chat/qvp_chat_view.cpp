/*
 * Chat history view that buffers incoming messages and, on each timer tick, stores them in the
 * database and appends them to the list on screen. It keeps two lists, all chat and only the
 * viewer's chat, and currentList picks between them using m_showOnlyMyChat. Sending builds a
 * message, filters it through the player manager, sends it, then stores it and lists it. Senders
 * who qualify become receivers offered to the input bar. Paging, mode switches and censorship go
 * back to the database and rebuild the list from it.
 */
#include "kit/views/chat/qvp_chat_view.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "kit/common/text/qv_chat_content_parse.h"
#include "kit/views/chat/chat_table_view_cells.h"
#include "kit/views/chat/qvp_chat_input_tool_view.h"
#include "kit/views/chat/qvp_history_list.h"
#include "kit/views/qvp_view_support.h"
#include "os/graphics/rich_text_markup.h"
#include "os/log.h"

namespace {

constexpr size_t kChatPage = DBManager::kPageSize;
// Role bits 0 and 2; either bit on the viewer or on a sender lets that sender become a choosable
// receiver.
constexpr uint32_t kChatRoleOrganizerOrPanelist = (1u << 0) | (1u << 2);

// "【" then ideographs U+4E00-U+9FFF (lazily) then "】".
constexpr const char* kChatEmojiTokenPattern = "\xE3\x80\x90([\\x{4e00}-\\x{9fff}]*?)\xE3\x80\x91";

// Both the label and the text are escaped before they enter the markup, so neither can add tags.
// The label is followed by a colon.
std::string chatSystemMarkup(const std::string& label, const std::string& text) {
    return "<font face='HelveticaNeue-CondensedBold' size=12 color='#b6322c'>" + os::escapeMarkupText(label) +
           "：</font><font face='HelveticaNeue-CondensedBold' size=12 color='#626262'>" +
           os::escapeMarkupText(text) + "</font>";
}

} // namespace

QVPChatView::QVPChatView(const os::Rect& frame) : os::View(frame) {}

// Setup runs after construction because commonSetup calls shared_from_this, which works only once
// a shared_ptr already owns the view.
std::shared_ptr<QVPChatView> QVPChatView::create(const os::Rect& frame) {
    auto view = std::make_shared<QVPChatView>(frame);
    view->commonSetup();
    return view;
}

// The timer is stopped here so that it cannot tick against a view being destroyed.
QVPChatView::~QVPChatView() {
    stopTimer();
}

void QVPChatView::commonSetup() {
    m_dbManager = DBManager::shareDMManager();
    m_dbManager->createChatInfoTable();
    startTimer(1.0);

    setBackgroundColor(QVPRGB(245, 245, 245));
    std::weak_ptr<QVPChatView> weak = std::static_pointer_cast<QVPChatView>(shared_from_this());
    // The table's callbacks hold the view only weakly, so the table it owns does not keep the view
    // alive. The row count always follows whichever list currentList selects.
    m_tableView = QVPMakeHistoryTable<QVPChatView>(
        weak, [](QVPChatView& v) { return static_cast<long>(v.currentList().size()); },
        [](QVPChatView& v, os::TableView& table, os::IndexPath path) { return v.cellForRow(table, path); },
        [](QVPChatView& v, os::TableView&, os::IndexPath path) { return v.heightForRow(path); });
    m_tableView->registerCell(SystemChatTableViewCell::kIdentifier, [](const std::string& id) {
        return std::make_shared<SystemChatTableViewCell>(id);
    });
    m_tableView->registerCell(ChatTableViewCell::kIdentifier,
                              [](const std::string& id) { return std::make_shared<ChatTableViewCell>(id); });
    m_tableView->reloadData();
    addSubview(m_tableView);

    // The button holds a weak pointer, so a press after the view is gone does nothing.
    m_onlyMyChatBtn = QVPMakeOnlyMineButton("只看我的聊天", [weak] {
        if (auto self = weak.lock())
            self->switchMyChat();
    });
    applyFilterButtonLook();
    addSubview(m_onlyMyChatBtn);
    setNeedsLayout();
}

void QVPChatView::layoutSubviews() {
    QVPLayoutHistoryList(*m_onlyMyChatBtn, *m_tableView, bounds());
}

void QVPChatView::applyFilterButtonLook() {
    QVPApplyOnlyMineLook(*m_onlyMyChatBtn, m_showOnlyMyChat);
}

void QVPChatView::startTimer(double seconds) {
    QVPRestartBatchTimer(m_timer, *this, seconds);
}

void QVPChatView::stopTimer() {
    QVPStopBatchTimer(m_timer);
}

double QVPChatView::timerInterval() const {
    return QVPBatchTimerInterval(m_timer);
}

// The user is cached after the first lookup. When the assigned manager has expired, the shared one
// is used instead; if neither gives a user, the value stays null and the lookup is tried again on
// the next call.
std::shared_ptr<QVPUserInfo> QVPChatView::userInfo() {
    if (!m_userInfo) {
        auto manager = m_playerManager.lock();
        if (!manager)
            manager = QVPSharedPlayerManagerCalls();
        if (manager)
            m_userInfo = manager->selfUserInfo();
    }
    return m_userInfo;
}

// A missing user gives ID 0.
int64_t QVPChatView::viewerID() {
    auto me = userInfo();
    return me ? me->userID : 0;
}

bool QVPChatView::endsAtNewest(const std::vector<DBChatRow>& list,
                               const std::optional<DBChatRow>& newest) const {
    // Key and row ID both: several rows may share one second.
    return newest && !list.empty() && list.back().message->receiveTime == newest->message->receiveTime &&
           list.back().rowID == newest->rowID;
}

// Every message is queued for the next tick with row ID 0. Its sender is added as a receiver once
// per chatID, and only when the viewer or the sender carries role bit 0 or 2, or private chat is
// enabled. For example, a viewer with role 0 and a sender with role 4 (bit 2) adds the sender.
void QVPChatView::receiveMessage(const std::shared_ptr<QVPChatMessage>& message) {
    if (!message)
        return;
    m_dataToSaveDB.push_back({message, 0});
    for (const auto& user : m_senderChatUsers)
        if (user->chatID == message->senderChatID)
            return;
    auto me = userInfo();
    bool viewerMayChoose = me && (static_cast<uint32_t>(me->role()) & kChatRoleOrganizerOrPanelist);
    bool senderMayBeChosen = (message->role & kChatRoleOrganizerOrPanelist) != 0;
    if (!viewerMayChoose && !senderMayBeChosen && !m_isPrivateEnable)
        return;
    auto user = std::make_shared<QVPUserInfo>();
    user->chatID = message->senderChatID;
    user->userID = message->senderUserID;
    user->userName = message->senderName;
    m_senderChatUsers.push_back(user);
    if (auto bar = m_inputToolView.lock())
        bar->setUserList(m_senderChatUsers);
}

// Timer tick. The newest row is looked up before the batch is inserted, so the check asks whether
// the list already showed the end of the database. If it did, or the database was empty, or the
// list is shorter than a page, the batch is appended. Otherwise the rows are only stored and will
// appear when the user pages forward.
void QVPChatView::delayDisPlay() {
    if (m_dataToSaveDB.empty())
        return;
    int64_t me = viewerID();
    std::vector<DBChatRow>& list = currentList();
    auto newest = m_dbManager->lastObectInDB(m_showOnlyMyChat, me);
    bool show = !newest || endsAtNewest(list, newest) || list.size() < kChatPage;
    // Stored first, so the listed rows carry their row IDs.
    std::vector<DBChatRow> batch = std::move(m_dataToSaveDB);
    m_dataToSaveDB.clear();
    m_dbManager->insertChatInfoTransaction(batch);
    std::vector<os::IndexPath>& added = m_showOnlyMyChat ? m_myChatAddIndexPaths : m_allChatAddIndexPaths;
    if (show) {
        for (const DBChatRow& row : batch) {
            // In only-mine mode, only rows with chatType 1 are appended.
            if (m_showOnlyMyChat && row.message->chatType != 1)
                continue;
            list.push_back(row);
            added.push_back({0, static_cast<long>(list.size()) - 1});
        }
    }
    if (!added.empty())
        QVPShowAddedRows(*m_tableView, list, added, kChatPage);
    // Both lists' pending index paths are cleared, so the next tick starts with none.
    m_allChatAddIndexPaths.clear();
    m_myChatAddIndexPaths.clear();
}

// Returns false after showing an alert when chat is disabled, or when no manager is available or
// the manager refuses. A target user makes the message private (chatType 1); otherwise it goes to
// everyone (chatType 0). On failure the timer is left running as it was.
bool QVPChatView::sendMessage(const std::string& text) {
    if (!m_isChatEnabled) {
        QVPShowAlert("您已经被禁止聊天！");
        return false;
    }
    auto me = userInfo();
    auto message = std::make_shared<QVPChatMessage>();
    if (me) {
        message->senderName = me->userName;
        message->senderUserID = me->userID;
    }
    message->receiveTime = static_cast<int64_t>(std::time(nullptr));
    message->text = text;
    auto parse = QVChatContentParse::sharedInstance();
    message->richText = parse->htmlFromEmotionText(text);
    message->msgID = QVPNewUUID();
    if (m_chatTargetUser) {
        message->chatType = 1;
        message->targetUserID = m_chatTargetUser->userID;
        message->targetUserName = m_chatTargetUser->userName;
    } else {
        message->chatType = 0;
    }
    auto manager = m_playerManager.lock();
    if (!manager)
        manager = QVPSharedPlayerManagerCalls();
    bool sent = false;
    if (manager) {
        // Both the plain text and the rich text are filtered, so the stored copy and the displayed
        // copy carry the same filtered words.
        message->text = manager->textFilter(message->text);
        message->richText = manager->textFilter(message->richText);
        sent = m_chatTargetUser ? manager->chatWithUser(m_chatTargetUser->chatID, *message)
                                : manager->chatWithAll(*message);
    }
    if (!sent) {
        QVPShowAlert("消息发送失败，请重试");
        return false;
    }
    // Pending arrivals are stored and listed before the sent message.
    stopTimer();
    delayDisPlay();
    // Looked up before the sent row is inserted, so a list that was showing the end of the
    // database receives the new row. A list scrolled back into older pages does not.
    auto newest = m_dbManager->lastObectInDB(m_showOnlyMyChat, viewerID());
    DBChatRow row{message, 0};
    m_dbManager->insertChatInfo(row);
    std::vector<DBChatRow>& list = currentList();
    if (!newest || endsAtNewest(list, newest) || list.empty()) {
        list.push_back(row);
        const os::IndexPath path{0, static_cast<long>(list.size()) - 1};
        QVPInsertRowsAndScroll(*m_tableView, {path});
    }
    // The timer restarts at 2 seconds rather than the 1 second set up in commonSetup.
    startTimer(2.0);
    return true;
}

// Flips the mode and refills the newly selected list with the newest page of the database. If the
// database has no rows, the list keeps what it held. Pending arrivals are then flushed into the
// new list.
void QVPChatView::switchMyChat() {
    stopTimer();
    m_showOnlyMyChat = !m_showOnlyMyChat;
    std::vector<DBChatRow>& list = currentList();
    int64_t me = viewerID();
    if (auto newest = m_dbManager->lastObectInDB(m_showOnlyMyChat, me))
        list = QVPNewestWindow(m_dbManager->queryChatInfo(newest->message->receiveTime, newest->rowID, true,
                                                          m_showOnlyMyChat, me),
                               *newest, kChatPage);
    m_tableView->reloadData();
    delayDisPlay();
    applyFilterButtonLook();
    startTimer(2.0);
}

// older true loads the page before the list's first row, false the page after its last row. The
// table reloads only when QVPPullPage reports a change.
void QVPChatView::pullPage(bool older) {
    auto query = [this](const DBChatRow& row, bool before) {
        return m_dbManager->queryChatInfo(row.message->receiveTime, row.rowID, before, m_showOnlyMyChat,
                                          viewerID());
    };
    if (QVPPullPage(currentList(), older, query, kChatPage))
        m_tableView->reloadData();
}

// The header spinner is ended whether or not a page was loaded.
void QVPChatView::pullDown() {
    pullPage(true);
    m_tableView->refreshHeader()->endRefreshing();
}

void QVPChatView::pullUp() {
    pullPage(false);
    m_tableView->refreshFooter()->endRefreshing();
}

// Pending rows are flushed first so their database copies exist when the delete runs. With type
// "msg", rows with that msgID are removed. With type "user", msgID is parsed as a user ID and only
// that sender's public rows (chatType 0) are removed. Any other type still calls the database
// delete but leaves both lists untouched. Both lists are filtered, whichever mode is shown.
void QVPChatView::chatSensor(const std::string& type, const std::string& msgID) {
    delayDisPlay();
    m_dbManager->deleteChatInfo(type, msgID);
    int64_t user = std::strtoll(msgID.c_str(), nullptr, 10);
    auto censored = [&](const DBChatRow& row) {
        if (type == "msg")
            return row.message->msgID == msgID;
        if (type == "user")
            return row.message->chatType == 0 && row.message->senderUserID == user;
        return false;
    };
    for (auto* list : {&m_all, &m_mine})
        list->erase(std::remove_if(list->begin(), list->end(), censored), list->end());
    m_tableView->reloadData();
    os::log("**~~ chat sensor thread, %s", os::isMainThread() ? "<main thread>" : "<not the main thread>");
}

void QVPChatView::reloadData() {
    m_tableView->reloadData();
}

// Clears both lists on screen but leaves the database as it is.
void QVPChatView::onDoubleTeacherStatusChange() {
    m_all.clear();
    m_mine.clear();
    m_tableView->reloadData();
}

// Rewrites each emoji token found in the lookup table as an IMG tag. Tokens not in the table, or
// all tokens when there is no table, stay as text. The six tokens listed below keep their text
// after the image. For example, "a【鼓掌】b" with key k becomes "a<IMG src=\"k\"
// custom=\"false\">【鼓掌】b", and the result is wrapped in one SPAN.
std::string QVPChatView::chatString(const std::string& text) {
    static const char* const kShownWithTitle[] = {"【值得思考】", "【鼓掌】", "【太快了】",
                                                  "【太慢了】",   "【赞同】", "【反对】"};
    const auto& table = QVChatContentParse::sharedInstance()->text2key();
    std::string out;
    size_t last = 0;
    // The lazy pattern matches only ideographs between the brackets, so a token holding letters or
    // digits is copied through unchanged.
    for (auto [begin, end] : QVPFindAll(kChatEmojiTokenPattern, text)) {
        out.append(text, last, begin - last);
        last = end;
        std::string token = text.substr(begin, end - begin);
        if (!table || !table->count(token)) {
            out += token;
            continue;
        }
        const std::string& key = table->at(token);
        bool withTitle = std::any_of(std::begin(kShownWithTitle), std::end(kShownWithTitle),
                                     [&](const char* t) { return token == t; });
        out += "<IMG src=\"" + key + "\" custom=\"false\">";
        if (withTitle)
            out += token;
    }
    // Copies the text after the last token; with no tokens this is the whole input.
    out.append(text, last, std::string::npos);
    return "<SPAN style=\"FONT-SIZE: 10pt; FONT-WEIGHT: normal; COLOR: #000000; FONT-STYLE: normal\">" + out +
           "</SPAN>";
}

// A row outside the list gets height 0. System rows (chatType 2) are measured as system cells only
// outside only-mine mode; every other row is measured from its rich text against a fixed width of
// 320.
double QVPChatView::heightForRow(os::IndexPath path) {
    const std::vector<DBChatRow>& list = currentList();
    if (path.row < 0 || path.row >= static_cast<long>(list.size()))
        return 0;
    const QVPChatMessage& m = *list[static_cast<size_t>(path.row)].message;
    if (m.chatType == 2 && !m_showOnlyMyChat)
        return SystemChatTableViewCell::cellHeightForSystemChatText(QVPLocalized("系统消息") + "：" + m.text,
                                                                    m_tableView->bounds().size.width);
    auto content = QVChatContentParse::sharedInstance()->attributeStringFromHtml(m.richText,
                                                                                 os::Font::systemFont(12), 0);
    return ChatTableViewCell::cellHeightFor(content, 320);
}

// Returns null for a row outside the list. System rows get the system cell with a label and the
// text. Other rows get a heading with sender and time, plus the target for private rows, and the
// viewer's own name is replaced by the localized self label.
std::shared_ptr<os::TableViewCell> QVPChatView::cellForRow(os::TableView& table, os::IndexPath path) {
    const std::vector<DBChatRow>& list = currentList();
    if (path.row < 0 || path.row >= static_cast<long>(list.size()))
        return nullptr;
    const QVPChatMessage& m = *list[static_cast<size_t>(path.row)].message;
    if (m.chatType == 2) {
        auto cell = std::static_pointer_cast<SystemChatTableViewCell>(
            table.dequeueReusableCell(SystemChatTableViewCell::kIdentifier));
        cell->setSelectionStyle(os::CellSelectionStyle::None);
        cell->chatContentLabel()->setMarkup(chatSystemMarkup(QVPLocalized("系统消息"), m.text));
        return cell;
    }
    auto cell = std::static_pointer_cast<ChatTableViewCell>(
        table.dequeueReusableCell(ChatTableViewCell::kIdentifier));
    cell->setSelectionStyle(os::CellSelectionStyle::None);
    int64_t me = viewerID();
    auto viewer = userInfo();
    // Every value from a peer is escaped: a name cannot restyle the heading.
    std::string sender =
        os::escapeMarkupText(viewer && m.senderUserID == me ? QVPLocalized("我") : m.senderName);
    std::string time = os::escapeMarkupText(QVPClockText(m.receiveTime));
    std::string heading;
    // Private rows name both sender and target, each replaced by the self label when it is the
    // viewer, followed by the time.
    if (m.chatType == 1) {
        std::string target =
            os::escapeMarkupText(viewer && m.targetUserID == me ? QVPLocalized("我") : m.targetUserName);
        heading = "<font face='Arial' size=12 color='#b6322c'>" + sender +
                  "</font><font face='Arial' size=12 color='#626262'> 对 </font><font face='Arial' size=12 "
                  "color='#b6322c'>" +
                  target +
                  "</font><font face='Arial' size=12 color='#626262'> 说</font><font face='Arial' size=12 "
                  "color='#b6322c'> " +
                  time + "</font>";
    } else {
        heading = "<font face='Arial' size=12 color='#b6322c'>" + sender +
                  "</font><font face='Arial' size=12 color='#b6322c'> " + time + "</font>";
    }
    cell->titleLabel()->setMarkup(heading);
    cell->setEmojiText(QVChatContentParse::sharedInstance()->attributeStringFromHtml(
        m.richText, os::Font::systemFont(12), 0));
    return cell;
}
