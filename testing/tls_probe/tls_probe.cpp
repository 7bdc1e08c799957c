// A library loaded at run time whose thread-locals hold heap blocks, as the
// GL driver's threads do; the leak check's own test loads it.
#include <cstdint>
#include <cstdlib>

namespace {

thread_local void* t_held = nullptr;

// A block the process keeps only in disguise, so the leak checker cannot see
// a pointer to it until it is shown again.
constexpr uintptr_t kDisguise = 0x5a5a5a5a5a5a5a5aULL;
uintptr_t g_disguised = 0;

} // namespace

extern "C" {

// The calling thread keeps a block reachable only through its thread-local;
// answers where that thread-local lives.
__attribute__((visibility("default"))) void* qv_tls_probe_hold() {
    t_held = malloc(100);
    return &t_held;
}

__attribute__((visibility("default"))) void qv_tls_probe_release() {
    free(t_held);
    t_held = nullptr;
}

__attribute__((visibility("default"))) void qv_tls_probe_lose() {
    g_disguised = reinterpret_cast<uintptr_t>(malloc(100)) ^ kDisguise;
}

__attribute__((visibility("default"))) void qv_tls_probe_find() {
    free(reinterpret_cast<void*>(g_disguised ^ kDisguise));
    g_disguised = 0;
}
}
