// The viewer's name as a live player keeps it: the text itself, its query
// value for the open command and its escaped form for XML attributes,
// always changed together. Owned by the player and used on its thread (the
// core's main task thread).
#pragma once

#include <string>

#include "core/live/common/channel/live_viewer_xml.h"

class CLiveViewerName {
public:
    explicit CLiveViewerName(const std::string& name) { Set(name); }

    // Takes the new name in all three forms.
    void Set(const std::string& name);
    const std::string& Name() const { return m_name; }
    // LiveQueryValue of the name (empty for an empty name).
    const std::string& Url() const { return m_url; }
    // The name escaped for an attribute value.
    const std::string& Xml() const { return m_xml; }

private:
    std::string m_name;
    std::string m_url;
    std::string m_xml;
};

// Renames the viewer: the new name goes out through `send` (LiveRenameXml),
// and only once the channel took it do the three forms change. The send's
// result; a failure is logged.
int LiveRenameViewer(CLiveViewerName& viewer, const std::string& name, const LiveSendXml& send);
