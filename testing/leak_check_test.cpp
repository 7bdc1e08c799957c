// The leak check of an AddressSanitizer test binary runs while threads still
// hold thread-locals of libraries loaded at run time (the GL driver's do). It
// has to get through such a process, still see what those thread-locals point
// to, and still find a block that nothing points to.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/leak_checker.h"

namespace {

// The probe library is built next to this binary.
std::string ProbePath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libqv_tls_probe.so").string();
}

class LeakCheck : public testing::Test {
protected:
    void SetUp() override {
#ifndef QV_HAS_LEAK_CHECK
        GTEST_SKIP() << "this build has no leak checker";
#endif
        m_lib = dlopen(ProbePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_lib, nullptr) << dlerror();
    }
    void TearDown() override {
        if (m_lib)
            dlclose(m_lib);
    }
    template <typename Fn> Fn* Probe(const char* name) {
        return reinterpret_cast<Fn*>(dlsym(m_lib, name));
    }
    static int Check() {
#ifdef QV_HAS_LEAK_CHECK
        return __lsan_do_recoverable_leak_check();
#else
        return 0;
#endif
    }

    void* m_lib = nullptr;
};

TEST_F(LeakCheck, ThreadLocalsOfALibraryLoadedAtRunTime) {
    auto* hold = Probe<void*()>("qv_tls_probe_hold");
    auto* release = Probe<void()>("qv_tls_probe_release");
    ASSERT_TRUE(hold && release);
    // The first use of the library's thread-locals in a thread makes their
    // block with malloc(8). The block is steered to 16 bytes into a page:
    // there the sanitizer runtime's record of __tls_get_addr takes it for an
    // old glibc's and reads its bounds from the 16 bytes before it, which
    // are the allocator's chunk header, and the checker then scans from an
    // address near 0 ("Tracer caught signal 11"). Consecutive 8-byte blocks
    // are 32 bytes apart.
    std::vector<void*> pads;
    while (pads.size() < 8192) {
        pads.push_back(malloc(8));
        if ((reinterpret_cast<uintptr_t>(pads.back()) + 32) % 4096 == 16)
            break;
    }
    const void* slot = hold();
    for (void* pad : pads)
        free(pad);
    SCOPED_TRACE(testing::Message() << "thread-local at " << slot);

    EXPECT_EQ(Check(), 0);
    release();
}

TEST_F(LeakCheck, ABlockNothingPointsToIsFound) {
    auto* lose = Probe<void()>("qv_tls_probe_lose");
    auto* find = Probe<void()>("qv_tls_probe_find");
    ASSERT_TRUE(lose && find);
    lose();
    EXPECT_EQ(Check(), 1);
    find();
    EXPECT_EQ(Check(), 0);
}

} // namespace
