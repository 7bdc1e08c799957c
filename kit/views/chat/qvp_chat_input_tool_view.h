// QVPChatInputToolView: the input bar placed under the chat view (chat mode:
// receiver list, growing text field, emoji picker; the return key sends) or
// under the Q&A view (question mode: text field and send button). It checks
// the input (at most 20 emoji tokens, 512 characters, not blank), filters
// it through the session's word filter, tells its delegate and hands it to
// the chat view's sendMessage or the Q&A view's sendQuestion; it follows
// keyboard frame notifications. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/live/records/qvp_user_info.h"
#include "kit/views/chat/qzn_emoji_collection_view.h"
#include "kit/views/vote/vote_themes_list_view.h"
#include "os/view/button.h"
#include "os/view/image_view.h"
#include "os/view/text_view.h"
#include "os/view/view.h"

class QVPChatView;
class QVPQaView;
class QVPChatInputToolView;

// Every member optional; the sender comes first.
struct QVPChatInputToolViewDelegate {
    std::function<void(QVPChatInputToolView&, const std::string& text, bool isChat)> sendMsg;
    std::function<void(QVPChatInputToolView&, os::TextView&)> textViewDidChange;
    std::function<bool(QVPChatInputToolView&, os::TextView&, os::TextRange, const std::string&)>
        shouldChangeTextInRange;
};

class QVPChatInputToolView : public os::View {
public:
    static constexpr double kBarHeight = 52;
    static constexpr double kMaxBarHeight = 150;

    // The parent view is the hosting controller's view; the bar sits at its
    // bottom and the receiver list is added to it.
    static std::shared_ptr<QVPChatInputToolView> create(const std::shared_ptr<os::View>& parentView,
                                                        std::shared_ptr<QVPChatView> chatView,
                                                        std::shared_ptr<QVPQaView> qaView, bool isChatMode);
    explicit QVPChatInputToolView(const os::Rect& frame); // use create()
    ~QVPChatInputToolView() override;

    void setDelegate(std::weak_ptr<QVPChatInputToolViewDelegate> d) { m_delegate = std::move(d); }
    void setUserList(const std::vector<std::shared_ptr<QVPUserInfo>>& users);
    void showUserList();
    void hideUserListView();
    void switchInputView();
    void sendBtnClicked();
    bool isInputValid();
    void dealWithSending();
    void keyNotification(const nlohmann::json& userInfo);
    // The receiver list's row choice.
    void selectUser(long row);

    bool isChatMode() const { return m_isChatMode; }
    bool isUserListViewHidden() const { return m_isUserListViewHidden; }
    const std::shared_ptr<os::TextView>& inputTextView() const { return m_inputTextView; }
    const std::shared_ptr<os::ImageView>& textViewBackgroundImageView() const {
        return m_textViewBackgroundImageView;
    }
    const std::shared_ptr<QZNEmojiCollectionView>& emojiCollectionView() const {
        return m_emojiCollectionView;
    }
    const std::shared_ptr<os::Button>& emojiButton() const { return m_emojiButton; }
    const std::shared_ptr<os::Button>& sendButton() const { return m_sendButton; }
    const std::shared_ptr<os::Button>& userlistBtn() const { return m_userlistBtn; }
    const std::shared_ptr<VoteThemesListView>& userlistView() const { return m_userlistView; }
    const std::vector<std::shared_ptr<QVPUserInfo>>& userArray() const { return m_userArray; }

    void layoutSubviews() override;

private:
    void setUp(const std::shared_ptr<os::View>& parentView);
    bool shouldChange(os::TextView& textView, os::TextRange range, const std::string& replacement);
    void textDidChange(os::TextView& textView);
    double statusBarShift() const;

    bool m_isChatMode = true;
    bool m_isUserListViewHidden = true;
    std::shared_ptr<os::TextView> m_inputTextView;
    std::weak_ptr<QVPChatInputToolViewDelegate> m_delegate;
    std::shared_ptr<QZNEmojiCollectionView> m_emojiCollectionView;
    nlohmann::json m_keyboadUserInfo;
    std::shared_ptr<QVPChatView> m_chatView;
    std::shared_ptr<QVPQaView> m_qaView;
    std::shared_ptr<os::Button> m_emojiButton;
    std::shared_ptr<os::ImageView> m_textViewBackgroundImageView;
    std::shared_ptr<os::Button> m_sendButton;
    std::shared_ptr<os::Button> m_userlistBtn;
    std::weak_ptr<os::View> m_parentView;
    std::shared_ptr<VoteThemesListView> m_userlistView;
    std::vector<std::shared_ptr<QVPUserInfo>> m_userArray;
    std::shared_ptr<os::GestureRecognizer> m_hideListTap;
};
