// Writer detection against the drives of the virtual writer kit: its cdrecord answers the bus
// scan, the inquiry and the capability report, and its raw devices lie under <state>/dev, which
// serves as the root of the kernel and device paths.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ConfigSandbox.h"
#include "tools/Process.h"

namespace {

std::string kitPath() {
    return zaftest::binary("zafkit");
}

// Goes from the kit's binary two levels up and into kit-bin, so /b/bin/zafkit leads to
// /b/kit-bin/cdrecord.
std::string kitCdrecord() {
    return std::filesystem::path(kitPath()).parent_path().parent_path().string() + "/kit-bin/cdrecord";
}

// Runs one control command and waits for it. The "%s" keeps a percent sign in an argument from
// being read as a format. A failing ASSERT leaves only this function; the calling test goes on
// with the failure recorded.
void kit(const std::vector<std::string>& args) {
    Process control(kitPath().c_str());
    for (const std::string& a : args) control.addArg("%s", a.c_str());
    ASSERT_EQ(control.run(), 0) << "zafkit " << args[0];
}

// The fixture creates the same three drives for each test: a CD writer, a DVD writer and a drive
// that only reads. The tests differ in how detection comes to know of them.
class KitDetection : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kitCdrecord())) << "build the zafkit target: " << kitCdrecord();
        state = box.path("kit");
        std::filesystem::create_directories(state + "/proc");
        // The table of mounts has to exist and names none of the drives; a mounted drive would get
        // no speeds offered.
        box.write("kit/proc/mounts", "proc /proc proc rw 0 0\n");
        // Set before the first command, since the kit's programs learn from the inherited
        // environment which state they work on.
        setenv("ZAFKIT_STATE", state.c_str(), 1);
        kit({"create", "sr0", "--kind", "cd-writer", "--bus", "0,0,0", "--vendor", "ACME", "--product",
             "CD-RW X48", "--revision", "1.0"});
        kit({"create", "sr1", "--kind", "dvd-writer", "--bus", "0,1,0", "--vendor", "LG", "--product",
             "DVD+-RW GSA-4163B", "--revision", "A104"});
        kit({"create", "sr2", "--kind", "dvd-reader", "--bus", "0,2,0", "--vendor", "ZAFKIT", "--product",
             "DVD-ROM R16", "--revision", "1.00"});
    }

    // Writes and loads a configuration with the given devices value, then runs detection against
    // the kit.
    void detect(Config& config, const std::string& devices) {
        box.write("etc/config", "devices=" + devices + "\n");
        box.load(config);
        // Replaces the active value after the load, which could otherwise overwrite it with the
        // configured path.
        static_cast<String*>(config.getItem("cdrecordInternalPath").activeValue)
            ->assign(kitCdrecord().c_str());
        config.systemRoot = state.c_str();
        try {
            config.detectWriters();
        } catch (Exception* raw) {
            // Exceptions are thrown as pointers; the message goes into the test's failure instead
            // of ending the program.
            ExceptionGuard e(raw);
            FAIL() << e->getMessage();
        }
    }

    // The three drives as detection must see them, whichever way they were found.
    void expectKitDrives(Config& config, bool byBus) {
        struct Expected {
            const char* bus;
            const char* name;
            const char* type;
            const char* key;
            // In the order of kMediumWords. The DVD writer reads CDs at 16, writes CD-R at 8 and
            // CD-RW at 4, reads DVDs at 4, writes five further DVD kinds at 2, and has 0 for the
            // double layer medium, which is not offered.
            std::vector<int> speeds;
            const char* mediaList;
        };
        const Expected expected[] = {
            {"0,0,0",
             "sr0",
             "ACME CD-RW X48 1.0",
             "device.ACMECD-RWX48-1",
             {16, 8, 4, 0, 0, 0, 0, 0, 0, 0},
             "CD-R, CD-RW"},
            {"0,1,0",
             "sr1",
             "LG DVD+-RW GSA-4163B A104",
             "device.LGDVD+-RWGSA-4163B-1",
             {16, 8, 4, 4, 2, 2, 2, 2, 2, 0},
             "CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW, DVD-RAM"},
            {"0,2,0",
             "sr2",
             "ZAFKIT DVD-ROM R16 1.00",
             "device.ZAFKITDVD-ROMR16-1",
             {16, 0, 0, 4, 0, 0, 0, 0, 0, 0},
             "-"},
        };
        // Must stop the function on a mismatch, because the loop below indexes three records.
        ASSERT_EQ(config.writerCount, 3);
        for (int i = 0; i < 3; i++) {
            const WriterRecord& r = config.writers[i];
            std::string raw = state + "/dev/" + expected[i].name;
            // A drive found by the bus scan is addressed by its bus numbers, one from the devices
            // list by the name given there. The raw device is the same path either way.
            EXPECT_EQ(std::string(r.writer.cStr()), byBus ? std::string(expected[i].bus) : raw);
            EXPECT_EQ(std::string(r.writerRawDevice.cStr()), raw);
            EXPECT_STREQ(r.writerType.cStr(), expected[i].type);
            EXPECT_STREQ(r.key.cStr(), expected[i].key);
            // The configuration holds no numbers for these drives, so they are numbered from 1 in
            // the order found.
            EXPECT_EQ(r.writerNo, i + 1);
            EXPECT_EQ(std::vector<int>(r.speeds, r.speeds + kMediumCount), expected[i].speeds)
                << r.key.cStr();
            EXPECT_STREQ(r.mediaList.cStr(), expected[i].mediaList);
        }
        // One unmounted drive that reads CDs is enough for a copy source. The top speed is 8, the
        // fastest writing speed; the 16 for reading CDs does not count.
        EXPECT_TRUE(config.copySource);
        EXPECT_EQ(config.maxSpeed, 8);
    }

    ConfigSandbox box;
    std::string state;
};

// Each pair repeats the raw path as the device, so cdrecord is addressed by path and no bus scan
// is needed to find the drives.
TEST_F(KitDetection, DevicesListNamesTheRawDevices) {
    std::string devices;
    for (const char* name : {"sr0", "sr1", "sr2"}) {
        std::string raw = state + "/dev/" + name;
        devices += "(" + raw + " " + raw + ") ";
    }
    Config config;
    detect(config, devices);
    expectKitDrives(config, false);
}

// The kit can answer in the style of either program, and detection must arrive at the same
// records. The Config is new in each round, so no keys or numbers carry over from the first
// flavour.
TEST_F(KitDetection, BusScanOfBothCdrecordFlavours) {
    for (const char* flavour : {"wodim", "cdrecord"}) {
        kit({"set", "flavour", flavour});
        Config config;
        detect(config, "auto");
        // Adds the flavour to the failure messages of the shared checks.
        SCOPED_TRACE(flavour);
        expectKitDrives(config, true);
    }
}

}  // namespace
