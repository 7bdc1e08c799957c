/*
 * Holds the viewer's name in its three forms and changes them only after the rename command was
 * sent.
 */
#include "core/live/common/channel/live_viewer_name.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/util/util_api.h"
#include "core/live/common/join/live_url_text.h"

void CLiveViewerName::Set(const std::string& name) {
    m_name = name;
    m_url = LiveQueryValue(name);
    CUtilAPI::XMLSCEncode(name, m_xml);
}

int LiveRenameViewer(CLiveViewerName& viewer, const std::string& name, const LiveSendXml& send) {
    const int rv = send(LiveRenameXml(name));
    if (rv != 0) {
        QV_LOG_ERROR("Wesocket send data failed!");
        return rv;
    }
    // When the send fails this step is not reached, so all three forms keep the old name.
    viewer.Set(name);
    return 0;
}
