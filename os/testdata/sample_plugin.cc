// A plug-in for the class registry test: registers "QVSamplePlugin" when loaded.
#include <memory>
#include <string>

#include "os/class_registry.h"

namespace {
struct SamplePluginObject {
    std::string greeting = "hello from the plug-in";
};
const os::ClassRegistration g_registration("QVSamplePlugin",
                                           [] { return std::make_shared<SamplePluginObject>(); });
} // namespace
