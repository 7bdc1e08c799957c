/*
 * Lists the votes received from the live session by theme, shows the current vote's questions in a
 * table, and submits the viewer's answers through the player manager. receiveVote is the only way
 * votes come in. It keeps m_investigationsDic by id, appends parallel rows to m_ids and m_themes,
 * and picks m_currentInvestigation, with a forced vote taking over from an unforced one. Every
 * table, button, list and gesture callback captures a weak pointer and goes back to one private
 * method. Those methods read the current vote, and the reloads rebuild cells from it. The view
 * must be built through create, because setup calls shared_from_this.
 */
#include "kit/views/vote/qvp_investigation_view.h"

#include <algorithm>

#include "kit/common/qvp_log.h"
#include "kit/views/qvp_view_support.h"
#include "os/log.h"
#include "os/user_defaults.h"
#include "os/view/label.h"
#include "os/view/text_field.h"

namespace {

// The platform's white space and line ends at either end of a text (the
// full-width space of Chinese input included).
std::string trimmedEssay(const std::string& text) {
    // Each entry is a UTF-8 byte sequence, compared byte for byte against the text, so a
    // multi-byte blank such as U+3000 is cut as one unit.
    static const char* const kBlanks[] = {
        " ",      "\t",     "\n",     "\r",     "\v",     "\f",     "\u0085", "\u00a0", "\u1680",
        "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
        "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    size_t begin = 0;
    size_t end = text.size();
    for (bool cut = true; cut && begin < end;) {
        cut = false;
        for (const char* blank : kBlanks) {
            const std::string b(blank);
            if (text.compare(begin, b.size(), b) == 0 && begin + b.size() <= end) {
                begin += b.size();
                cut = true;
            }
        }
    }
    for (bool cut = true; cut && begin < end;) {
        cut = false;
        for (const char* blank : kBlanks) {
            const std::string b(blank);
            // The length check comes first, so end - b.size() cannot wrap below zero on a short
            // remainder.
            if (end - begin >= b.size() && text.compare(end - b.size(), b.size(), b) == 0) {
                end -= b.size();
                cut = true;
            }
        }
    }
    // Example: " More examples \n" has one space cut at the front, and "\n" then " " cut at the
    // back, giving "More examples".
    return text.substr(begin, end - begin);
}

// Only the first preferred language counts. A missing or non-array setting, an empty array or a
// non-string first entry gives false and the English footer.
bool chineseFirst() {
    const nlohmann::json languages = os::UserDefaults::standard().objectForKey("AppleLanguages");
    if (!languages.is_array() || languages.empty() || !languages[0].is_string())
        return false;
    const std::string first = languages[0].get<std::string>();
    // These are exact string matches, so any other tag, including other Chinese tags, gives false.
    return first == "zh-Hans" || first == "zh-Hans-CN";
}

constexpr const char* kSubmit = "提交";
constexpr const char* kSubmitted = "已提交";
constexpr const char* kOpenBackground = "chat-mine-checked-bg@2x";

} // namespace

// On its own the constructor leaves every subview null. create runs commonSetup afterwards.
QVPInvestigationView::QVPInvestigationView(const os::Rect& frame) : os::View(frame) {}

std::shared_ptr<QVPInvestigationView> QVPInvestigationView::create(const os::Rect& frame) {
    auto view = std::make_shared<QVPInvestigationView>(frame);
    // commonSetup needs shared_from_this, which only works once an owning shared_ptr exists, so it
    // cannot run inside the constructor.
    view->commonSetup();
    return view;
}

std::shared_ptr<QVPPlayerManagerCalls> QVPInvestigationView::manager() const {
    auto manager = m_playerManager.lock();
    // If the weak manager was never set or has expired, the shared calls object is used instead.
    // The result can still be null, and submit checks for that.
    return manager ? manager : QVPSharedPlayerManagerCalls();
}

void QVPInvestigationView::commonSetup() {
    // The subviews hold these closures, so a strong capture would keep this view alive through its
    // own children. A weak one lets it go, and the callbacks then do nothing.
    std::weak_ptr<QVPInvestigationView> weak =
        std::static_pointer_cast<QVPInvestigationView>(shared_from_this());
    m_voteTableView = std::make_shared<os::TableView>();
    setUpTable();
    addSubview(m_voteTableView);

    m_voteThemeView = VoteThemeView::create(os::Rect());
    m_voteThemeView->setClick([weak] {
        if (auto self = weak.lock())
            self->toggleThemeList();
    });
    addSubview(m_voteThemeView);

    m_voteThemeListView = VoteThemesListView::create(os::Rect());
    m_voteThemeListView->setHidden(true);
    // m_themes is still empty here. receiveVote hands the list the new array after each batch.
    m_voteThemeListView->setDataArray(m_themes);
    m_voteThemeListView->setSelectRow([weak](long row) {
        if (auto self = weak.lock())
            self->selectTheme(row);
    });
    addSubview(m_voteThemeListView);

    m_sendButton = std::make_shared<os::Button>();
    // The button starts with the open look but stays hidden until updateSendButtonStatus or
    // selectTheme shows it for a vote.
    setSendButtonLook(kSubmit, kOpenBackground);
    m_sendButton->setHidden(true);
    m_sendButton->addTarget([weak](os::Button&) {
        if (auto self = weak.lock())
            self->submit();
    });
    addSubview(m_sendButton);
    setNeedsLayout();
}

void QVPInvestigationView::setUpTable() {
    std::weak_ptr<QVPInvestigationView> weak =
        std::static_pointer_cast<QVPInvestigationView>(shared_from_this());
    auto& table = *m_voteTableView;
    table.registerCell(VoteChoiceTypeCell::kIdentifier,
                       [](const std::string& id) { return std::make_shared<VoteChoiceTypeCell>(id); });
    table.registerCell(VoteEssayTypeCell::kIdentifier,
                       [](const std::string& id) { return std::make_shared<VoteEssayTypeCell>(id); });
    table.setShowsSeparators(false);
    auto footer = std::make_shared<os::View>();
    footer->setBackgroundColor(os::Color::clear());
    table.setTableFooterView(footer);

    os::TableViewDataSource source;
    // There is one section per question of the current vote, and 0 while no vote has arrived.
    source.numberOfSections = [weak](os::TableView&) -> long {
        auto self = weak.lock();
        return self && self->m_currentInvestigation
                   ? static_cast<long>(self->m_currentInvestigation->questions.size())
                   : 0;
    };
    source.numberOfRows = [weak](os::TableView&, long section) -> long {
        auto self = weak.lock();
        auto q = self ? self->question(section) : nullptr;
        if (!q)
            return 0;
        // An essay question (type 2) has one row holding its text view. A choice question has one
        // row per option.
        return q->questionType == 2 ? 1 : static_cast<long>(q->options.size());
    };
    source.cellForRow = [weak](os::TableView& t, os::IndexPath path) -> std::shared_ptr<os::TableViewCell> {
        auto self = weak.lock();
        return self ? self->cellFor(t, path) : nullptr;
    };
    table.setDataSource(std::move(source));

    os::TableViewDelegate delegate;
    // Essay rows and unknown sections are 80 high, an out-of-range row is 44, and a choice row
    // measures its option text against the table width.
    delegate.heightForRow = [weak](os::TableView& t, os::IndexPath path) -> double {
        auto self = weak.lock();
        auto q = self ? self->question(path.section) : nullptr;
        if (!q || q->questionType == 2)
            return 80;
        if (path.row < 0 || path.row >= static_cast<long>(q->options.size()))
            return 44;
        return VoteChoiceTypeCell::cellHeightFor(q->options[static_cast<size_t>(path.row)]->content,
                                                 t.bounds().size.width);
    };
    delegate.viewForHeader = [weak](os::TableView&, long section) -> std::shared_ptr<os::View> {
        auto self = weak.lock();
        return self ? self->headerFor(section) : nullptr;
    };
    delegate.heightForHeader = [](os::TableView&, long) { return 50.0; };
    delegate.viewForFooter = [weak](os::TableView&, long section) -> std::shared_ptr<os::View> {
        auto self = weak.lock();
        return self ? self->footerFor(section) : nullptr;
    };
    // The 20-high footer holds the participants-and-score label of a published choice question.
    // Every other section gets a 1-high separator; these heights match what footerFor builds.
    delegate.heightForFooter = [weak](os::TableView&, long section) {
        auto self = weak.lock();
        return self && self->publishedChoice(section) ? 20.0 : 1.0;
    };
    delegate.didSelectRow = [weak](os::TableView&, os::IndexPath path) {
        if (auto self = weak.lock())
            self->selectOption(path);
    };
    delegate.didScroll = [weak](os::TableView&) {
        if (auto self = weak.lock())
            self->tableDidScroll();
    };
    table.setDelegate(std::move(delegate));
}

void QVPInvestigationView::layoutSubviews() {
    // "V:|-5-[header(40)]-5-[table]-5-[send(31)]-10-|", the table and the
    // header full width, the button 90 wide and centred, and the theme list
    // (130 x 200) below the header, over the table.
    const os::Rect b = bounds();
    m_voteThemeView->setFrame(os::Rect(0, 5, b.size.width, 40));
    // 96 is the 50 above the table plus 5 + 31 + 10 below it. Held at 0 for short views; a
    // 600-high view gives a 504-high table.
    m_voteTableView->setFrame(os::Rect(0, 50, b.size.width, std::max(0.0, b.size.height - 96)));
    // Example: in a 375 x 600 view the button sits at (142.5, 559), which leaves 10 below it.
    m_sendButton->setFrame(os::Rect((b.size.width - 90) / 2, b.size.height - 41, 90, 31));
    m_voteThemeListView->setFrame(os::Rect(8, 53, 130, 200));
}

// Returns null for a missing vote or any section out of range, and every caller treats null as an
// empty section.
std::shared_ptr<QVPInvestigationQuestion> QVPInvestigationView::question(long section) const {
    if (!m_currentInvestigation || section < 0 ||
        section >= static_cast<long>(m_currentInvestigation->questions.size()))
        return nullptr;
    return m_currentInvestigation->questions[static_cast<size_t>(section)];
}

bool QVPInvestigationView::isSubmitted(const std::string& id) const {
    return std::find(m_submitted.begin(), m_submitted.end(), id) != m_submitted.end();
}

// Disabled means submitted in this view or result published. A terminated but unpublished vote
// stays answerable.
bool QVPInvestigationView::isCurrentInvestigationDisabled() const {
    return m_currentInvestigation &&
           (isSubmitted(m_currentInvestigation->ID) || m_currentInvestigation->isResultPublished);
}

// With no vote there is nothing to block. Null questions are skipped, an essay needs a non-empty
// trimmed answer, and a choice question needs at least one selected option.
bool QVPInvestigationView::hasAllQuestionsBeenAnswered() const {
    if (!m_currentInvestigation)
        return true;
    for (const auto& q : m_currentInvestigation->questions) {
        if (!q)
            continue;
        if (q->questionType == 2) {
            if (q->essayAnswer.empty())
                return false;
            continue;
        }
        if (std::none_of(q->options.begin(), q->options.end(),
                         [](const auto& o) { return o && o->isSelected; }))
            return false;
    }
    return true;
}

void QVPInvestigationView::setSendButtonLook(const std::string& title, const std::string& background) {
    m_sendButton->setTitle(QVPLocalized(title));
    m_sendButton->setBackgroundImage(QVPViewsImage(background), {10, 17, 10, 17});
}

void QVPInvestigationView::updateSendButtonStatus() {
    if (!m_currentInvestigation)
        return;
    // A published vote takes no more answers, so the button is hidden whatever the submitted
    // state.
    if (m_currentInvestigation->isResultPublished) {
        m_sendButton->setHidden(true);
        return;
    }
    if (isSubmitted(m_currentInvestigation->ID))
        setSendButtonLook(kSubmitted, "vote_submit_disabled@2x");
    else
        setSendButtonLook(kSubmit, kOpenBackground);
    m_sendButton->setHidden(false);
}

void QVPInvestigationView::receiveVote(const std::vector<std::shared_ptr<QVPInvestigation>>& votes) {
    bool switchedToForced = false;
    for (const auto& vote : votes) {
        if (!vote)
            continue;
        const std::string& id = vote->ID;
        // m_forceInvestigations holds the ids of forced votes still open. A forced record that is
        // published or terminated removes its id; unforced records leave the set alone.
        if (vote->isForce) {
            if (vote->isResultPublished || vote->hasTerminated)
                m_forceInvestigations.erase(id);
            else
                m_forceInvestigations.insert(id);
        }
        // A known id adds no row. Its new record replaces the old one, and if it is on screen the
        // table and button are refreshed.
        if (m_investigationsDic.count(id)) {
            if (m_currentInvestigation && m_currentInvestigation->ID == id) {
                m_currentInvestigation = vote;
                m_voteTableView->reloadData();
                updateSendButtonStatus();
            }
            // Publishing frees the header in case this vote was holding it, and the arrow then
            // follows the list's visibility.
            if (vote->isResultPublished) {
                m_voteThemeView->setLocked(false);
                m_voteThemeView->setIconUp(!m_voteThemeListView->isHidden());
            }
        } else {
            // A row for every id, an empty one for a vote without a theme,
            // so that row i always selects the vote with id i.
            m_themes.push_back(vote->theme);
            m_ids.push_back(id);
            m_voteThemeView->setCount(m_ids.size());
            // The first vote that ever arrives becomes current, and it locks the header at once if
            // it is forced.
            if (!m_currentInvestigation) {
                m_currentInvestigation = vote;
                m_voteTableView->reloadData();
                updateSendButtonStatus();
                m_voteThemeView->setCurrentTheme(vote->theme);
                if (vote->isForce)
                    m_voteThemeView->setLocked(true);
            }
        }
        // Both branches store the newest record under its id, which selectTheme later looks up
        // through m_ids.
        m_investigationsDic[id] = vote;
        // A forced vote takes over only from an unforced current vote, and only the first forced
        // vote in a batch does. Example: with "v1" current, a batch of forced "f1" and "f2"
        // switches to "f1", and "f2" then finds a forced vote current and waits.
        if (m_currentInvestigation && !m_currentInvestigation->isForce && vote->isForce &&
            !switchedToForced) {
            m_voteThemeView->setCurrentTheme(vote->theme);
            m_voteThemeView->setLocked(true);
            m_currentInvestigation = vote;
            m_voteTableView->reloadData();
            updateSendButtonStatus();
            switchedToForced = true;
        }
    }
    // The theme list is rebuilt once per batch, after all the rows are added.
    m_voteThemeListView->setDataArray(m_themes);
    m_voteThemeListView->reloadData();
}

void QVPInvestigationView::addTapGesture() {
    // At most one recognizer is kept, so repeated calls from the list and essay editing add
    // nothing.
    if (m_tapGes)
        return;
    std::weak_ptr<QVPInvestigationView> weak =
        std::static_pointer_cast<QVPInvestigationView>(shared_from_this());
    m_tapGes = std::make_shared<os::TapGestureRecognizer>([weak](os::GestureRecognizer&) {
        if (auto self = weak.lock())
            self->voteTableViewTapHandler();
    });
    m_voteTableView->addGestureRecognizer(m_tapGes);
}

void QVPInvestigationView::removeTapGesture() {
    if (!m_tapGes)
        return;
    // The recognizer is detached from the table before the last reference here is dropped.
    m_voteTableView->removeGestureRecognizer(m_tapGes.get());
    m_tapGes.reset();
}

void QVPInvestigationView::closeThemeList() {
    m_voteThemeListView->setHidden(true);
    removeTapGesture();
}

void QVPInvestigationView::toggleThemeList() {
    if (m_voteThemeListView->isHidden()) {
        m_voteThemeListView->setHidden(false);
        addTapGesture();
    } else {
        closeThemeList();
    }
}

void QVPInvestigationView::selectTheme(long row) {
    // The viewer is held only while the current vote is forced and still open, meaning not
    // submitted and not published.
    const bool held =
        m_currentInvestigation && !isCurrentInvestigationDisabled() && m_currentInvestigation->isForce;
    // While held, or for a row out of range, the list just closes without switching.
    if (held || row < 0 || row >= static_cast<long>(m_ids.size())) {
        closeThemeList();
        return;
    }
    const size_t i = static_cast<size_t>(row);
    m_voteThemeView->switchUpDownIcon();
    m_voteThemeView->setCurrentTheme(m_themes[i]);
    // Every id in m_ids was stored in m_investigationsDic by receiveVote, so this lookup finds the
    // row's vote.
    m_currentInvestigation = m_investigationsDic[m_ids[i]];
    m_voteTableView->reloadData();
    const auto& vote = *m_currentInvestigation;
    const bool submitted = isSubmitted(vote.ID);
    // Switching to an open forced vote locks the header again until that vote is submitted or
    // published.
    m_voteThemeView->setLocked(vote.isForce && !submitted && !vote.isResultPublished);
    if (submitted) {
        setSendButtonLook(kSubmitted, "vote_submit_disabled");
        m_sendButton->setHidden(false);
    } else if (vote.isResultPublished) {
        m_sendButton->setHidden(true);
    } else {
        setSendButtonLook(kSubmit, kOpenBackground);
        m_sendButton->setHidden(false);
    }
    closeThemeList();
}

// Closes the list (the arrow points down unless the header is locked), drops the tap recognizer
// and ends editing, which takes the focus away from an essay's text view.
void QVPInvestigationView::voteTableViewTapHandler() {
    if (!m_voteThemeListView->isHidden()) {
        m_voteThemeListView->setHidden(true);
        if (!m_voteThemeView->locked())
            m_voteThemeView->setIconUp(false);
    }
    removeTapGesture();
    os::endEditing(*this);
}

void QVPInvestigationView::submit() {
    // The order of checks matters. A missing or disabled vote returns silently, unanswered
    // questions show an alert, a missing manager returns silently, and a refused submission logs
    // and alerts with nothing changed.
    if (!m_currentInvestigation || isCurrentInvestigationDisabled())
        return;
    if (!hasAllQuestionsBeenAnswered()) {
        QVPShowAlert("还有问题没有作答，无法提交！");
        return;
    }
    auto calls = manager();
    if (!calls)
        return;
    if (!calls->submitInvestigation(*m_currentInvestigation)) {
        QVP_LOG("投票提交失败");
        QVPShowAlert("提交失败，请重试！");
        return;
    }
    setSendButtonLook(kSubmitted, "vote_submit_disabled@2x");
    // Recording the id makes the vote disabled. The reload then shows disabled check images and
    // hides the essay editors, and a second submit returns at the first check.
    m_submitted.push_back(m_currentInvestigation->ID);
    m_voteTableView->reloadData();
    // A locked header means this was the forced vote holding the viewer, so its id leaves the
    // open-forced set and switching is allowed again.
    if (m_voteThemeView->locked()) {
        m_forceInvestigations.erase(m_currentInvestigation->ID);
        m_voteThemeView->setLocked(false);
        m_voteThemeView->setIconUp(!m_voteThemeListView->isHidden());
    }
}

bool QVPInvestigationView::publishedChoice(long section) const {
    auto q = question(section);
    // question returns a non-null question only when m_currentInvestigation is set, so the
    // dereference has a vote behind it.
    return q && m_currentInvestigation->isResultPublished && q->questionType != 2;
}

std::shared_ptr<os::TableViewCell> QVPInvestigationView::cellFor(os::TableView& table, os::IndexPath path) {
    auto q = question(path.section);
    if (!q)
        return nullptr;
    const bool disabled = isCurrentInvestigationDisabled();
    if (q->questionType == 2) {
        auto cell = std::static_pointer_cast<VoteEssayTypeCell>(
            table.dequeueReusableCell(VoteEssayTypeCell::kIdentifier));
        if (!cell)
            return nullptr;
        cell->setSelectionStyle(os::CellSelectionStyle::None);
        // A disabled vote hides the essay's text view and background, so the cell shows no editor.
        cell->textView()->setHidden(disabled);
        cell->bgImageView()->setHidden(disabled);
        if (!disabled) {
            std::weak_ptr<QVPInvestigationView> weak =
                std::static_pointer_cast<QVPInvestigationView>(shared_from_this());
            // Cells are reused, so the text comes from the model, and the delegate and tag are set
            // again for this section.
            cell->textView()->setText(q->essayAnswer);
            os::TextViewDelegate delegate;
            delegate.didBeginEditing = [weak](os::TextView&) {
                if (auto self = weak.lock())
                    self->addTapGesture();
            };
            delegate.didChange = [weak](os::TextView& textView) {
                if (auto self = weak.lock())
                    self->essayChanged(textView);
            };
            cell->textView()->setDelegate(std::move(delegate));
            // The tag carries the section times 1000, and essayChanged divides it back: section 1
            // gives tag 1000, which maps back to section 1.
            cell->textView()->setTag(path.section * 1000);
        }
        return cell;
    }
    auto cell = std::static_pointer_cast<VoteChoiceTypeCell>(
        table.dequeueReusableCell(VoteChoiceTypeCell::kIdentifier));
    // For an out-of-range row or a null option, the reused cell comes back as it was, unfilled.
    if (!cell || path.row < 0 || path.row >= static_cast<long>(q->options.size()) ||
        !q->options[static_cast<size_t>(path.row)])
        return cell;
    cell->setSelectionStyle(os::CellSelectionStyle::None);
    const auto& option = *q->options[static_cast<size_t>(path.row)];
    // "A、", "B、" ... (past the printable letters the mark is "?").
    const char mark = path.row < 62 ? static_cast<char>('A' + path.row) : '?';
    cell->contentLabel()->setText(std::string(1, mark) + "、" + option.content);
    if (m_currentInvestigation->isResultPublished) {
        cell->checkImageView()->setImage(nullptr);
        cell->correctImageView()->setImage(QVPViewsImage("vote_correct@2x"));
        cell->correctImageView()->setHidden(!option.isCorrectItem);
        // Nobody took part: a share of 0 rather than 0 / 0.
        const double share = q->totalSumOfUsers ? static_cast<double>(option.totalSumOfUsers) /
                                                      static_cast<double>(q->totalSumOfUsers)
                                                : 0.0;
        cell->percentageView()->setHidden(false);
        cell->percentageView()->setPercentage(share);
    } else {
        // The image name is built from its parts. A multiple-choice option that is selected on a
        // submitted vote gives "multi_checked_disabled@2x".
        std::string name = q->questionType == 0 ? "single" : "multi";
        name += option.isSelected ? "_checked" : "_unchecked";
        if (disabled)
            name += "_disabled";
        cell->checkImageView()->setImage(QVPViewsImage(name + "@2x"));
        cell->correctImageView()->setHidden(true);
        cell->percentageView()->setHidden(true);
    }
    return cell;
}

std::shared_ptr<os::View> QVPInvestigationView::headerFor(long section) const {
    auto q = question(section);
    const double width = m_voteTableView->bounds().size.width;
    auto header = std::make_shared<os::View>(os::Rect(0, 0, width, 50));
    auto label = std::make_shared<os::Label>(os::Rect(0, 0, width, 50));
    if (q) {
        std::string kind;
        if (q->questionType == 0)
            kind = "【" + QVPLocalized("单选") + "】";
        else if (q->questionType == 1)
            kind = "【" + QVPLocalized("多选") + "】";
        // The header text is two spaces, the 1-based number, the mark, the question and its kind.
        // An essay question gets no kind suffix.
        label->setText("  " + std::to_string(section + 1) + "、" + q->content + kind);
    }
    label->setTextColor(QVPRGB(182, 50, 44));
    header->addSubview(label);
    return header;
}

std::shared_ptr<os::View> QVPInvestigationView::footerFor(long section) const {
    const double width = m_voteTableView->bounds().size.width;
    // Without a published choice question there is just a 1-high separator, matching
    // heightForFooter.
    if (!publishedChoice(section)) {
        auto line = std::make_shared<os::View>(os::Rect(0, 0, width, 1));
        line->setBackgroundColor(QVPRGB(232, 232, 232));
        return line;
    }
    auto q = question(section);
    auto footer = std::make_shared<os::View>(os::Rect(0, 0, width, 20));
    auto line = std::make_shared<os::View>(os::Rect(0, 19, width, 1));
    line->setBackgroundColor(QVPRGB(232, 232, 232));
    footer->addSubview(line);
    auto label = std::make_shared<os::Label>(os::Rect(0, 0, std::max(0.0, width - 20), 20));
    label->setTextAlignment(os::TextAlignment::Right);
    label->setFont(os::Font::systemFont(12));
    label->setTextColor(os::Color::rgba(0.5, 0.5, 0.5));
    const std::string users = std::to_string(q->totalSumOfUsers);
    const std::string score = std::to_string(q->score);
    // The language is read each time a footer is built, so a changed setting shows after the next
    // reload.
    label->setText(chineseFirst() ? "共（" + users + "人）参与，分数：" + score + "    "
                                  : "number of people:" + users + ", score:" + score + "    ");
    footer->addSubview(label);
    return footer;
}

void QVPInvestigationView::selectOption(os::IndexPath path) {
    auto q = question(path.section);
    // Taps are ignored on a disabled vote, on essay rows and on rows past the options.
    if (!q || isCurrentInvestigationDisabled() || q->questionType == 2 || path.row < 0 ||
        path.row >= static_cast<long>(q->options.size()))
        return;
    auto& tapped = q->options[static_cast<size_t>(path.row)];
    if (!tapped)
        return;
    // Type 1 toggles the tapped option. Any other type clears the others and selects the tapped
    // one, so tapping the selected option again keeps it selected.
    if (q->questionType == 1) {
        tapped->isSelected = !tapped->isSelected;
    } else {
        for (auto& option : q->options)
            if (option && option != tapped)
                option->isSelected = false;
        tapped->isSelected = true;
    }
    m_voteTableView->reloadData();
}

void QVPInvestigationView::essayChanged(os::TextView& textView) {
    auto q = question(textView.tag() / 1000);
    if (q)
        q->essayAnswer = trimmedEssay(textView.text());
}

void QVPInvestigationView::tableDidScroll() {
    const double y = m_voteTableView->contentOffset().y;
    if (y < 0)
        return;
    os::EdgeInsets inset = m_voteTableView->contentInset();
    // Scrolling down shrinks the top inset by up to 50, the section header height: an offset of 30
    // gives -30, and 80 gives -50. Negative offsets from pulling past the top are ignored.
    inset.top = -std::min(y, 50.0);
    m_voteTableView->setContentInset(inset);
}
