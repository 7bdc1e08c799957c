/*
 * Maps resource names to files inside a bundle folder and loads images and localized strings from
 * them. Every lookup goes through pathForResource, which joins the bundle path, name and type and
 * answers only for files that exist. imageNamed tries a "@2x" variant first on double-scale
 * screens. localizedString parses a strings table on first use and keeps it in a map guarded by a
 * mutex, so later lookups on the same Bundle object read no files.
 */
#include "os/graphics/bundle.h"

#include <fstream>
#include <iterator>

#include "os/graphics/strings_table.h"
#include "os/paths.h"
#include "os/view/screen.h"

namespace os {

namespace {

// Rejecting slashes, "." and ".." keeps every lookup to a file directly inside the bundle folder.
bool bundleNameIsPath(const std::string& name) {
    return name.empty() || name.find('/') != std::string::npos || name == "." || name == "..";
}

} // namespace

// Each call makes a new Bundle, so its string-table cache starts empty.
std::shared_ptr<Bundle> Bundle::mainBundle() {
    return std::make_shared<Bundle>(paths::resourcesDirectory());
}

std::shared_ptr<Bundle> Bundle::named(const std::string& name) {
    if (bundleNameIsPath(name))
        return nullptr;
    std::string path = paths::resourcesDirectory() + "/" + name + ".bundle";
    if (!paths::fileExists(path))
        return nullptr;
    return std::make_shared<Bundle>(path);
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
    if (bundleNameIsPath(name) || type.find('/') != std::string::npos)
        return std::nullopt;
    std::string path = m_path + "/" + name;
    if (!type.empty())
        path += "." + type;
    if (!paths::fileExists(path))
        return std::nullopt;
    return path;
}

std::shared_ptr<Image> Bundle::imageNamed(const std::string& name) const {
    if (bundleNameIsPath(name))
        return nullptr;
    std::string base = name;
    std::string type = "png";
    // The dot must not be the first character, so ".hidden" stays a name with type png, while
    // "icon.jpg" splits into "icon" and "jpg".
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        base = name.substr(0, dot);
        type = name.substr(dot + 1);
    }
    if (Screen::main().scale() >= 2.0) {
        if (auto path = pathForResource(base + "@2x", type))
            if (auto image = Image::withContentsOfFile(*path, 2.0))
                return image;
    }
    if (auto path = pathForResource(base, type)) {
        // A name that already says "@2x" keeps its scale.
        double scale = base.size() > 3 && base.ends_with("@2x") ? 2.0 : 1.0;
        return Image::withContentsOfFile(*path, scale);
    }
    return nullptr;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value,
                                    const std::string& table) const {
    std::string name = table.empty() ? "Localizable" : table;
    std::lock_guard<std::mutex> guard(m_tablesLock);
    auto it = m_tables.find(name);
    if (it == m_tables.end()) {
        std::map<std::string, std::string> entries;
        if (auto path = pathForResource(name, "strings")) {
            std::ifstream in(*path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            entries = parseStringsTable(text);
        }
        // A table with no file is cached as an empty map too, so a missing table is not looked for
        // again; the lock stays held while the file is read.
        it = m_tables.emplace(name, std::move(entries)).first;
    }
    if (auto found = it->second.find(key); found != it->second.end())
        return found->second;
    return value.empty() ? key : value;
}

} // namespace os
