// The roster user record: identity plus the four code words the service
// assigns (status bits, role bits, client type, privilege bits) and the
// yes-or-no questions read from them. Records are built on one thread and
// read afterwards; they take no lock. Held through std::shared_ptr; the live
// layer's record derives from it and overrides role().
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

// Status questions: name, setter, bit of `status`.
#define QV_USER_STATUS_QUESTIONS(X)                                                                          \
    X(hasMicrophone, setHasMicrophone, 0)                                                                    \
    X(hasCamera, setHasCamera, 1)                                                                            \
    X(isMicrophoneOpen, setIsMicrophoneOpen, 2)                                                              \
    X(isCameraOpen, setIsCameraOpen, 3)                                                                      \
    X(isMicrophoneMute, setIsMicrophoneMute, 4)                                                              \
    X(isCameraMute, setIsCameraMute, 5)                                                                      \
    X(isRequestUpgrade, setIsRequestUpgrade, 6)                                                              \
    X(isChatForbidden, setIsChatForbidden, 7)                                                                \
    X(isRollcall_1, setIsRollcall_1, 9)                                                                      \
    X(isRollcall_2, setIsRollcall_2, 10)                                                                     \
    X(isWebAudioInvite, setIsWebAudioInvite, 11)                                                             \
    X(isWebAudio, setIsWebAudio, 12)                                                                         \
    X(isVideoActivated, setIsVideoActivated, 13)                                                             \
    X(isRequestVoice, setIsRequestVoice, 14)                                                                 \
    X(isHandup, setIsHandup, 15)                                                                             \
    X(isWebVideoInvite, setIsWebVideoInvite, 16)                                                             \
    X(isWebVideo, setIsWebVideo, 17)                                                                         \
    X(isAnnotation, setIsAnnotation, 18)

// Role questions: name, setter, bit of `userRole`.
#define QV_USER_ROLE_QUESTIONS(X)                                                                            \
    X(isOrganizer, setIsOrganizer, 0)                                                                        \
    X(isPresentor, setIsPresentor, 1)                                                                        \
    X(isPanelist, setIsPanelist, 2)                                                                          \
    X(isAttendee, setIsAttendee, 3)                                                                          \
    X(isAttendeeWeb, setIsAttendeeWeb, 4)                                                                    \
    X(isLodUser, setIsLodUser, 5)

// Privilege questions: name, bit of `pri`.
#define QV_USER_PRIVILEGE_QUESTIONS(X)                                                                       \
    X(isCanDocCreate, 0)                                                                                     \
    X(isCanDocAnno, 1)                                                                                       \
    X(isCanDocSyncPage, 2)                                                                                   \
    X(isCanVideoOpenSelf, 3)                                                                                 \
    X(isCanVideoSetMain, 4)                                                                                  \
    X(isCanAudioOpenSelf, 5)                                                                                 \
    X(isCanASOpen, 6)                                                                                        \
    X(isCanChatPublic, 7)                                                                                    \
    X(isCanChatPrivate, 8)                                                                                   \
    X(isCanVoteCreateDel, 9)                                                                                 \
    X(isCanVotePublish, 10)                                                                                  \
    X(isCanVotePublishResult, 11)                                                                            \
    X(isCanVoteVote, 12)                                                                                     \
    X(isCanVotePublishPopup, 13)                                                                             \
    X(isCanQAReply, 14)                                                                                      \
    X(isCanQAPublish, 15)                                                                                    \
    X(isCanLvodBeginEnd, 16)                                                                                 \
    X(isCanUserShowOverview, 17)                                                                             \
    X(isCanUserCtrlOtherMedia, 18)                                                                           \
    X(isCanUserGrantRole, 19)                                                                                \
    X(isCanUserAllowUpgradeFromWeb, 20)                                                                      \
    X(isCanUserKickout, 21)                                                                                  \
    X(isCanGlobalCtrlBroadcast, 22)                                                                          \
    X(isCanGlobalCtrlRecord, 23)                                                                             \
    X(isCanGlobalSwitchLayoutOnWeb, 24)                                                                      \
    X(isCanGlobalLiveText, 25)                                                                               \
    X(isCanGlobalMessage, 26)                                                                                \
    X(isCanGlobalLottery, 27)                                                                                \
    X(isCanVideoWatchWall, 28)                                                                               \
    X(isCanQADispatchQuestion, 29)                                                                           \
    X(isCanDocChangePage, 30)

