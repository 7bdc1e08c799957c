// QVPChatView: the ready-made chat panel of a live session. The application
// makes it with create(frame) and hands it to the live session manager,
// which feeds it received messages, censorship and the mute state on the
// main thread. Received messages are collected and shown in batches by a
// main-loop timer (1 s, 2 s after a send or a filter switch), stored in the
// history store (DBManager) and paged from it; the list shows at most 20
// rows of all messages or of the viewer's own. The viewer sends to everyone
// or to one collected sender. The timer holds the view weakly: a view its
// owner dropped is destroyed and its timer invalidated. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/live/qvp_view_interfaces.h"
#include "kit/views/chat/db_manager.h"
#include "os/run_loop.h"
#include "os/view/button.h"
#include "os/view/table_view.h"
#include "os/view/view.h"

class QVPChatInputToolView;

class QVPChatView : public os::View, public QVPChatViewTarget {
public:
    static std::shared_ptr<QVPChatView> create(const os::Rect& frame);
    explicit QVPChatView(const os::Rect& frame); // use create()
    ~QVPChatView() override;

    // QVPChatViewTarget.
    void receiveMessage(const std::shared_ptr<QVPChatMessage>& message) override;
    void chatSensor(const std::string& type, const std::string& msgID) override;
    void setIsChatEnabled(bool enabled) override { m_isChatEnabled = enabled; }
    void setPlayerManager(std::weak_ptr<QVPPlayerManagerCalls> manager) override {
        m_playerManager = std::move(manager);
    }

    bool isChatEnabled() const { return m_isChatEnabled; }
    std::shared_ptr<QVPPlayerManagerCalls> playerManager() const { return m_playerManager.lock(); }
    bool isPrivateEnable() const { return m_isPrivateEnable; }
    void setIsPrivateEnable(bool enable) { m_isPrivateEnable = enable; }
    const std::shared_ptr<QVPUserInfo>& chatTargetUser() const { return m_chatTargetUser; }
    void setChatTargetUser(std::shared_ptr<QVPUserInfo> user) { m_chatTargetUser = std::move(user); }
    void setInputToolView(std::weak_ptr<QVPChatInputToolView> bar) { m_inputToolView = std::move(bar); }

    // Sends the viewer's text; true when the session took it.
    bool sendMessage(const std::string& text);
    // The filter button's action.
    void switchMyChat();
    // Shows and stores the pending batch (the timer's action).
    void delayDisPlay();
    void reloadData();
    void onDoubleTeacherStatusChange();
    // Typed text to chat HTML with the emoji table, wrapped in a SPAN.
    std::string chatString(const std::string& text);
    // The viewer: taken from the manager (or the shared one) once it has one.
    std::shared_ptr<QVPUserInfo> userInfo();
    // The refresh header's and footer's actions.
    void pullDown();
    void pullUp();

    bool showOnlyMyChatFlag() const { return m_showOnlyMyChat; }
    const std::vector<DBChatRow>& historyChatInfoArray() const { return m_all; }
    const std::vector<DBChatRow>& myChatInfoArray() const { return m_mine; }
    const std::vector<std::shared_ptr<QVPUserInfo>>& senderChatUsers() const { return m_senderChatUsers; }
    const std::shared_ptr<os::TableView>& historyChatInfoTableView() const { return m_tableView; }
    const std::shared_ptr<os::Button>& onlyMyChatBtn() const { return m_onlyMyChatBtn; }
    // The batch period of the running timer (0 when none runs).
    double timerInterval() const;
    const std::shared_ptr<os::Timer>& timer() const { return m_timer; }

    void layoutSubviews() override;

private:
    void commonSetup();
    void startTimer(double seconds);
    void stopTimer();
    std::vector<DBChatRow>& currentList() { return m_showOnlyMyChat ? m_mine : m_all; }
    // The page before (`older`) or after the shown rows, joined to them.
    void pullPage(bool older);
    int64_t viewerID();
    bool endsAtNewest(const std::vector<DBChatRow>& list, const std::optional<DBChatRow>& newest) const;
    std::shared_ptr<os::TableViewCell> cellForRow(os::TableView& table, os::IndexPath path);
    double heightForRow(os::IndexPath path);
    void applyFilterButtonLook();

    bool m_isPrivateEnable = true;
    bool m_isChatEnabled = true;
    bool m_showOnlyMyChat = false;
    std::shared_ptr<QVPUserInfo> m_chatTargetUser;
    std::weak_ptr<QVPChatInputToolView> m_inputToolView;
    std::weak_ptr<QVPPlayerManagerCalls> m_playerManager;
    std::shared_ptr<os::TableView> m_tableView;
    std::shared_ptr<os::Button> m_onlyMyChatBtn;
    std::vector<DBChatRow> m_all;
    std::vector<DBChatRow> m_mine;
    std::vector<os::IndexPath> m_allChatAddIndexPaths, m_myChatAddIndexPaths;
    std::vector<DBChatRow> m_dataToSaveDB;
    std::shared_ptr<DBManager> m_dbManager;
    std::vector<std::shared_ptr<QVPUserInfo>> m_senderChatUsers;
    std::shared_ptr<QVPUserInfo> m_userInfo;
    std::shared_ptr<os::Timer> m_timer;
};
