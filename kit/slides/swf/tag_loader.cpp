/*
 * Keeps one process-wide map from tag type to loader, where registering a null loader erases that
 * type, and a single slot for the replacement-image loader. ensure_loaders_registered calls
 * register_engine_tag_loaders only on its first call.
 */
#include "kit/slides/swf/tag_loader.h"

#include <map>

#include "kit/slides/swf/swf_tag_loaders.h"

namespace {

std::map<int, tag_loader>& tag_loader_table() {
    static std::map<int, tag_loader> table;
    return table;
}

tag_loader g_replace_img_loader = nullptr;
bool g_loaders_registered = false;

} // namespace

void register_tag_loader(int tag_type, tag_loader loader) {
    if (loader) {
        tag_loader_table()[tag_type] = loader;
    } else {
        tag_loader_table().erase(tag_type);
    }
}

tag_loader get_tag_loader(int tag_type) {
    auto it = tag_loader_table().find(tag_type);
    return it == tag_loader_table().end() ? nullptr : it->second;
}

void ensure_loaders_registered() {
    if (g_loaders_registered) {
        return;
    }
    // Set before registering, so a call made from inside the registration returns at once.
    g_loaders_registered = true;
    register_engine_tag_loaders();
}

void set_replace_img_loader(tag_loader loader) {
    g_replace_img_loader = loader;
}

tag_loader get_replace_img_loader() {
    return g_replace_img_loader;
}
