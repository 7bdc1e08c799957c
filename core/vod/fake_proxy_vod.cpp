/*
 * Lazily creates the single process-wide sink holder, which is never freed.
 */
#include "core/vod/fake_proxy_vod.h"

CFakeProxyVod* CFakeProxyVod::Instance() {
    static CFakeProxyVod* s_instance = new CFakeProxyVod();
    return s_instance;
}
