// The slow file relay test: 1 GiB up and down while chats keep flowing, with
// the server's resident memory watched.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "FileRelayFixture.h"

using namespace kiv::common;
using namespace kiv::test;

namespace {

TEST_F(FileRelayTest, OneGibibyteUpAndDownWhileChatsFlow) {
    // Allocator quarantine of the sanitizer build would show as growth: keep it small.
    const char* old = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(old ? old : "") + ":quarantine_size_mb=4").c_str(), 1);
    startWith("LimitFileTrans=0\nFtpQuotaMB=2000\n");
    const std::string src = m_work.file("big.bin");
    writeRandom(src, std::size_t{1} << 30, 6);
    std::atomic<bool> done{false};
    std::atomic<int> relayed{0};
    std::vector<std::thread> chatters;
    for (int i = 0; i < 20; ++i) {
        chatters.emplace_back([&, i] {
            const std::string a = i % 2 ? "alice" : "bob", b = i % 2 ? "bob" : "alice";
            (void)b;
            kiv::test::ProtocolClient c(m_server->port());
            if (!c.signIn(a, a + "1", 1)) return;
            while (!done) {
                c.send(chat(a, a, "ping").encode());
                if (c.readWord("chat", 2000)) ++relayed;
            }
        });
    }
    auto rss = [&] {
        const std::string status = kiv::test::readFile("/proc/" + std::to_string(m_server->pid()) + "/status");
        const auto pos = status.find("VmRSS:");
        return pos == std::string::npos ? 0L : std::stol(status.substr(pos + 6));
    };
    const long rssBefore = rss();
    long rssPeak = rssBefore;
    std::atomic<bool> transferring{true};
    std::thread sampler([&] {
        while (transferring) {
            rssPeak = std::max(rssPeak, rss());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    auto up = run("curl -sS -g -T " + src + " " + url("alice:alice1", kGuid));
    auto down = run("curl -sS -g -o " + m_work.file("back.bin") + " " + url("bob:bob1", kGuid));
    transferring = false;
    sampler.join();
    done = true;
    for (auto& t : chatters) t.join();
    ASSERT_EQ(up.status, 0) << up.output;
    ASSERT_EQ(down.status, 0) << down.output;
    EXPECT_EQ(run("cmp " + src + " " + m_work.file("back.bin")).status, 0);
    EXPECT_GT(relayed, 100);
    // Memory stays flat: no whole-file buffering.
    EXPECT_LT(rssPeak - rssBefore, 64L * 1024) << "RSS before " << rssBefore << " kB, peak " << rssPeak << " kB";
    std::cout << "[ figures ] server RSS before " << rssBefore << " kB, peak during 1 GiB up+down " << rssPeak
              << " kB; " << relayed << " chats relayed meanwhile\n";
}

}  // namespace
