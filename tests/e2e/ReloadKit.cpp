// Start-up reload on a machine made of the writer kit's drives and the system's own tools, with
// simulation off: every check runs, the writers are found and the configuration is free of errors.
#include <gtest/gtest.h>

#include <string>

#include "DaemonSandbox.h"
#include "KitSetup.h"

namespace {

TEST(ReloadKit, StartUpReloadPassesAndListsTheWriters) {
    zaftest::DaemonSandbox box;
    std::string devices = zaftest::createKitDrives(box.path("kit"));
    zaftest::linkReloadTools(box.path("bin"), box.path("bin"));
    box.writeFile("config/mime.types", zaftest::mimeTypesText());
    for (const std::string& line : zaftest::kitReloadConfig(devices, box.path("bin"))) box.addConfig(line);
    box.addConfig("oggDecoding=on");
    box.addConfig("MP3decoding=on");
    box.start();

    ASSERT_TRUE(box.waitForLog("Config::reload() finished")) << box.logText();
    std::string log = box.logText();
    EXPECT_EQ(box.countInLog(" reload(): "), 0) << "a check failed:\n" << log;
    EXPECT_EQ(box.countInLog("writers = 3"), 1) << log;
    for (const char* key : {"device.ZAFKITCD-RWKIT-CDW52-1", "device.ZAFKITDVD+-RWKIT-DW16-1",
                            "device.ZAFKITDVD-ROMKIT-DR16-1"})
        EXPECT_EQ(box.countInLog(std::string(" ") + key + " [ZAFKIT"), 1) << key << "\n" << log;

    // With the configuration free of errors the command protocol admits clients.
    ZAFClient client = box.connect();
    EXPECT_EQ(client.greeting().last(), "OK connected");
}

}  // namespace
