// The sign-in throttle with a clock of the test's own.
#include <gtest/gtest.h>

#include "server/core/SignInThrottle.h"

using namespace kiv::server;
using namespace std::chrono_literals;

namespace {

struct FakeClock {
    std::chrono::steady_clock::time_point now{};
};

TEST(SignInThrottle, LocksAfterFreeFailuresForAGrowingTime) {
    FakeClock clock;
    SignInThrottle t({3, 1000ms, 8000ms, 100}, [&] { return clock.now; });
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(t.allowed("alice", "127.0.0.1"));
        EXPECT_EQ(t.failed("alice", "127.0.0.1"), i);
    }
    ASSERT_TRUE(t.allowed("ALICE", "127.0.0.1"));  // letter case ignored
    t.failed("Alice", "127.0.0.1");                // the third: locked for 1 s
    EXPECT_FALSE(t.allowed("alice", "127.0.0.1"));
    EXPECT_TRUE(t.allowed("alice", "127.0.0.2"));  // another address
    EXPECT_TRUE(t.allowed("bob", "127.0.0.1"));    // another account
    clock.now += 999ms;
    EXPECT_FALSE(t.allowed("alice", "127.0.0.1"));
    clock.now += 1ms;
    EXPECT_TRUE(t.allowed("alice", "127.0.0.1"));
    // Each further failure doubles the lock, up to the most.
    const std::chrono::milliseconds expected[] = {2000ms, 4000ms, 8000ms, 8000ms};
    for (auto lock : expected) {
        t.failed("alice", "127.0.0.1");
        clock.now += lock - 1ms;
        EXPECT_FALSE(t.allowed("alice", "127.0.0.1")) << lock.count();
        clock.now += 1ms;
        EXPECT_TRUE(t.allowed("alice", "127.0.0.1")) << lock.count();
    }
    // A success clears the count.
    t.succeeded("alice", "127.0.0.1");
    t.failed("alice", "127.0.0.1");
    EXPECT_TRUE(t.allowed("alice", "127.0.0.1"));
}

TEST(SignInThrottle, KeepsAtMostItsEntries) {
    FakeClock clock;
    SignInThrottle t({1, 1000ms, 1000ms, 3}, [&] { return clock.now; });
    for (const char* name : {"a", "b", "c"}) {
        t.failed(name, "h");
        clock.now += 1ms;
    }
    EXPECT_FALSE(t.allowed("a", "h"));
    t.failed("d", "h");  // full: the oldest ("a") goes
    EXPECT_TRUE(t.allowed("a", "h"));
    EXPECT_FALSE(t.allowed("b", "h"));
    EXPECT_FALSE(t.allowed("d", "h"));
}

}  // namespace
