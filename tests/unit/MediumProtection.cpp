// Media protection on the writer kit's CD writer: the key in the preparer text, the check of the
// medium's kind, of a blank medium and of the key a written medium carries, with the coded replies
// and the eject of a rejected medium.
#include "burn/tools/MediumProtection.h"
#include "KitUnitEnvironment.h"
#include "RecordingClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "KitSetup.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"

namespace {

using namespace kitunit;

// An empty key adds no prefix at all, so the reader has only the leading "Key: " to tell a keyed
// text from a plain one.
TEST(PreparerKey, WrittenAndReadBack) {
    std::unique_ptr<String> keyed(protectedPreparerText("abc", "ZAFserver Pro 2.7.0"));
    EXPECT_STREQ(keyed->cStr(), "Key: abc, ZAFserver Pro 2.7.0");
    std::unique_ptr<String> plain(protectedPreparerText("", "ZAFserver Pro 2.7.0"));
    EXPECT_STREQ(plain->cStr(), "ZAFserver Pro 2.7.0");

    struct Case {
        const char* preparer;
        bool keyed;
        const char* key;
    };
    // The key runs from behind "Key: " to the first comma, so the colon in "a:b" belongs to it.
    // Without a comma the text still counts as keyed but gives an empty key. The prefix is matched
    // by case: "key:" is no key.
    const Case cases[] = {
        {"Key: abc, ZAFserver Pro 2.7.0", true, "abc"},
        {"Key: a:b, ZAFserver Pro 2.7.0", true, "a:b"},
        {"Key: abc", true, ""},  // nothing closes the key
        {"ZAFserver Pro 2.7.0", false, ""},
        {"", false, ""},
        {"key: abc, ZAFserver", false, ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that the row "Key: abc" proves the call empties the string. For
        // texts without a key the content is not checked.
        String key("unchanged");
        EXPECT_EQ(preparerKey(c.preparer, key), c.keyed) << c.preparer;
        if (c.keyed) {
            EXPECT_STREQ(key.cStr(), c.key) << c.preparer;
        }
    }
}

// A client whose job holds the kit's CD writer sr0.
class MediumProtection : public testing::Test {
  protected:
    // Each test starts from newly made drives, because the tests insert media and a rejected
    // medium leaves the tray open.
    void SetUp() override {
        std::filesystem::remove_all(kitState);
        zaftest::createKitDrives(kitState);
        kit({"set", "autoloader", "off"});
        setItem("cdrecordInternalPath", kitBin("cdrecord"));
        setItem("writeProtection", "true");
        gConfig.writerCount = 1;
        WriterRecord& w = gConfig.writers[0];
        w.writer = (kitState + "/dev/sr0").c_str();
        w.writerRawDevice = w.writer;
        WriterEntry& entry = gWriterTable[0];
        // The entry looks like a writer this job already holds: reserved, owned by the caller, and
        // without facts about the medium from the test before.
        entry.state = kWriterReserved;
        entry.setOwnerToCaller();
        entry.medium.reset();
    }
    // The writer table and gConfig are global and outlive the fixture, so the reservation, its
    // owner and the writer count are taken back here.
    void TearDown() override {
        gWriterTable[0].state = kWriterFree;
        gWriterTable[0].clearOwner();
        gConfig.writerCount = 0;
    }

    // A closed CD-R whose file system names preparer.
    void insertWritten(const std::string& preparer) {
        // genisoimage's -p puts the text into the image's preparer field, from which the check has
        // to read the key. A failed ASSERT leaves only this helper, and the calling test goes on.
        std::string tree = sandbox + "/tree", image = sandbox + "/keyed.iso";
        std::filesystem::create_directories(tree);
        std::ofstream(tree + "/a.txt") << "a\n";
        zaftest::ChildResult made =
            zaftest::runChild({"genisoimage", "-quiet", "-p", preparer, "-o", image, tree});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        kit({"insert", "sr0", "CD-R", "--state", "closed", "--image", image});
    }
    // The coded replies sent, as "code text".
    std::vector<std::string> codes() {
        std::vector<std::string> out;
        // Replies whose tag does not start with a digit are passed over, so the tests compare the
        // numbered ones alone.
        for (const auto& line : client.lines)
            if (std::isdigit(static_cast<unsigned char>(line.tag[0])))
                out.push_back(line.tag + " " + line.text);
        // Emptying the record lets the next call give only what was sent since this one. Checks
        // made without a call in between show up in one list.
        client.lines.clear();
        return out;
    }

    zaftest::RecordingClient client;
};

TEST_F(MediumProtection, TheKindOfMediumMustBeTheJobs) {
    // A CD job that asked for CD-RW takes the CD the drive reports as CD-R.
    client.options.medium = "CD-RW";
    EXPECT_TRUE(checkProtectedMedium(client, gWriterTable[0], client.mediumPolicy()));
    // The check writes the kind it found back into the job's options.
    EXPECT_STREQ(client.options.medium.cStr(), "CD-R");

    client.options.medium = "DVD+RW";
    EXPECT_FALSE(checkProtectedMedium(client, gWriterTable[0], client.mediumPolicy()));
    EXPECT_EQ(codes(), (std::vector<std::string>{"901 CD-R", "901 DVD+RW expected, CD-R found -> eject"}));
    EXPECT_EQ(kitStatus("sr0", "tray"), "open");
}

TEST_F(MediumProtection, ABlankMediumIsTakenUnlessTheJobRejectsIt) {
    // Nothing is inserted here: the newly made sr0 already holds a blank CD-R.
    EXPECT_TRUE(checkProtectedMedium(client, gWriterTable[0], client.mediumPolicy()));
    EXPECT_EQ(codes(), std::vector<std::string>{});
    client.options.rejectEmptyCD = true;
    EXPECT_FALSE(checkProtectedMedium(client, gWriterTable[0], client.mediumPolicy()));
    EXPECT_EQ(codes(), std::vector<std::string>{"902 medium is blank -> eject"});
    EXPECT_EQ(kitStatus("sr0", "tray"), "open");
}

TEST_F(MediumProtection, AKeyedMediumNeedsTheSameKey) {
    insertWritten("Key: abc, ZAFserver Pro 2.7.0");
    client.options.acceptKey = "abc";
    EXPECT_TRUE(checkProtectedMedium(client, gWriterTable[0], client.mediumPolicy()));
    // The key found is reported as 903 even when it is the right one; a wrong key adds 905 after
    // it.
    EXPECT_EQ(codes(), std::vector<std::string>{"903 abc"});
    EXPECT_EQ(kitStatus("sr0", "tray"), "closed");

    // The accepted medium is still in the closed drive, so only the job's key differs from the
    // first check.
    client.options.acceptKey = "xyz";
    EXPECT_FALSE(checkProtectedMedium(client, gWriterTable[0], client.mediumPolicy()));
    EXPECT_EQ(codes(), (std::vector<std::string>{"903 abc", "905 invalid user ID \"abc\" -> eject"}));
    EXPECT_EQ(kitStatus("sr0", "tray"), "open");

    // Without protection the key is not looked at.
    kit({"tray", "sr0", "close"});
    // acceptKey is still "xyz", so the medium passes by this setting alone, and the 903 reply is
    // missing too.
    setItem("writeProtection", "false");
    EXPECT_TRUE(checkProtectedMedium(client, gWriterTable[0], client.mediumPolicy()));
    EXPECT_EQ(codes(), std::vector<std::string>{});
}

TEST_F(MediumProtection, AMediumWithoutKeyIsTakenUnlessTheJobWantsOne) {
    insertWritten("ZAFserver Pro 2.7.0");
    EXPECT_TRUE(checkProtectedMedium(client, gWriterTable[0], client.mediumPolicy()));
    EXPECT_EQ(codes(), std::vector<std::string>{});
    // Same medium, still in the drive: the refusal comes from this option alone.
    client.options.rejectWithoutUserID = true;
    EXPECT_FALSE(checkProtectedMedium(client, gWriterTable[0], client.mediumPolicy()));
    EXPECT_EQ(codes(), std::vector<std::string>{"904 no user ID -> eject"});
    EXPECT_EQ(kitStatus("sr0", "tray"), "open");
}

}  // namespace
