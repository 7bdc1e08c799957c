// The flat page index every FLV reader hands to the player: one entry per
// page change of the timeline whose document is listed, with the document's
// name, kind and id and the page's start time and title.
#pragma once

#include "core/base/base_types.h"
#include "core/record/data_info.h"
#include "core/record/index/xml_reader.h"

namespace qv_record {

// aIndex = a new array (delete[]) and aCount its filled entries; null and 0
// when no entry is filled.
void BuildPageIndex(const CXmlReader& aReader, CDocumentPageInfo*& aIndex, DWORD& aCount);

} // namespace qv_record
