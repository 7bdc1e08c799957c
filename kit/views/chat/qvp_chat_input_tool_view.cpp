/*
 * Builds and drives the input bar at the bottom of the chat or Q&A view. create() links the bar to
 * both views and sets the mode before setUp, which needs the bar already owned by a shared_ptr and
 * builds controls per mode: a recipient button with a drop-down list in the parent plus an emoji
 * keyboard toggle in chat mode, and a send button otherwise. Sending runs the emoji and length
 * checks, trims, filters through a player manager, tells the delegate and hands the text to the
 * chat or Q&A view; only an accepted text clears the field. Keyboard frame notifications move the
 * bar and the list, and every callback holds the bar weakly.
 */
#include "kit/views/chat/qvp_chat_input_tool_view.h"

#include <algorithm>
#include <chrono>

#include "kit/common/text/qv_chat_content_parse.h"
#include "kit/views/chat/qvp_chat_view.h"
#include "kit/views/chat/qvp_qa_view.h"
#include "kit/views/qvp_view_support.h"
#include "os/notification_center.h"
#include "os/run_loop.h"
#include "os/view/gesture_recognizer.h"
#include "os/view/keyboard.h"
#include "os/view/view_animation.h"

namespace {

// "【", letters, digits or the ideographs U+4E00-U+9FA5, "】".
constexpr const char* kInputEmojiPattern = "\\x{3010}[a-zA-Z0-9\\x{4e00}-\\x{9fa5}]+\\x{3011}";
// Limits checked before sending: at most 20 emoji tokens, and at most 512 characters counted in
// UTF-16 units, with each token counted as one.
constexpr size_t kInputMaxEmoji = 20;
constexpr size_t kInputMaxLength = 512;

// Tells whether one of the listed white-space sequences (one to three bytes of UTF-8) starts at
// byte at, and stores its byte count in length.
bool inputIsTrimmed(const std::string& s, size_t at, size_t& length) {
    static const char* const kSpaces[] = {
        " ",        "\t",       "\n",           "\r",           "\v",          "\f",
        "\xC2\x85", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    for (const char* sp : kSpaces) {
        size_t n = std::char_traits<char>::length(sp);
        if (s.compare(at, n, sp) == 0) {
            length = n;
            return true;
        }
    }
    return false;
}

// White space and line ends cut from both ends.
std::string inputTrim(const std::string& s) {
    size_t begin = 0, n = 0;
    while (begin < s.size() && inputIsTrimmed(s, begin, n))
        begin += n;
    size_t end = s.size();
    // From the back, it tries suffixes of one, two and three bytes and cuts one only when a match
    // starts there with exactly that length, so the match ends at end. For "hi" followed by a
    // two-byte space, back 1 fails and back 2 cuts both bytes; a "\n" found two bytes back has
    // length 1 and is not taken.
    while (end > begin) {
        bool cut = false;
        for (size_t back = 1; back <= 3 && back <= end - begin; ++back)
            if (inputIsTrimmed(s, end - back, n) && n == back) {
                end -= back;
                cut = true;
                break;
            }
        if (!cut)
            break;
    }
    return s.substr(begin, end - begin);
}

} // namespace

QVPChatInputToolView::QVPChatInputToolView(const os::Rect& frame) : os::View(frame) {}

// Places the bar across the parent's full width on its bottom edge, kBarHeight high, and registers
// it with whichever views are given. Mode and fields are set before setUp, because setUp picks its
// controls by m_isChatMode and calls shared_from_this, which needs the make_shared owner in place.
std::shared_ptr<QVPChatInputToolView>
QVPChatInputToolView::create(const std::shared_ptr<os::View>& parentView,
                             std::shared_ptr<QVPChatView> chatView, std::shared_ptr<QVPQaView> qaView,
                             bool isChatMode) {
    // Below system 7 the parent's size is its bounds' (no status bar in it).
    os::Rect parent =
        parentView ? (QVPSystemBelow7() ? parentView->bounds() : parentView->frame()) : os::Rect();
    auto bar = std::make_shared<QVPChatInputToolView>(
        os::Rect(0, parent.size.height - kBarHeight, parent.size.width, kBarHeight));
    bar->m_parentView = parentView;
    bar->m_chatView = std::move(chatView);
    bar->m_qaView = std::move(qaView);
    if (bar->m_chatView)
        bar->m_chatView->setInputToolView(bar);
    if (bar->m_qaView)
        bar->m_qaView->setInputToolView(bar);
    bar->m_isChatMode = isChatMode;
    bar->m_isUserListViewHidden = true;
    bar->setUp(parentView);
    return bar;
}

// Removes the keyboard observer added under this pointer and takes the tap back off the chat view.
// The user list lives in the parent, not in the bar, so it is removed from there explicitly.
QVPChatInputToolView::~QVPChatInputToolView() {
    os::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_chatView && m_hideListTap)
        m_chatView->removeGestureRecognizer(m_hideListTap.get());
    if (m_userlistView)
        m_userlistView->removeFromSuperview();
}

