/*
 * Gives each tag its own duplicate of the given package and destroys that duplicate with the tag.
 */
#include "core/media/ts/ts_tag.h"

CTsTag::CTsTag(TsTagType type, long long pts, long long duration, CDataPackage& data)
    : m_type(type), m_pts(pts), m_duration(duration), m_data(data.DuplicatePackage()) {}

CTsTag::~CTsTag() {
    if (m_data)
        m_data->DestroyPackage();
}
