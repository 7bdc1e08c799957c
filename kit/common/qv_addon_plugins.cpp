// The plug-in table of the optional add-ons and the kit's URL encoder for
// them, registered when zentri is loaded: the first lookup of an add-on class
// loads its library from the plug-in folder (os::ClassRegistry), and the
// reward add-on, which links no other deliverable, finds the encoder by name.
#include <memory>
#include <optional>
#include <string>

#include "kit/addons/qv_url_encoder_interface.h"
#include "kit/common/text/qv_url_encode.h"
#include "os/class_registry.h"

namespace {

class QVAddonURLEncoder : public IQVURLEncoder {
public:
    std::optional<std::string> URLEncode(const std::optional<std::string>& text) const override {
        if (!text) {
            return std::nullopt;
        }
        return ::URLEncode(*text);
    }
};

struct QVAddonPluginTable {
    QVAddonPluginTable() {
        os::ClassRegistry& registry = os::ClassRegistry::shared();
        // The SONAMEs: what an installation and the build tree both hold.
        registry.registerPluginClass("QVHongbaoImpl", "libquenli.so.0");
        registry.registerPluginClass("QVPraiseMedalImpl", "libquenli.so.0");
        registry.registerPluginClass("QVReward", "libpomaro.so.0");
        registry.registerPluginClass("QVRewardView", "libpomaro.so.0");
        registry.registerClass("QVURLEncode", [] {
            return std::static_pointer_cast<void>(std::shared_ptr<IQVURLEncoder>(new QVAddonURLEncoder));
        });
    }
};

const QVAddonPluginTable g_addonPluginTable;

} // namespace
