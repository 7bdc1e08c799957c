// The core is compiled with hidden symbols: only what an application calls
// across the shared library's boundary (the C entry points) is marked for
// export, so the engine's own classes never clash with or leak into the
// application's.
#pragma once

#define QV_EXPORT __attribute__((visibility("default")))

// For kit classes that implement a core interface: kit modules compile with
// default visibility, so such a class (and the core headers its file includes,
// inside "#pragma GCC visibility push(hidden)" ... "pop") is marked hidden,
// keeping the engine's types out of the deliverable's exports.
#define QV_HIDDEN __attribute__((visibility("hidden")))
