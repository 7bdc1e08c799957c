// QVPInvestigationView: the ready-made vote and survey view of a live
// session. The application makes it with create(frame) and hands it to the
// live session manager, which feeds it each parsed vote command
// (receiveVote) on the main thread. The view lists the votes by theme (a
// row per vote id, in order of arrival), shows the current vote's questions
// (single choice, multiple choice, essay), submits the viewer's answers
// through the manager, shows published results with a percentage bar per
// option, and holds the viewer on an open forced vote until it is submitted
// or its result is published. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kit/live/qvp_view_interfaces.h"
#include "kit/views/vote/vote_cells.h"
#include "kit/views/vote/vote_theme_view.h"
#include "kit/views/vote/vote_themes_list_view.h"
#include "os/view/button.h"
#include "os/view/gesture_recognizer.h"
#include "os/view/table_view.h"

class QVPInvestigationView : public os::View, public QVPInvestigationViewTarget {
public:
    static std::shared_ptr<QVPInvestigationView> create(const os::Rect& frame);
    explicit QVPInvestigationView(const os::Rect& frame); // use create()

    // QVPInvestigationViewTarget.
    void receiveVote(const std::vector<std::shared_ptr<QVPInvestigation>>& votes) override;
    void setPlayerManager(std::weak_ptr<QVPPlayerManagerCalls> manager) override {
        m_playerManager = std::move(manager);
    }

    // True while a forced vote is open.
    bool hasForceInvestigation() const { return !m_forceInvestigations.empty(); }
    // The send button's action.
    void submit();
    // The theme list's selection and the header's click.
    void selectTheme(long row);
    void toggleThemeList();
    // The tap on the vote table while the list is open or an essay is edited.
    void voteTableViewTapHandler();

    const std::shared_ptr<os::TableView>& voteTableView() const { return m_voteTableView; }
    const std::shared_ptr<VoteThemeView>& voteThemeView() const { return m_voteThemeView; }
    const std::shared_ptr<VoteThemesListView>& voteThemeListView() const { return m_voteThemeListView; }
    const std::shared_ptr<os::Button>& sendButton() const { return m_sendButton; }
    const std::shared_ptr<QVPInvestigation>& currentInvestigation() const { return m_currentInvestigation; }
    const std::vector<std::string>& investigationsIDArray() const { return m_ids; }
    const std::vector<std::string>& investigationsThemesArray() const { return m_themes; }
    bool hasTapGesture() const { return m_tapGes != nullptr; }

    void layoutSubviews() override;

private:
    void commonSetup();
    void setUpTable();
    bool hasAllQuestionsBeenAnswered() const;
    bool isCurrentInvestigationDisabled() const;
    bool isSubmitted(const std::string& id) const;
    void updateSendButtonStatus();
    void setSendButtonLook(const std::string& title, const std::string& background);
    void addTapGesture();
    void removeTapGesture();
    void closeThemeList();
    std::shared_ptr<os::TableViewCell> cellFor(os::TableView& table, os::IndexPath path);
    std::shared_ptr<os::View> headerFor(long section) const;
    std::shared_ptr<os::View> footerFor(long section) const;
    bool publishedChoice(long section) const;
    std::shared_ptr<QVPInvestigationQuestion> question(long section) const;
    void selectOption(os::IndexPath path);
    void essayChanged(os::TextView& textView);
    void tableDidScroll();
    std::shared_ptr<QVPPlayerManagerCalls> manager() const;

    std::weak_ptr<QVPPlayerManagerCalls> m_playerManager;
    std::shared_ptr<os::TableView> m_voteTableView;
    std::shared_ptr<VoteThemeView> m_voteThemeView;
    std::shared_ptr<VoteThemesListView> m_voteThemeListView;
    std::shared_ptr<os::Button> m_sendButton;
    std::map<std::string, std::shared_ptr<QVPInvestigation>> m_investigationsDic;
    std::vector<std::string> m_themes;
    std::vector<std::string> m_ids;
    std::vector<std::string> m_submitted;
    std::shared_ptr<QVPInvestigation> m_currentInvestigation;
    std::shared_ptr<os::TapGestureRecognizer> m_tapGes;
    std::set<std::string> m_forceInvestigations;
};
