// The connections' deadline timer with a clock of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/DeadlineTimer.h"
#include "ManualClock.h"

using kiv::server::DeadlineTimer;
using namespace std::chrono_literals;

namespace {

TEST(DeadlineTimer, FollowsTheClockAndEndsWaitsItNoLongerHas) {
    asio::io_context io;
    kiv::test::ManualClock clock;
    DeadlineTimer timer(io.get_executor(), clock.timeoutClock());
    std::vector<std::string> done;
    auto wait = [&](const std::string& name) {
        timer.asyncWait([&done, name](const asio::error_code& ec) { done.push_back(name + (ec ? " cancelled" : " due")); });
    };
    auto turn = [&] {
        io.restart();
        io.run_for(60ms);
    };

    timer.expiresAfter(10s);
    wait("first");
    turn();
    EXPECT_TRUE(done.empty()) << "the clock stood still";
    clock.advance(9999ms);
    turn();
    EXPECT_TRUE(done.empty());
    clock.advance(1ms);
    turn();
    EXPECT_EQ(done, std::vector<std::string>{"first due"});

    // A deadline set anew ends the wait under way; so does cancel().
    done.clear();
    timer.expiresAfter(5s);
    wait("second");
    timer.expiresAfter(1s);
    wait("third");
    clock.advance(1s);
    turn();
    timer.expiresAfter(1s);
    wait("fourth");
    timer.cancel();
    clock.advance(1s);
    turn();
    EXPECT_EQ(done, (std::vector<std::string>{"second cancelled", "third due", "fourth cancelled"}));
}

}  // namespace
