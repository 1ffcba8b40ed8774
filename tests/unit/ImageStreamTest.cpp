// Streaming a session's image to the client: real genisoimage on a session made by the spool, the
// client a recording one whose wire holds the lines and the raw sectors in order.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "RecordingClient.h"
#include "StoreSandbox.h"
#include "ThrownMessage.h"
#include "burn/tools/ImageStream.h"
#include "spool/PlaceholderKey.h"
#include "spool/Session.h"

using zaftest::thrownMessage;

namespace {

// What the client received: the text lines, with each raw sector after a 701 line taken apart.
struct Received {
    std::vector<std::string> lines;
    std::vector<std::string> sectors;
};

Received split(const std::string& bytes) {
    Received r;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) break;
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        r.lines.push_back(line);
        if (line.rfind("701 sector ", 0) == 0) {
            r.sectors.push_back(bytes.substr(at, 2048));
            at += 2048;
        }
    }
    return r;
}

class ImageStream : public StoreSandbox {
  protected:
    // Runs createISOImage on a session the fill function lays out; "" or the error message.
    // With clientGone the client takes no raw bytes.
    std::string stream(const std::function<void(Session&)>& fill, bool clientGone = false) {
        Store store;
        zaftest::RecordingClient client;
        client.clientGone = clientGone;
        client.options.volumeID = "STREAMTEST";
        client.session = store.createSession(&client, "alice", "disc", true);
        fill(*client.session);
        std::string error = thrownMessage([&] { createISOImage(client); });
        delete client.session;
        received = split(client.wire);
        return error;
    }
    Received received;
};

TEST_F(ImageStream, SectorsPlaceholdersAndFinalReply) {
    configure("mkisofsInternalPath=/usr/bin/genisoimage\n");
    std::string error = stream([](Session& s) {
        std::string text(3000, 'a');
        std::string key = placeholderKeyFor(s.getDirectory().cStr()).cStr();
        s.putDummy(("///... 10000 big.bin *" + key).c_str(), "big.bin", 10000, 0644, 1700000000);
        s.putDummy(text.c_str(), "small.txt", 3000, 0644, 1700000000);
        // A user's file whose first bytes look like a placeholder is data like any other.
        s.putDummy("///... 10000 fake.bin *", "fake.bin", 10000, 0644, 1700000000);
    });
    ASSERT_EQ(error, "");
    const std::vector<std::string>& lines = received.lines;
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "HINT writer reserved");
    EXPECT_EQ(lines[1], "HINT CD detected");
    EXPECT_EQ(lines[2], "HINT making image");
    EXPECT_EQ(lines.back(), "OK cdrecord success");
    int placeholders = 0;
    long long written = -1;
    std::smatch m;
    for (const std::string& line : lines) {
        if (line == "702 10000 big.bin") placeholders++;
        if (std::regex_match(line, m, std::regex("MKISOFS ([0-9]+) extents written.*")))
            written = std::stoll(m[1]);
    }
    EXPECT_EQ(placeholders, 1);
    // The placeholder's five sectors are replaced by the one 702 line.
    EXPECT_EQ(static_cast<long long>(received.sectors.size()), written - 5);
    ASSERT_GT(received.sectors.size(), 17u);
    EXPECT_EQ(received.sectors[16].substr(1, 5), "CD001");
    EXPECT_EQ(received.sectors[16].substr(40, 10), "STREAMTEST");
    bool smallSent = false, fakeSent = false;
    for (const std::string& sector : received.sectors) {
        if (sector == std::string(2048, 'a')) smallSent = true;
        if (sector.rfind("///... 10000 fake.bin *", 0) == 0) fakeSent = true;
    }
    EXPECT_TRUE(smallSent);
    EXPECT_TRUE(fakeSent);
    // A sector line numbers the sector's place in the image, so that sector n belongs at offset
    // (n - 1) * 2048: the numbers count up from 1 and leap over the placeholder's five sectors once.
    long long expected = 1;
    int leaps = 0;
    for (const std::string& line : lines)
        if (line.rfind("701 sector ", 0) == 0) {
            long long number = std::stoll(line.substr(11));
            if (number == expected + 5) leaps++;
            EXPECT_TRUE(number == expected || number == expected + 5) << line;
            expected = number + 1;
        }
    EXPECT_EQ(leaps, 1);
    EXPECT_EQ(expected - 1, written);
}

TEST_F(ImageStream, TransferLimitStopsAfterTheBudget) {
    configure("mkisofsInternalPath=/usr/bin/genisoimage\ntransferLimitMB=1\n");
    std::string error = stream([](Session& s) {
        std::string text(2000000, 'b');
        s.putDummy(text.c_str(), "large.bin", 2000000, 0644, 1700000000);
    });
    EXPECT_EQ(error, "The transfer of image files is currently limited by the owner of the server to 1 MB!");
    EXPECT_EQ(received.sectors.size(), 512u);
    // mkisofs' progress may come in anywhere; the last sector line is the last one the budget held.
    std::string lastSector;
    for (const std::string& line : received.lines)
        if (line.rfind("701 ", 0) == 0) lastSector = line;
    EXPECT_EQ(lastSector, "701 sector 512");
}

// A session with one small file.
void oneFile(Session& s) {
    s.putDummy("a few bytes", "a.txt", 100, 0644, 1700000000);
}

TEST_F(ImageStream, ClientThatStopsReadingEndsTheStream) {
    configure("mkisofsInternalPath=/usr/bin/genisoimage\n");
    EXPECT_EQ(stream(oneFile, true), "Unexpected end of outStream");
}

TEST_F(ImageStream, AnEmptySessionHasNoImage) {
    configure("mkisofsInternalPath=/usr/bin/genisoimage\n");
    EXPECT_EQ(stream([](Session&) {}), "empty session");
}

TEST_F(ImageStream, FailingMkisofsIsNoImage) {
    configure("mkisofsInternalPath=/usr/bin/genisoimage\nmkisofsArgs=-no-such-option\n");
    EXPECT_EQ(stream(oneFile),
              "can't make CD-image: /usr/bin/genisoimage: unrecognized option '-no-such-option'");
    EXPECT_TRUE(received.sectors.empty());
    for (const std::string& line : received.lines) EXPECT_NE(line, "OK cdrecord success");
}

}  // namespace
