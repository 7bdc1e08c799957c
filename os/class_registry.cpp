#include "os/class_registry.h"

#include <cstdlib>
#include <dlfcn.h>

#include "os/log.h"
#include "os/paths.h"

namespace os {

ClassRegistry& ClassRegistry::shared() {
    static ClassRegistry* registry = new ClassRegistry();
    return *registry;
}

void ClassRegistry::registerClass(const std::string& name, Factory factory) {
    if (name.empty() || !factory) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_classes[name] = std::move(factory);
}

void ClassRegistry::unregisterClass(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_classes.erase(name);
}

ClassRegistry::Factory ClassRegistry::classNamed(const std::string& name) {
    std::string file;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_classes.find(name);
        if (it != m_classes.end()) {
            return it->second;
        }
        auto plugin = m_pluginOfClass.find(name);
        if (plugin == m_pluginOfClass.end()) {
            return Factory();
        }
        file = plugin->second;
    }
    // One load at a time, so that a second lookup while a plug-in is being
    // loaded waits for its classes instead of finding them absent. Not
    // m_mutex: the plug-in's initialisers call registerClass.
    std::lock_guard<std::recursive_mutex> loading(m_loadMutex);
    bool firstLook = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A missing add-on costs one look, not one per lookup.
        firstLook = m_attempted.emplace(file, true).second;
    }
    if (firstLook) {
        loadPlugin(file);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_classes.find(name);
    return it == m_classes.end() ? Factory() : it->second;
}

void ClassRegistry::registerPluginClass(const std::string& className, const std::string& fileName) {
    if (className.empty() || fileName.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pluginOfClass[className] = fileName;
}

std::string ClassRegistry::pluginDirectory() const {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pluginDir.empty()) {
            return m_pluginDir;
        }
    }
    if (const char* env = getenv("QV_PLUGIN_DIR"); env && *env) {
        return env;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ClassRegistry::shared), &info) && info.dli_fname) {
        std::string self = info.dli_fname;
        size_t slash = self.rfind('/');
        if (slash != std::string::npos) {
            return self.substr(0, slash);
        }
    }
    return ".";
}

void ClassRegistry::setPluginDirectory(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pluginDir = path;
    // Another folder may hold the files that were absent from the last one.
    m_attempted.clear();
}

bool ClassRegistry::loadPlugin(const std::string& fileName) {
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..") {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_loaded.count(fileName)) {
            return true;
        }
    }
    std::string path = pluginDirectory() + "/" + fileName;
    if (!paths::fileExists(path)) {
        return false; // an absent plug-in is normal: its classes are absent
    }
    // Not under the lock: the plug-in's initialisers call registerClass.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        os::log("[ClassRegistry] cannot load %s: %s", path.c_str(), why ? why : "unknown error");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loaded.emplace(fileName, handle); // never unloaded: its objects may live on
    return true;
}

} // namespace os
