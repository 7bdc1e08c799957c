/*
 * Generates the QVUserInfo questions from the X-macro lists in the header. Status and role
 * questions test one bit of status or userRole. Privilege questions test one bit of pri. Client
 * questions compare userType against a list of codes. Each flag setter writes only its own slot in
 * m_storedFlags, and FlagSlot assigns those slots in list order.
 */
#include "kit/common/records/qv_user_info.h"

#include <initializer_list>

namespace {
// There is one slot per status question (18) and role question (6), then isMiniClassTeacher, which
// gives 25. That matches bitset<25> in the header. A new question in either list needs that size
// raised, because bitset's operator[] does no bounds check.
enum FlagSlot {
#define QV_SLOT(name, setter, bit) Slot_##name,
    QV_USER_STATUS_QUESTIONS(QV_SLOT) QV_USER_ROLE_QUESTIONS(QV_SLOT)
#undef QV_SLOT
        Slot_isMiniClassTeacher
};

// A linear scan over a few codes. Lists may overlap: userType 17 answers yes to both isWebClient
// and isPlaySDK.
bool typeIn(int64_t type, std::initializer_list<int64_t> codes) {
    for (int64_t c : codes) {
        if (type == c) {
            return true;
        }
    }
    return false;
}
} // namespace

// For example, status 0x8004 has bits 2 and 15 set, so isMicrophoneOpen() and isHandup() are true
// and every other status question is false.
#define QV_DEFINE_STATUS(name, setter, bit)                                                                  \
    bool QVUserInfo::name() const {                                                                          \
        return (status >> (bit)) & 1u;                                                                       \
    }                                                                                                        \
    void QVUserInfo::setter(bool value) {                                                                    \
        m_storedFlags[Slot_##name] = value;                                                                  \
    }
QV_USER_STATUS_QUESTIONS(QV_DEFINE_STATUS)
#undef QV_DEFINE_STATUS

#define QV_DEFINE_ROLE(name, setter, bit)                                                                    \
    bool QVUserInfo::name() const {                                                                          \
        return (static_cast<uint32_t>(userRole) >> (bit)) & 1u;                                              \
    }                                                                                                        \
    void QVUserInfo::setter(bool value) {                                                                    \
        m_storedFlags[Slot_##name] = value;                                                                  \
    }
QV_USER_ROLE_QUESTIONS(QV_DEFINE_ROLE)
#undef QV_DEFINE_ROLE

bool QVUserInfo::isMiniClassTeacher() const {
    // Bits 0 to 2 are the organizer, presenter and panelist bits. userRole 8 (attendee only) gives
    // false, and 2 gives true.
    return (static_cast<uint32_t>(userRole) & 0x7u) != 0;
}

void QVUserInfo::setIsMiniClassTeacher(bool value) {
    m_storedFlags[Slot_isMiniClassTeacher] = value;
}

// pri is cast to unsigned before shifting, so a negative pri still yields well-defined bits.
#define QV_DEFINE_PRIVILEGE(name, bit)                                                                       \
    bool QVUserInfo::name() const {                                                                          \
        return (static_cast<uint64_t>(pri) >> (bit)) & 1u;                                                   \
    }
QV_USER_PRIVILEGE_QUESTIONS(QV_DEFINE_PRIVILEGE)
#undef QV_DEFINE_PRIVILEGE

#define QV_DEFINE_CLIENT(name, ...)                                                                          \
    bool QVUserInfo::name() const {                                                                          \
        return typeIn(userType, {__VA_ARGS__});                                                              \
    }
QV_USER_CLIENT_QUESTIONS(QV_DEFINE_CLIENT)
#undef QV_DEFINE_CLIENT

bool QVUserInfo::isCanVoiceChat() const {
    // pri 0x80000000 gives true and 0x7FFFFFFF gives false. A negative pri becomes a huge unsigned
    // value and also gives true.
    return static_cast<uint64_t>(pri) > 0x7FFFFFFFull;
}
