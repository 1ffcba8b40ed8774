// The reload gate: a reload never runs while a web thread reads the settings, and a reader may ask
// for one itself.
#include "config/SettingsGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/Exception.h"

namespace {

using namespace std::chrono_literals;

TEST(SettingsGate, ReloadWaitsForEveryReaderAndNewReadersWaitForIt) {
    std::atomic<int> readers{0};
    std::atomic<bool> release{false};
    std::atomic<bool> reloading{false};
    std::atomic<bool> reloaded{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; i++)
        threads.emplace_back([&] {
            SettingsGate::Use use;
            readers++;
            while (!release) std::this_thread::sleep_for(1ms);
            EXPECT_FALSE(reloaded.load());
            readers--;
        });
    while (readers < 3) std::this_thread::sleep_for(1ms);
    std::thread reloader([&] {
        SettingsGate::replace([&] {
            reloading = true;
            EXPECT_EQ(0, readers.load());
            std::this_thread::sleep_for(30ms);
            reloaded = true;
        });
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(reloading.load());
    // A reader that comes while the reload waits gets in only after it.
    std::thread late([&] {
        SettingsGate::Use use;
        EXPECT_TRUE(reloaded.load());
    });
    std::this_thread::sleep_for(10ms);
    release = true;
    reloader.join();
    late.join();
    EXPECT_TRUE(reloaded.load());
    for (auto& t : threads) t.join();
}

TEST(SettingsGate, AReaderMayReloadAndIsAReaderAgainAfterwards) {
    std::atomic<bool> otherInside{false};
    {
        SettingsGate::Use outer;
        SettingsGate::Use inner;
        SettingsGate::replace([] {});
        // Back as a reader: a reload from another thread waits for this one.
        std::thread other([&] { SettingsGate::replace([&] { otherInside = true; }); });
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(otherInside.load());
        other.detach();
    }
    for (int i = 0; i < 200 && !otherInside; i++) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(otherInside.load());

    // A failing reload reaches its caller and leaves the gate open.
    try {
        SettingsGate::replace([] { throw new Exception("reload failed"); });
        ADD_FAILURE() << "no exception";
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        EXPECT_STREQ("reload failed", e->getMessage());
    }
    SettingsGate::Use again;
}

}  // namespace