// Below system 7, 20 points are taken off every position computed from the keyboard top; from 7
// on, none.
double QVPChatInputToolView::statusBarShift() const {
    return QVPSystemBelow7() ? 20 : 0;
}

void QVPChatInputToolView::setUp(const std::shared_ptr<os::View>& parentView) {
    // The callbacks below are kept by the bar's own controls or by the notification center and
    // capture the bar weakly; a strong capture held by its own children would keep the bar alive.
    std::weak_ptr<QVPChatInputToolView> weak =
        std::static_pointer_cast<QVPChatInputToolView>(shared_from_this());
    os::Rect f = frame();
    // The 216-high emoji panel is built in both modes, but only chat mode wires its taps and gives
    // it a button.
    m_emojiCollectionView = QZNEmojiCollectionView::create(
        os::Rect(0, 0, f.size.width, 216), QVChatContentParse::sharedInstance()->all36Emotions());
    m_emojiCollectionView->setBackgroundColor(QVPRGB(237, 237, 237));

    m_textViewBackgroundImageView = std::make_shared<os::ImageView>(QVPViewsImage("chat_textView@2x"));
    if (const auto& image = m_textViewBackgroundImageView->image()) {
        // A stretchable image with a left cap of 1 and a top cap of 3: one
        // column and one row after the caps stretch, the rest keeps its size.
        const os::Size size = image->size();
        // Example: a 10 by 30 image gets insets top 3, left 1, bottom 26, right 8, which leaves
        // one row and one column. max keeps bottom and right at 0 for images smaller than the
        // caps.
        m_textViewBackgroundImageView->setCapInsets(
            {3, 1, std::max(0.0, size.height - 4), std::max(0.0, size.width - 2)});
    }
    addSubview(m_textViewBackgroundImageView);
    m_inputTextView = std::make_shared<os::TextView>();
    m_inputTextView->setBackgroundColor(os::Color::clear());
    m_inputTextView->setFont(os::Font::systemFont(16));
    m_inputTextView->setReturnKeyType(os::ReturnKeyType::Send);
    addSubview(m_inputTextView);

    if (m_isChatMode) {
        // Chat mode starts with no target user, which matches the button's first title, the same
        // label as list row 0.
        if (m_chatView)
            m_chatView->setChatTargetUser(nullptr);
        m_userlistBtn = std::make_shared<os::Button>();
        m_userlistBtn->setTitle(QVPLocalized("所有人"));
        m_userlistBtn->setTitleColor(os::Color::black());
        m_userlistBtn->setTitleEdgeInsets({5, 3, 5, 20});
        m_userlistBtn->setTitleFont(os::Font::systemFont(12));
        m_userlistBtn->setBackgroundImage(QVPViewsImage("chat_input_list_up@2x"));
        m_userlistBtn->addTarget([weak](os::Button&) {
            if (auto self = weak.lock())
                self->showUserList();
        });
        addSubview(m_userlistBtn);

        double parentHeight = parentView ? parentView->frame().size.height : 0;
        // The list is a subview of the parent, so its frame is in parent coordinates: 80 by 150 at
        // the left, with its bottom on the bar's top (parentHeight - kBarHeight).
        m_userlistView = VoteThemesListView::create(os::Rect(0, parentHeight - kBarHeight - 150, 80, 150));
        m_userlistView->setHidden(true);
        m_userlistView->setDataArray({QVPLocalized("所有人")});
        m_userlistView->setSelectRow([weak](long row) {
            if (auto self = weak.lock())
                self->selectUser(row);
        });
        m_userlistView->reloadData();
        if (parentView)
            parentView->addSubview(m_userlistView);

        m_emojiButton = std::make_shared<os::Button>();
        m_emojiButton->setImage(QVPViewsImage("ToolViewEmotion_ios7@2x"));
        m_emojiButton->addTarget([weak](os::Button&) {
            if (auto self = weak.lock())
                self->switchInputView();
        });
        addSubview(m_emojiButton);
        // A tapped emoji inserts its text token into the field; the image is not used.
        m_emojiCollectionView->setEmojiCollectionViewBlock(
            [weak](const std::shared_ptr<os::Image>&, const std::string& token) {
                if (auto self = weak.lock())
                    self->m_inputTextView->insertText(token);
            });
    } else {
        m_sendButton = std::make_shared<os::Button>();
        m_sendButton->setBackgroundImage(QVPViewsImage("chat_send@2x"));
        m_sendButton->addTarget([weak](os::Button&) {
            if (auto self = weak.lock())
                self->sendBtnClicked();
        });
        addSubview(m_sendButton);
    }

    os::TextViewDelegate d;
    d.shouldChangeTextInRange = [weak](os::TextView& tv, os::TextRange range,
                                       const std::string& replacement) {
        auto self = weak.lock();
        // With the bar gone, edits are accepted unchanged.
        return self ? self->shouldChange(tv, range, replacement) : true;
    };
    d.didChange = [weak](os::TextView& tv) {
        if (auto self = weak.lock())
            self->textDidChange(tv);
    };
    m_inputTextView->setDelegate(std::move(d));
    // The observer is registered under this; the destructor removes it under the same key.
    os::NotificationCenter::defaultCenter().addObserver(this,
                                                        std::string(os::kKeyboardWillChangeFrameNotification),
                                                        nullptr, [weak](const os::Notification& n) {
                                                            if (auto self = weak.lock())
                                                                self->keyNotification(n.userInfo);
                                                        });
    if (m_chatView) {
        m_hideListTap = std::make_shared<os::TapGestureRecognizer>([weak](os::GestureRecognizer&) {
            if (auto self = weak.lock())
                self->hideUserListView();
        });
        m_chatView->addGestureRecognizer(m_hideListTap);
    }
    setNeedsLayout();
    layoutIfNeeded();
}

