// The core is compiled with hidden symbols: only what an application calls
// across the shared library's boundary (the C entry points) is marked for
// export, so the engine's own classes never clash with or leak into the
// application's.
#pragma once

#define QV_EXPORT __attribute__((visibility("default")))
