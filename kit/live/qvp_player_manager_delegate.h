// The application-facing delegate protocols of a live session: the manager's
// delegate, the red-envelope and praise delegates and the outside event
// handler. Every member is optional: an empty member is a method the
// application did not implement, and the manager sends a method only when its
// member is set at the moment it asks (on the main thread, except the roster
// methods, asked on the core thread when the event arrives). Every member is
// called on the main thread. The manager holds the four through
// std::weak_ptr.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kit/addons/qv_hongbao_interface.h"
#include "kit/addons/qv_praise_medal_interface.h"
#include "kit/common/records/qv_addon_records.h"
#include "kit/live/records/qvp_cdn_config.h"
#include "kit/live/records/qvp_chat_records.h"
#include "kit/live/records/qvp_notice_records.h"
#include "kit/live/records/qvp_user_info.h"

namespace os {
class Image;
}
class QVPPlayerManager;

template <typename... A> using QVPDelegateCall = std::function<void(QVPPlayerManager&, A...)>;

struct QVPPlayerManagerDelegate {
    // Join results: every form that is set is sent, shortest first. The line
    // key is absent for the manager's own results.
    QVPDelegateCall<int32_t> didReceiveSelfJoinResult;
    QVPDelegateCall<int32_t, const std::optional<std::string>&> didReceiveSelfJoinResultCurrentIDC;
    QVPDelegateCall<int32_t, const std::optional<std::string>&, bool>
        didReceiveSelfJoinResultCurrentIDCIsAutoChangedIDC;
    QVPDelegateCall<> playerManagerReconnectTimeoutMicAutoClose;
    QVPDelegateCall<> playerManagerReconnectTimeoutCameraAutoClose;

    // Media. The audio bytes are the block's own, exactly `length` of them,
    // valid during the call; video sizes come without pixel data (always null).
    QVPDelegateCall<const uint8_t*, uint32_t, uint16_t> didReceiveAudioData;
    QVPDelegateCall<> playerManagerDidVideoBegin;
    QVPDelegateCall<> playerManagerDidVideoEnd;
    QVPDelegateCall<const uint8_t*, uint32_t, uint32_t> didReceiveVideoData;

    // Document pages and annotations.
    QVPDelegateCall<uint32_t, uint32_t, uint32_t> timeStamp;
    QVPDelegateCall<uint32_t> annoTimeStamp;
    QVPDelegateCall<const std::shared_ptr<os::Image>&> docPageAndAnnoRenderImage;
    QVPDelegateCall<> playerManagerDidDocumentSwitch;
    QVPDelegateCall<> playerManagerDidDocumentClose;

    // Roster (asked on the core thread when the event arrives).
    QVPDelegateCall<const std::shared_ptr<QVPUserInfo>&> didUserJoin;
    QVPDelegateCall<const std::shared_ptr<QVPUserInfo>&> didUserLeave;
    QVPDelegateCall<const std::shared_ptr<QVPUserInfo>&> didUserStatusChange;
    QVPDelegateCall<uint32_t> onlineNum;

    // Chat, questions, votes.
    QVPDelegateCall<const std::shared_ptr<QVPChatMessage>&> didReceiveChatMessage;
    QVPDelegateCall<const std::string&, const std::string&> OnChatcensor;
    QVPDelegateCall<bool> didSetChatEnable;
    QVPDelegateCall<bool> didSetQaEnable;
    QVPDelegateCall<bool> isSelfMute;
    QVPDelegateCall<const std::vector<std::shared_ptr<QVPQaData>>&> didReceiveQaData;
    QVPDelegateCall<const std::vector<std::shared_ptr<QVPQaData>>&> didReceiveNewQaData;
    QVPDelegateCall<const std::vector<std::shared_ptr<QVPInvestigation>>&> didReceiveInvestigation;
    QVPDelegateCall<const std::string&> onThirdVoteUrl;

    // Session state.
    QVPDelegateCall<bool> playerManagerWillBuffer;
    QVPDelegateCall<> playerManagerWillReconnect;
    // type 1 microphone, 2 camera; open NO withdraws the invitation.
    QVPDelegateCall<uint32_t, bool> didReceiveMediaInvitation;
    QVPDelegateCall<int32_t> didSelfLeaveFor;
    // YES while the host's broadcast is off.
    QVPDelegateCall<bool> isPaused;
    QVPDelegateCall<const std::shared_ptr<QVPBroadcastMsg>&, int64_t> didReceiveBroadcastMessage;
    QVPDelegateCall<const std::string&, const std::string&> didReceiveLiveText;
    QVPDelegateCall<uint32_t> didReceiveRollCall;
    QVPDelegateCall<const std::string&, uint32_t> didReceiveLottryInfo;
    QVPDelegateCall<uint32_t> didReceiveMediaModuleFocus;
    QVPDelegateCall<bool> didReceiveMediaScreenStatus;
    QVPDelegateCall<const std::vector<std::shared_ptr<QVHongbao>>&> didReceiveRewardTip;
    QVPDelegateCall<bool> isLodOpen;
    QVPDelegateCall<const std::vector<std::shared_ptr<QVPUserInfo>>&, uint32_t> userInfo;
    QVPDelegateCall<int64_t> onDoubleTeacherStatusChange;
    QVPDelegateCall<const std::string&> didReceiveSubjectInfo;
    QVPDelegateCall<const std::shared_ptr<QVPCDNConfig>&> onCDNConfig;

    // Sent by the manager itself.
    QVPDelegateCall<bool, bool> didSupportAReward;
    QVPDelegateCall<const nlohmann::json&> didReceiveWebacessInfo;
    QVPDelegateCall<bool> didSetPrivateChatEnable;
    QVPDelegateCall<bool, bool> didSupportPraise;
    // The reward order's answer (null when none came); no error is ever given.
    QVPDelegateCall<const nlohmann::json&, const std::optional<std::string>&> didReceiveRewardDic;
};

// QVHongbaoImplDelegate and QVBroadcastPraiseDelegate are the add-ons'
// delegates (kit/addons): the manager hands the same objects to them.

struct QVEventHandleProtocol {
    // Every common broadcast command, as received.
    std::function<void(const std::string& command)> parseQVEventCommandMsg;
    // The join's login parameters, once both the handler and they are set.
    std::function<void(const std::shared_ptr<QVLoginParams>&)> updateEventHandleParam;
};
