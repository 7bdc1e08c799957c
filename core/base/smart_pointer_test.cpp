/*
 * Exercises CSmartPointer against two counted test types whose destructors bump a caller's int, so
 * each test reads deletions directly. The tests follow counts through copy, move and every
 * assignment form, check that misuse only logs, and run a CMutexWrapper-based count from four
 * threads.
 */
#include "core/base/smart_pointer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/base/reference_control.h"
#include "core/base/regex_test_util.h"

namespace smart_pointer_test {

// Counted type with its own child pointer, used to build the case where one object alone owns
// another.
class CCounted : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    explicit CCounted(int* deleted) : m_deleted(deleted) {}
    ~CCounted() override { ++*m_deleted; }
    CSmartPointer<CCounted> m_child;

private:
    int* m_deleted;
};

// The overrides send the AddReference/ReleaseReference calls that CSmartPointer makes to the
// CMutexWrapper-based count, so the threaded test runs on that count.
class CShared : public IReferenceControl, public CReferenceControlT<CMutexWrapper> {
public:
    explicit CShared(int* deleted) : m_deleted(deleted) {}
    ~CShared() override { ++*m_deleted; }
    DWORD AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override { return CReferenceControlT<CMutexWrapper>::ReleaseReference(); }

private:
    int* m_deleted;
};

TEST(SmartPointerTest, LastPointerDeletesTheObject) {
    int deleted = 0;
    {
        CSmartPointer<CCounted> a(new CCounted(&deleted));
        EXPECT_EQ(a->GetReference(), 1u);
        {
            CSmartPointer<CCounted> b(a);
            EXPECT_EQ(a->GetReference(), 2u);
        }
        EXPECT_EQ(deleted, 0);
        // Moving leaves the source null and does not touch the count, which stays 1.
        CSmartPointer<CCounted> moved(std::move(a));
        EXPECT_TRUE(a.IsNull());
        EXPECT_EQ(moved->GetReference(), 1u);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(SmartPointerTest, AssignmentKeepsCountsRight) {
    int deleted = 0;
    CCounted* raw = new CCounted(&deleted);
    CSmartPointer<CCounted> p(raw);
    p = raw; // its own pointer: no change
    EXPECT_EQ(raw->GetReference(), 1u);
    // Copy-assigning itself reaches operator=(T*) with the held pointer and returns early.
    p = p;
    EXPECT_EQ(raw->GetReference(), 1u);
    p = nullptr;
    EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(deleted, 1);

    // The old object is the only owner of the new one: the new one must be
    // referenced before the old one goes.
    int parentDeleted = 0, childDeleted = 0;
    CCounted* parent = new CCounted(&parentDeleted);
    parent->m_child = new CCounted(&childDeleted);
    CSmartPointer<CCounted> q(parent);
    // Trace: the child's count goes from 1 to 2, then releasing the parent deletes it, and its
    // m_child drops the child back to 1.
    q = parent->m_child.Get();
    EXPECT_EQ(parentDeleted, 1);
    EXPECT_EQ(childDeleted, 0);
    EXPECT_EQ(q->GetReference(), 1u);
}

TEST(SmartPointerTest, MisuseIsLoggedNotFatal) {
    int deleted = 0;
    CCounted* raw = new CCounted(&deleted);
    ::testing::internal::CaptureStderr();
    // The raw object was never wrapped, so its count is 0; releasing logs a WARN, returns 0 and
    // deletes nothing, hence the manual delete below.
    EXPECT_EQ(raw->ReleaseReference(), 0u);
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(deleted, 0);
    EXPECT_TRUE(RegexSearch(out, "\\[WARN\\]\\[this=0x[0-9a-f]+\\]\\[CReferenceControlT<[A-Za-z]+>::"
                                 "ReleaseReference:[0-9]+\\]\\[ReleaseReference,wrong value=0\\]\n"))
        << out;
    delete raw;

    CSmartPointer<CCounted> empty;
    ::testing::internal::CaptureStderr();
    // Called explicitly to get the returned pointer without dereferencing it.
    EXPECT_EQ(empty.operator->(), nullptr);
    out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[ERROR]"), std::string::npos) << out;
    EXPECT_NE(out.find("Assert failed: m_rawPtr]"), std::string::npos) << out;
}

TEST(SmartPointerTest, LockedCountIsSharedAcrossThreads) {
    int deleted = 0;
    CSmartPointer<CShared> owner(new CShared(&deleted));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads each add and release 1000 references; a lost update would leave the count
        // away from 1.
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                CSmartPointer<CShared> local(owner.Get());
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(owner->GetReference(), 1u);
    owner = nullptr;
    EXPECT_EQ(deleted, 1);
}

} // namespace smart_pointer_test