void QVPChatInputToolView::layoutSubviews() {
    os::Rect b = bounds();
    double w = b.size.width, h = b.size.height;
    // The field takes the height minus 16 for the 8-point margins. Chat mode on a 320-wide bar:
    // button from 8 to 78, field from 86 with width 320 - 137 = 183, emoji button at x 277. Q&A:
    // field from 8 with width 320 - 67 = 253, send button at x 269.
    double fieldHeight = std::max(0.0, h - 16);
    os::Rect field;
    if (m_isChatMode) {
        // "H:|-8-[_userlistBtn(70)]-[_inputTextView]-[_emojiButton(35)]-8-|",
        // "V:|-8-[_userlistBtn(36)]-8-|", "V:[_emojiButton(35)]-8-|".
        m_userlistBtn->setFrame(os::Rect(8, 8, 70, fieldHeight));
        field = os::Rect(86, 8, std::max(0.0, w - 86 - 8 - 35 - 8), fieldHeight);
        m_emojiButton->setFrame(os::Rect(w - 8 - 35, h - 8 - 35, 35, 35));
    } else {
        // "H:|-8-[_inputTextView]-[_sendButton(43)]-8-|", "V:[_sendButton(36)]-8-|".
        field = os::Rect(8, 8, std::max(0.0, w - 8 - 8 - 43 - 8), fieldHeight);
        m_sendButton->setFrame(os::Rect(w - 8 - 43, h - 8 - 36, 43, 36));
    }
    m_inputTextView->setFrame(field);
    // The background image shares the field's frame, so it stretches with the field as the bar
    // grows.
    m_textViewBackgroundImageView->setFrame(field);
}

// Row 0 is the no-target label, and row i + 1 shows users[i], with an empty name for a null entry.
// m_userArray is stored even without a list, so selectUser maps row r to users[r - 1].
void QVPChatInputToolView::setUserList(const std::vector<std::shared_ptr<QVPUserInfo>>& users) {
    std::vector<std::string> rows{QVPLocalized("所有人")};
    for (const auto& u : users)
        rows.push_back(u ? u->userName : std::string());
    m_userArray = users;
    if (m_userlistView) {
        m_userlistView->setDataArray(std::move(rows));
        m_userlistView->reloadData();
    }
}

