// Where the kit keeps its files (the platform's sandbox folders): the data
// home, its Documents and Caches folders, and the folder of bundled
// resources. Process-wide; callable from any thread.
#pragma once

#include <optional>
#include <string>

namespace os::paths {

// QV_DATA_HOME when set, else $HOME/.local/share/quorvane.
std::string dataHome();
// <data home>/Documents and <data home>/Caches (not created here).
std::string documentsDirectory();
std::string cachesDirectory();
// Bundled files (certificates, images, property lists): QV_RESOURCE_DIR when
// set, else <data home>/Resources.
std::string resourcesDirectory();
// The path of the bundled file "<name>.<type>" (or "<name>" when type is
// empty) when it exists.
std::optional<std::string> resourcePath(const std::string& name, const std::string& type);

// Overrides for tests and embedding applications; an empty text restores the
// default. Safer than changing the environment while threads run.
void setDataHome(const std::string& path);
void setResourcesDirectory(const std::string& path);

// mkdir -p with mode 0700 for new folders; true when the folder exists after.
bool createDirectories(const std::string& path);
bool fileExists(const std::string& path);

} // namespace os::paths