// Client type questions: name, codes that answer yes.
#define QV_USER_CLIENT_QUESTIONS(X)                                                                          \
    X(isPcClient, 0)                                                                                         \
    X(isWebClient, 1, 2, 16, 17, 22)                                                                         \
    X(isWebHttpClient, 2)                                                                                    \
    X(isIPadWebClient, 3)                                                                                    \
    X(isIPhoneWebClient, 4)                                                                                  \
    X(isAndroidPadWebClient, 5)                                                                              \
    X(isAndroidPhoneWebClient, 6)                                                                            \
    X(isIPadClient, 7)                                                                                       \
    X(isIPhoneClient, 8)                                                                                     \
    X(isAndroidPadClient, 9)                                                                                 \
    X(isAndroidPhoneClient, 10)                                                                              \
    X(isMacClient, 11)                                                                                       \
    X(isPlaySDK, 16, 17, 18)                                                                                 \
    X(isPexipClient, 19)

// A plain record with public code words. The questions derive every answer from these words each
// time they are asked, so changing a field changes the answers at once.
struct QVUserInfo {
    // A derived record can be deleted through a QVUserInfo pointer because the destructor is
    // virtual.
    virtual ~QVUserInfo() = default;

    int64_t userID = 0;
    std::string userName;
    // The role bit word. Bits 0 to 5 feed the role questions, and bits 0 to 2 together feed
    // isMiniClassTeacher. It is cast to uint32_t before being read.
    int32_t userRole = 0;
    // The status bit word. Bits 0 to 7 and 9 to 18 are asked about; bit 8 has no question.
    uint32_t status = 0;
    // The client code, compared for equality against each question's code list. Several questions
    // can answer yes for one code.
    int64_t userType = 0;
    int64_t Order = 0;
    // The privilege bit word. Bits 0 to 30 each answer one privilege question, and isCanVoiceChat
    // looks at everything from bit 31 up.
    int64_t pri = 0;
    std::string userData;
    // Unset when the user belongs to no group; an empty string is a distinct value.
    std::optional<std::string> groupCode;

    // A second role value kept for the caller; no question reads it. Virtual
    // because the live layer's record maps it onto userRole.
    virtual int64_t role() const { return m_role; }
    // Only m_role changes; userRole and the role questions are untouched.
    virtual void setRole(int64_t value) { m_role = value; }

// Each entry declares a getter and a setter. The getter reads the code word, and the setter fills
// a slot in m_storedFlags. For example, after setHasCamera(true), hasCamera() still answers from
// bit 1 of status.
#define QV_DECLARE_FLAG_QUESTION(name, setter, bit)                                                          \
    bool name() const;                                                                                       \
    void setter(bool value);
    // Declares 24 getter and setter pairs; their order sets the slots in the .cpp's FlagSlot enum.
    QV_USER_STATUS_QUESTIONS(QV_DECLARE_FLAG_QUESTION)
    QV_USER_ROLE_QUESTIONS(QV_DECLARE_FLAG_QUESTION)
#undef QV_DECLARE_FLAG_QUESTION

    // YES when the user is organizer, presenter or panelist.
    bool isMiniClassTeacher() const;
    // Takes the last slot of m_storedFlags; isMiniClassTeacher() keeps reading userRole.
    void setIsMiniClassTeacher(bool value);

// Declares getters only. The variadic tail swallows either the bit number or the list of codes.
#define QV_DECLARE_QUESTION(name, ...) bool name() const;
    // Privilege and client questions have no setters; to change their answers, set pri or
    // userType.
    QV_USER_PRIVILEGE_QUESTIONS(QV_DECLARE_QUESTION)
    QV_USER_CLIENT_QUESTIONS(QV_DECLARE_QUESTION)
#undef QV_DECLARE_QUESTION

    // YES when pri, taken as unsigned, is above 0x7FFFFFFF (bit 31 or higher).
    bool isCanVoiceChat() const;

private:
    // Starts at 0 and is independent of userRole.
    int64_t m_role = 0;
    // The flag setters store here; no question reads it: questions answer
    // from the code words only.
    std::bitset<25> m_storedFlags;
};