void QVPChatInputToolView::showUserList() {
    if (!m_userlistView)
        return;
    // Toggles visibility; the button shows the up image when the list is hidden and the down image
    // when it is open.
    m_isUserListViewHidden = !m_isUserListViewHidden;
    m_userlistView->setHidden(m_isUserListViewHidden);
    m_userlistBtn->setBackgroundImage(
        QVPViewsImage(m_isUserListViewHidden ? "chat_input_list_up@2x" : "chat_input_list_down@2x"));
}

void QVPChatInputToolView::hideUserListView() {
    if (!m_userlistView)
        return;
    m_isUserListViewHidden = true;
    m_userlistView->setHidden(true);
    m_userlistBtn->setBackgroundImage(QVPViewsImage("chat_input_list_up@2x"));
}

void QVPChatInputToolView::selectUser(long row) {
    // The row is checked against the list's own rows, then mapped to m_userArray at row - 1 and
    // checked again, since the two can differ in length (before setUserList the list holds only
    // row 0). The button takes the title even when no chat view is there to receive the target.
    if (!m_userlistView || row < 0 || row >= static_cast<long>(m_userlistView->dataArray().size()))
        return;
    m_userlistBtn->setTitle(m_userlistView->dataArray()[static_cast<size_t>(row)]);
    hideUserListView();
    if (!m_chatView)
        return;
    if (row == 0)
        m_chatView->setChatTargetUser(nullptr);
    else if (row - 1 < static_cast<long>(m_userArray.size()))
        m_chatView->setChatTargetUser(m_userArray[static_cast<size_t>(row - 1)]);
}

void QVPChatInputToolView::switchInputView() {
    // Switches between the emoji panel and the system keyboard (a null input view), with the
    // button image showing the other choice.
    if (m_inputTextView->inputView() == m_emojiCollectionView) {
        m_inputTextView->setInputView(nullptr);
        if (m_emojiButton)
            m_emojiButton->setImage(QVPViewsImage("ToolViewEmotion_ios7@2x"));
    } else {
        m_inputTextView->setInputView(m_emojiCollectionView);
        if (m_emojiButton)
            m_emojiButton->setImage(QVPViewsImage("ToolViewKeyboard_ios7@2x"));
    }
    m_inputTextView->reloadInputViews();
    // When the field is not focused, focusing it brings up the new input view. When it is focused,
    // it resigns and takes focus again 50 ms later on the main run loop, held weakly in case it is
    // gone by then.
    if (!m_inputTextView->isFirstResponder()) {
        m_inputTextView->becomeFirstResponder();
        return;
    }
    m_inputTextView->resignFirstResponder();
    std::weak_ptr<os::TextView> field = m_inputTextView;
    os::RunLoop::main().postAfter(std::chrono::milliseconds(50), [field] {
        if (auto tv = field.lock())
            tv->becomeFirstResponder();
    });
}

bool QVPChatInputToolView::isInputValid() {
    const std::string& text = m_inputTextView->text();
    // Example: "ab【x1】" is 6 UTF-16 units with one 4-unit token, so its length is 6 - 4 + 1 = 3.
    // More than 20 tokens fail before the length is counted.
    auto matches = QVPFindAll(kInputEmojiPattern, text);
    if (matches.size() > kInputMaxEmoji) {
        QVPShowAlert("您输了太多表情，请保持在20个以内!");
        return false;
    }
    size_t tokens = 0;
    for (auto [begin, end] : matches)
        tokens += QVPUtf16Length(text.substr(begin, end - begin));
    // Each emoji token counts as one character.
    size_t length = QVPUtf16Length(text) - tokens + matches.size();
    if (length > kInputMaxLength) {
        QVPShowAlert("您输入了太多内容，请保持在512个字符以内!");
        return false;
    }
    return true;
}

void QVPChatInputToolView::sendBtnClicked() {
    if (isInputValid())
        dealWithSending();
}

