// The installed TP factory.
#include "core/net/manager/tp_factory.h"

#include <atomic>

namespace {
// The release store and the acquire load pair up, so a thread that reads the pointer also sees the
// factory fully built.
std::atomic<ITPFactory*> g_tpFactory{nullptr};
} // namespace

void InstallTPFactory(ITPFactory* factory) {
    g_tpFactory.store(factory, std::memory_order_release);
}

ITPFactory* GetTPFactory() {
    return g_tpFactory.load(std::memory_order_acquire);
}
