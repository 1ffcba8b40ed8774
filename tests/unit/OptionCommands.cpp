// The "set" commands and "resetOptions" run through the dispatcher on a connection without a socket,
// so the job options record they fill can be looked at directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConfigSandbox.h"
#include "core/Exception.h"
#include "protocol/Server.h"

namespace {

// Feeds command lines straight into dispatch() of a Server built on a null pointer and then reads
// the public options record, with no client involved. run() turns a thrown Exception into its
// message, so a table of lines and expected errors can be walked in a plain loop. Options build up
// across the calls on one Connection, which makes the order of the lines part of each test.
// gConfig is global and holds the limits; SetUp reloads it from a sandbox file before each test.
class Connection : public Server {
  public:
    Connection() : Server(nullptr) { user = "tester"; }
    // "" when the command succeeded, else the message of its error.
    std::string run(const char* line) {
        // strncpy writes no terminator when the line has kMaxLineBytes bytes or more, so the next
        // statement sets it; lineBuffer therefore needs kMaxLineBytes + 1 elements.
        strncpy(lineBuffer, line, kMaxLineBytes);
        lineBuffer[kMaxLineBytes] = '\0';
        try {
            dispatch();
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            --openCommands;  // the command loop's err() would close it
            return e->getMessage();
        }
        // A command that succeeds must have brought openCommands back down by itself; only the
        // error path above corrects the count.
        return "";
    }
};

class OptionCommands : public testing::Test {
  protected:
    void SetUp() override {
        // The tests lean on these numbers: with maxCopies=10, 11 is the first refused count, and
        // with maxSpeed=8 a request for 52 ends up as 8.
        sandbox.write("etc/config", "maxCopies=10\nmaxSpeed=8\noverburnSupport=on\nverify=0\n");
        sandbox.load(gConfig);
    }
    ConfigSandbox sandbox;
};

TEST_F(OptionCommands, ArgumentsAreCheckedAndLimited) {
    Connection c;
    // The lines run in order on one connection. The first is in upper case and must still be
    // recognised, and its value 3 has to outlast the four refused setCopies lines after it.
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"SETCOPIES 3", ""},
        {"setCopies 0", "missing or invalid argument"},
        {"setCopies 11", "missing or invalid argument"},
        {"setCopies", "missing or invalid argument"},
        {"setCopies two", "missing or invalid argument"},
        {"setSpeed 52", ""},
        {"setSpeed", "missing or invalid argument"},
        {"setAcceptKey", "setAcceptKey <key>"},
        {"setWriteProtection", "setWriteProtection <key>"},
        {"setVolumeID", "setVolumeID <ID>"},
        {"setBootImage", "setBootImage <filename>"},
        {"setBootImage a/../../etc", "file name contains /../"},
        {"setProjectInfo a b c", "setProjectInfo <from> <to> <label> <contents>"},
        {"setMedium", "setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R | DVD+R%20DL]"},
        {"setVerify", "not supported"},
        {"setProtocol x", "invalid"},
    };
    for (const auto& k : cases) EXPECT_EQ(c.run(k.line), k.error) << k.line;
    // A refused value leaves the earlier one.
    EXPECT_EQ(c.options.copies, 3);
    // 52 was accepted without an error but cut to the limit, unlike a copy count above its limit,
    // which is refused.
    EXPECT_EQ(c.options.speed, 8);
    EXPECT_EQ(c.openCommands, 0);
}

