/*
 * Builds the status word by starting from base and OR-ing in one fixed bit per set flag, so a flag
 * never clears a base bit.
 */
#include "core/play/live_types.h"

DWORD UserStatus::Get() const {
    DWORD value = base;
    if (muted)
        value |= 0x80;
    if (handUp)
        value |= 0x8000;
    if (audioInvited)
        value |= 0x800;
    if (audioAccepted)
        value |= 0x1000;
    if (videoInvited)
        value |= 0x10000;
    if (videoAccepted)
        value |= 0x20000;
    if (seventh)
        value |= 0x2000;
    return value;
}
