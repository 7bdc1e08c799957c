// QVPQaView: the ready-made questions-and-answers view of a live session.
// The application makes it with create(frame) and hands it to the live
// session manager, which feeds it arrivals, the mute state and the
// reconnect clear on the main thread; the input bar calls sendQuestion.
// Arrivals and cancellations are collected and applied in batches by a
// main-loop timer (2 s; 1 s after a question), stored in the history store
// and paged from it; the table shows at most 20 rows of all records or of
// the viewer's own. The timer holds the view weakly. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/live/qvp_view_interfaces.h"
#include "kit/views/chat/db_manager.h"
#include "os/run_loop.h"
#include "os/view/button.h"
#include "os/view/label.h"
#include "os/view/table_view.h"

class QVPChatInputToolView;

class QaTableViewCell : public os::TableViewCell {
public:
    static constexpr const char* kIdentifier = "qaCell";
    explicit QaTableViewCell(const std::string& reuseIdentifier);

    const std::shared_ptr<os::Label>& flagLabel() const { return m_flagLabel; }
    const std::shared_ptr<os::Label>& contentLabel() const { return m_contentLabel; }
    const std::shared_ptr<os::Label>& authorLabel() const { return m_authorLabel; }

    // 44 without text; else the text's height in the system font at 13 within
    // maxWidth less 68, plus 40, and at least 44.
    static double cellHeightFor(const std::optional<std::string>& text, double maxWidth);
    // "#" and a hexadecimal number whose bits 16-23, 8-15 and 0-7 are red,
    // green and blue; black when it does not read.
    static os::Color colorFromHexString(const std::string& text);

    void layoutSubviews() override;

private:
    std::shared_ptr<os::Label> m_flagLabel;
    std::shared_ptr<os::Label> m_contentLabel;
    std::shared_ptr<os::Label> m_authorLabel;
};

class QVPQaView : public os::View, public QVPQaViewTarget {
public:
    static std::shared_ptr<QVPQaView> create(const os::Rect& frame);
    explicit QVPQaView(const os::Rect& frame); // use create()
    ~QVPQaView() override;

    // QVPQaViewTarget.
    void receiveQuestion(const std::vector<std::shared_ptr<QVPQaData>>& records) override;
    void setIsQaEnabled(bool enabled) override { m_isQaEnabled = enabled; }
    void clearAllQaData() override;
    void setPlayerManager(std::weak_ptr<QVPPlayerManagerCalls> manager) override {
        m_playerManager = std::move(manager);
    }

    bool isQaEnabled() const { return m_isQaEnabled; }
    std::shared_ptr<QVPPlayerManagerCalls> playerManager() const { return m_playerManager.lock(); }
    void setInputToolView(std::weak_ptr<QVPChatInputToolView> bar) { m_inputToolView = std::move(bar); }

    // The viewer's text (trimmed and filtered); true when the session took it.
    bool sendQuestion(const std::string& text);
    void switchMyQa();
    void delayDisPlay();
    void pullDown();
    void pullUp();

    bool onlyMyQaFlag() const { return m_onlyMyQa; }
    const std::vector<DBQaRow>& qaArrays() const { return m_all; }
    const std::vector<DBQaRow>& myQaArrays() const { return m_mine; }
    const std::vector<DBQaRow>& dataToSaveDB() const { return m_dataToSaveDB; }
    const std::shared_ptr<os::TableView>& qaTableView() const { return m_tableView; }
    const std::shared_ptr<os::Button>& onlyMyQaBtn() const { return m_onlyMyQaBtn; }
    double timerInterval() const;
    const std::shared_ptr<os::Timer>& timer() const { return m_timer; }

    void layoutSubviews() override;

private:
    void commonSetup();
    void startTimer(double seconds);
    void stopTimer();
    std::vector<DBQaRow>& shownWindow() { return m_onlyMyQa ? m_mine : m_all; }
    // The page before (`older`) or after the shown rows, joined to them; the
    // refresh control ends half a second later.
    void pullPage(bool older);
    int64_t viewerID() const;
    bool atNewest(const std::vector<DBQaRow>& window, const std::optional<DBQaRow>& newest) const;
    std::shared_ptr<os::TableViewCell> cellForRow(os::TableView& table, os::IndexPath path);
    void applyFilterButtonLook();
    void endRefreshingLater(bool header);

    bool m_isQaEnabled = true;
    bool m_onlyMyQa = false;
    std::weak_ptr<QVPPlayerManagerCalls> m_playerManager;
    std::weak_ptr<QVPChatInputToolView> m_inputToolView;
    std::shared_ptr<os::TableView> m_tableView;
    std::shared_ptr<os::Button> m_onlyMyQaBtn;
    std::vector<DBQaRow> m_all;
    std::vector<DBQaRow> m_mine;
    std::vector<os::IndexPath> m_addAll, m_addMine, m_removeAll, m_removeMine;
    std::shared_ptr<DBManager> m_dbManager;
    std::vector<DBQaRow> m_dataToSaveDB;
    std::vector<std::string> m_qaIDsDeleteInDB;
    std::shared_ptr<os::Timer> m_timer;
};
