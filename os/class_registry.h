// Class lookup by name (the object runtime's NSClassFromString role) for the
// optional add-ons: a plug-in shared library registers its classes when it is
// loaded; a class whose plug-in is absent is absent. The plug-in table names
// the file that holds each add-on class, so the first lookup of such a class
// loads its plug-in. Process-wide and thread-safe.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace os {

class ClassRegistry {
public:
    // Makes a new instance of the class; the caller casts it to the interface
    // the class is known to implement.
    using Factory = std::function<std::shared_ptr<void>()>;

    static ClassRegistry& shared();
    ClassRegistry() = default;
    ClassRegistry(const ClassRegistry&) = delete;
    ClassRegistry& operator=(const ClassRegistry&) = delete;

    // A later registration of the same name replaces the earlier one.
    void registerClass(const std::string& name, Factory factory);
    void unregisterClass(const std::string& name);
    // Empty when no class of that name is registered. On a miss, a class of
    // the plug-in table has its file loaded (one attempt per file, an absent
    // file included) and is looked up again.
    Factory classNamed(const std::string& name);

    // The plug-in table: the class `className` lives in the plug-in file
    // `fileName` (a file name in the plug-in folder, e.g. "libquenli.so.0").
    void registerPluginClass(const std::string& className, const std::string& fileName);

    // Loads the plug-in of that file name from the plug-in folder once; its
    // static initialisers register its classes. A name with a '/' is refused.
    // False when the file is absent or cannot be loaded.
    bool loadPlugin(const std::string& fileName);
    // QV_PLUGIN_DIR when set, else the folder of the os library itself.
    std::string pluginDirectory() const;
    void setPluginDirectory(const std::string& path);

private:
    mutable std::mutex m_mutex;
    std::recursive_mutex m_loadMutex;                   // held while a plug-in of the table loads
    std::map<std::string, Factory> m_classes;           // guarded by m_mutex
    std::map<std::string, void*> m_loaded;              // guarded by m_mutex
    std::map<std::string, std::string> m_pluginOfClass; // guarded by m_mutex
    std::map<std::string, bool> m_attempted;            // file -> tried once; guarded by m_mutex
    std::string m_pluginDir;                            // guarded by m_mutex
};

// Registers a class from a plug-in's static initialiser:
//   static os::ClassRegistration reg("QVReward", [] { return std::make_shared<QVReward>(); });
struct ClassRegistration {
    ClassRegistration(const std::string& name, ClassRegistry::Factory factory) {
        ClassRegistry::shared().registerClass(name, std::move(factory));
    }
};

} // namespace os
