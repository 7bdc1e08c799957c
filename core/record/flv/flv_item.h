// Conversion of one FLV tag into the item the player takes (shared by the
// local and the on-demand FLV readers), and the tag ownership helper. Pure
// functions; the reader's thread.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/base/smart_pointer.h"
#include "core/media/flv/flv_tag.h"
#include "core/record/flv_data.h"

namespace qv_record {

// aOut = a duplicate of aBody without its FLV prefix, at aTime, of the kind
// the tag is: video 201 (AVC sequence header), 217 (other key frame) or 233,
// skipping the 5-byte video prefix; audio skipping the 1-byte header, and
// with aAdts also the AAC packet type byte: a sequence header fills
// aAacConfig and leaves the item without payload (RV_ERROR_FAILURE); a raw
// frame gets the 7-byte ADTS header built from aAacConfig (RV_ERROR_FAILURE,
// the frame kept raw, when it cannot be built); other tags whole.
int FlvTagToItem(CFlvData& aOut, DWORD aTime, BYTE aType, WORD aSource, const CDataPackage& aBody, bool aAdts,
                 std::string& aAacConfig);

// The first two body bytes of a tag (0 when missing).
void PeekTagHead(const CZKFlvTag& aTag, BYTE& aFirst, BYTE& aSecond);
// A video key frame (frame type 1).
bool IsVideoKey(const CZKFlvTag& aTag);
// An AVC sequence header: key frame, codec 7, packet type 0.
bool IsAvcSequenceHeader(const CZKFlvTag& aTag);

// Takes over the one reference a reader handed out with the tag.
inline CSmartPointer<CZKFlvTag> AdoptTag(CZKFlvTag* aTag) {
    CSmartPointer<CZKFlvTag> held(aTag);
    if (aTag)
        aTag->ReleaseReference();
    return held;
}

} // namespace qv_record