void QVPChatInputToolView::dealWithSending() {
    // Holds the bar for the whole send, so it outlives the delegate and view calls below even if
    // they drop its other owners.
    auto keep = weak_from_this().lock();
    std::string text = inputTrim(m_inputTextView->text());
    // Text that trims to nothing raises an alert and leaves the field as typed.
    if (text.empty()) {
        QVPShowAlert("发送内容不能为空！");
        return;
    }
    // The filter comes from the chat view's player manager, else the Q&A view's, else the shared
    // one.
    std::shared_ptr<QVPPlayerManagerCalls> manager;
    if (m_chatView)
        manager = m_chatView->playerManager();
    if (!manager && m_qaView)
        manager = m_qaView->playerManager();
    if (!manager)
        manager = QVPSharedPlayerManagerCalls();
    // Without any manager the text goes on unfiltered (there is no filter).
    if (manager)
        text = manager->textFilter(text);
    // The delegate gets the filtered text and the mode before the view decides, and gets them even
    // if the view then rejects the text.
    if (auto d = m_delegate.lock(); d && d->sendMsg)
        d->sendMsg(*this, text, m_isChatMode);
    bool accepted = false;
    if (m_isChatMode && m_chatView)
        accepted = m_chatView->sendMessage(text);
    else if (!m_isChatMode && m_qaView)
        accepted = m_qaView->sendQuestion(text);
    // A rejected text stays in the field, and the bar keeps its size and focus.
    if (!accepted)
        return;
    m_inputTextView->resignFirstResponder();
    m_inputTextView->setText("");
    // Back to one line, resting on the keyboard's last reported top (on the
    // parent's bottom before any report).
    os::Rect keyboard = os::keyboardEndFrame(m_keyboadUserInfo);
    // Example: with a keyboard top of 400 below system 7, the bar goes to y = 400 - kBarHeight -
    // 20.
    double keyboardTop;
    if (!keyboard.isNull())
        keyboardTop = keyboard.minY();
    else if (auto parent = m_parentView.lock())
        keyboardTop = parent->frame().size.height;
    else
        keyboardTop = frame().maxY();
    os::Rect f = frame();
    setFrame(os::Rect(f.origin.x, keyboardTop - kBarHeight - statusBarShift(), f.size.width, kBarHeight));
}

bool QVPChatInputToolView::shouldChange(os::TextView& textView, os::TextRange range,
                                        const std::string& replacement) {
    // The return key is always consumed: false is returned whether or not anything was sent, so no
    // newline enters the text.
    if (replacement == "\n") {
        // Question mode sends without the emoji and length checks; the send
        // button applies them.
        if (!m_isChatMode || isInputValid())
            dealWithSending();
        return false;
    }
    // Other edits go to the delegate's hook when one is set; otherwise they are accepted.
    if (auto d = m_delegate.lock(); d && d->shouldChangeTextInRange)
        return d->shouldChangeTextInRange(*this, textView, range, replacement);
    return true;
}

void QVPChatInputToolView::textDidChange(os::TextView& textView) {
    // The bar's height follows the text (content height plus 16 for the margins) with its bottom
    // fixed, so it grows upward. Content 52 gives 68 and y = maxY - 68; above kMaxBarHeight the
    // bar keeps its last height.
    double wanted = textView.contentHeight() + 16;
    if (wanted <= kMaxBarHeight) {
        os::Rect f = frame();
        setFrame(os::Rect(f.origin.x, f.maxY() - wanted, f.size.width, wanted));
        layoutIfNeeded();
    }
    if (auto d = m_delegate.lock(); d && d->textViewDidChange)
        d->textViewDidChange(*this, textView);
}

void QVPChatInputToolView::keyNotification(const nlohmann::json& userInfo) {
    // The info is kept even when it has no end frame; dealWithSending reads it later for the
    // keyboard top.
    m_keyboadUserInfo = userInfo;
    os::Rect keyboard = os::keyboardEndFrame(userInfo);
    if (keyboard.isNull())
        return;
    double top = keyboard.minY();
    double shift = statusBarShift();
    auto keep = weak_from_this().lock();
    // The curve value goes into the animation options from bit 16 up. The bar keeps its height and
    // sets its bottom on the keyboard top less the status-bar shift, and the list keeps its size
    // and sits right above the bar.
    os::animateWithDuration(
        os::keyboardAnimationDuration(userInfo), 0,
        static_cast<unsigned long>(os::keyboardAnimationCurve(userInfo)) << 16, [&] {
            os::Rect f = frame();
            setFrame(os::Rect(f.origin.x, top - f.size.height - shift, f.size.width, f.size.height));
            if (m_userlistView) {
                os::Rect l = m_userlistView->frame();
                m_userlistView->setFrame(os::Rect(l.origin.x, top - f.size.height - l.size.height - shift,
                                                  l.size.width, l.size.height));
            }
        });
}