TEST_F(OptionCommands, SetWriterTakesANumberOrADeviceOfAConfiguredWriter) {
    gConfig.writerCount = 2;
    // A writer's number is independent of its slot: number 3 sits in slot 1, so a lookup that used
    // the number as an index would fail here.
    gConfig.writers[0].writerNo = 1;
    gConfig.writers[0].writer = "0,0,0";
    gConfig.writers[0].writerRawDevice = "/dev/sr0";
    gConfig.writers[1].writerNo = 3;  // numbers may leave gaps
    gConfig.writers[1].writer = "/dev/hdc";
    gConfig.writers[1].writerRawDevice = "/dev/hdc";
    Connection c;
    const struct {
        const char* line;
        const char* error;
        const char* writer;  // the option afterwards
    } cases[] = {
        {"setWriter 3", "", "3"},
        {"setWriter 2", "unknown writer 2", "3"},
        {"setWriter 0,0,0", "", "0,0,0"},
        {"setWriter W1", "unknown writer W1", "0,0,0"},
        {"setWriter /dev/hdc", "", "/dev/hdc"},
        {"setWriter /dev/sr0", "", "/dev/sr0"},
        {"setWriter 0,1,0", "unknown writer 0,1,0", "/dev/sr0"},
        {"setWriter", "", ""},  // the server's choice again
    };
    // Each row starts from the option the row before left behind: "setWriter 2" fails and the
    // option stays "3". An accepted argument is stored as it was typed, not turned into a number
    // or slot.
    for (const auto& k : cases) {
        EXPECT_EQ(c.run(k.line), k.error) << k.line;
        EXPECT_EQ(std::string(c.options.writer.cStr()), k.writer) << k.line;
    }
    // A writer numbered 0 takes no part, so its number picks nothing.
    gConfig.writers[1].writerNo = 0;
    EXPECT_EQ(c.run("setWriter 0"), "unknown writer 0");
    EXPECT_EQ(c.openCommands, 0);
    // gConfig outlives this test, so the two made-up writers are taken out of use again.
    gConfig.writerCount = 0;
}

TEST_F(OptionCommands, ValuesReachTheRecord) {
    Connection c;
    for (const char* line : {"setAcceptKey 0123456789abcdef0123456789abcdefTAIL", "setVolumeID Holiday",
                             "setBootImage //boot/cd.img", "setProjectInfo Ann Bob Photos Pictures",
                             "setOverburn", "setDAO", "setSpeed 4", "setMedium CD-RW"})
        EXPECT_EQ(c.run(line), "") << line;
    // The argument is 32 hex digits followed by TAIL; only the first 32 characters are kept.
    EXPECT_EQ(std::string(c.options.acceptKey.cStr()), "0123456789abcdef0123456789abcdef");
    // No setWriteProtection was sent: setAcceptKey fills this key as well.
    EXPECT_EQ(std::string(c.options.writeProtectionKey.cStr()), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(std::string(c.options.volumeID.cStr()), "Holiday");
    EXPECT_EQ(std::string(c.options.bootImage.cStr()), "boot/cd.img");
    EXPECT_EQ(std::string(c.options.projectLabel.cStr()), "Photos");
    EXPECT_EQ(std::string(c.options.projectContents.cStr()), "Pictures");
    EXPECT_EQ(std::string(c.options.medium.cStr()), "CD-RW");
    EXPECT_TRUE(c.options.overburn);
    EXPECT_TRUE(c.options.dao);
    EXPECT_EQ(c.options.speed, 4);

    EXPECT_EQ(c.run("setWaitForEmptyCD"), "");
    EXPECT_EQ(std::string(c.options.acceptKey.cStr()), "");
    EXPECT_TRUE(c.options.rejectWithoutUserID);

    // The protocol survives a reset; the defaults after it follow the protocol.
    EXPECT_EQ(c.run("setProtocol 4"), "");
    EXPECT_TRUE(c.showCdrecord);
    EXPECT_TRUE(c.showMkisofs);
    EXPECT_EQ(c.run("setMedium DVD+R%20DL"), "");
    // The %20 in the argument stands for a space, and the record holds an underscore in its place.
    EXPECT_EQ(std::string(c.options.medium.cStr()), "DVD+R_DL");
    EXPECT_EQ(c.run("resetOptions"), "");
    EXPECT_EQ(c.options.protocol, 4);
    EXPECT_FALSE(c.options.joliet);
    EXPECT_FALSE(c.options.closeCD);
    // setDAO turned this on earlier, so false here shows that the reset really cleared it.
    EXPECT_FALSE(c.options.dao);
    EXPECT_EQ(std::string(c.options.projectFrom.cStr()), "-");
    EXPECT_EQ(std::string(c.options.medium.cStr()), "");
    EXPECT_EQ(c.run("setJoliet"), "");
    EXPECT_TRUE(c.options.joliet);
    EXPECT_EQ(c.openCommands, 0);
}

TEST_F(OptionCommands, JobWaitCommandsCloseWithoutAReply) {
    Connection c;
    // The count is checked after each command, so one that stays open is named by its own line and
    // not blamed on a later one.
    for (const char* line :
         {"setAcceptMedium", "setAcceptEmptyCD", "setAcceptKey2 k", "setAcceptWithoutUserID"}) {
        EXPECT_EQ(c.run(line), "") << line;
        EXPECT_EQ(c.openCommands, 0) << line;
    }
}

}  // namespace
