// Resource bundles (the platform's NSBundle role): a folder of bundled files
// under os::paths::resourcesDirectory() ("Drovel.bundle" and the like), or the
// main bundle, which is that folder itself. Resource names are file names,
// never paths. Callable from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "os/graphics/image.h"

namespace os {

class Bundle {
public:
    // The resources folder itself.
    static std::shared_ptr<Bundle> mainBundle();
    // "<resources>/<name>.bundle" when that folder exists; null otherwise or
    // when the name is a path.
    static std::shared_ptr<Bundle> named(const std::string& name);

    explicit Bundle(std::string path) : m_path(std::move(path)) {}
    const std::string& bundlePath() const { return m_path; }

    // "<bundle>/<name>.<type>" (or "<name>" when type is empty) when that file
    // exists; absent for names that are paths.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;

    // The platform's named-image lookup: "<name>@2x.png" at screen scale 2
    // (scale 2), then "<name>.png" (scale 1); a name with an extension is
    // looked up as given. Null when nothing matches.
    std::shared_ptr<Image> imageNamed(const std::string& name) const;

    // The platform's localized-string lookup: the translation of key in the
    // strings table "<table>.strings" of the bundle ("Localizable" when the
    // table is empty); without one, value when it is not empty, else the key
    // itself. Tables are read once per bundle object.
    std::string localizedString(const std::string& key, const std::string& value = "",
                                const std::string& table = "") const;

private:
    std::string m_path;
    mutable std::mutex m_tablesLock;
    mutable std::map<std::string, std::map<std::string, std::string>> m_tables; // guarded by m_tablesLock
};

} // namespace os
