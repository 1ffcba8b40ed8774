// What the daemon puts on the wire, looked at read by read: reply lines come whole in one piece
// (one write each, nothing held back by Nagle), and the gathered "createImage" stream is still, byte
// for byte, the protocol of one "701 sector <n>" line and one raw sector at a time.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::DaemonSandbox;

namespace {

// One read of whatever has arrived, after waiting up to two seconds for something.
std::string oneRead(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return "";
    char buffer[65536];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

TEST(WireFraming, EveryReplyLineArrivesInOnePiece) {
    DaemonSandbox sandbox;
    sandbox.start();
    ZAFClient client;
    client.connectRaw("127.0.0.1", sandbox.port());
    int on = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(getsockopt(client.descriptor(), IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    EXPECT_NE(on, 0) << "the client library holds small writes back";

    client.sendRaw("ZAFP\n");
    // The greeting is several lines; every read of it ends at a line end.
    std::string greeting;
    while (greeting.rfind("OK connected\n") == std::string::npos) {
        std::string piece = oneRead(client.descriptor());
        ASSERT_FALSE(piece.empty()) << "greeting so far:\n" << greeting;
        EXPECT_EQ(piece.back(), '\n') << "a greeting line came in pieces: <" << piece << ">";
        greeting += piece;
    }
    const char* commands[] = {"noop", "frobnicate", "setProtocol 4", "setProtocol x", "noop"};
    for (const char* command : commands) {
        client.sendLine(command);
        std::string reply = oneRead(client.descriptor());
        ASSERT_FALSE(reply.empty()) << command;
        EXPECT_EQ(reply.back(), '\n') << command << ": the reply came in pieces: <" << reply << ">";
        EXPECT_EQ(reply.find('\n'), reply.size() - 1) << command;
        EXPECT_TRUE(reply.rfind("OK ", 0) == 0 || reply.rfind("ERR ", 0) == 0) << reply;
    }
}

std::string randomText(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

TEST(WireFraming, GatheredImageStreamIsTheSectorProtocol) {
    DaemonSandbox sandbox;
    sandbox.start();
    zaftest::ChildResult made = sandbox.addAccount("alice");
    ASSERT_EQ(made.exitCode, 0);
    ZAFClient client = sandbox.connect();
    ASSERT_EQ(client.command("login", {"alice", "secret"}).last(), "OK LOGIN completed");
    ASSERT_TRUE(client.command("newSession", {"disc"}).ok());
    // Rock Ridge names, so the files are found in the image by the names they were uploaded with.
    ASSERT_TRUE(client.commandLine("setRockRidge").ok());
    // Files that span many reads of mkisofs' output, a placeholder between them, and a file that
    // ends inside a sector.
    struct Upload {
        std::string name;
        std::string content;
    };
    std::vector<Upload> uploads = {
        {"a/first.bin", randomText(3 << 20, 1)},
        {"m/second.bin", randomText(700001, 2)},
        {"z/last.txt", std::string(5000, 'z')},
    };
    for (const Upload& u : uploads) {
        ZAFClient::Reply stored = client.commandWithData(
            "putFile " + u.name + " " + std::to_string(u.content.size()) + " 644 1700000000",
            u.content.data(), u.content.size());
        ASSERT_TRUE(stored.ok()) << u.name << ": " << stored.last();
    }
    std::string real = randomText(300000, 3);
    ASSERT_TRUE(client.commandLine("putDummy h/held.bin 300000 644 1700000000 held.bin").ok());

    // The reader of the unbatched protocol: a line; after "701 sector <n>" exactly 2048 raw bytes,
    // which belong at offset (n - 1) * 2048; after "702 <size> <name>" the client puts its own copy
    // in, and the sector numbers go on behind it.
    client.sendLine("createImage");
    std::string image, line, closing;
    int placeholders = 0;
    while (closing.empty()) {
        ASSERT_TRUE(client.readLine(line)) << "stream ended after " << image.size() << " bytes";
        if (line.rfind("701 ", 0) == 0) {
            ASSERT_EQ(line, "701 sector " + std::to_string(image.size() / 2048 + 1));
            ASSERT_TRUE(client.readBytes(image, 2048));
        } else if (line.rfind("702 ", 0) == 0) {
            ASSERT_EQ(line, "702 300000 held.bin");
            placeholders++;
            std::string copy = real;
            copy.resize((real.size() + 2047) / 2048 * 2048, '\0');
            image += copy;
        } else if (line.rfind("OK", 0) == 0 || line.rfind("ERR", 0) == 0) {
            closing = line;
        } else {
            ASSERT_TRUE(line.rfind("HINT ", 0) == 0 || line.rfind("MKISOFS ", 0) == 0) << line;
        }
    }
    EXPECT_EQ(closing, "OK cdrecord success");
    EXPECT_EQ(placeholders, 1);

    // Every file sits in the rebuilt image where its directory entry says, byte for byte.
    zaftest::TempDir dir;
    std::string path = dir.path() + "/rebuilt.iso";
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fwrite(image.data(), 1, image.size(), out), image.size());
    fclose(out);
    uploads.push_back({"h/held.bin", real});
    for (const Upload& u : uploads) {
        zaftest::ChildResult extracted = zaftest::runChild({"isoinfo", "-R", "-i", path, "-x", "/" + u.name});
        EXPECT_EQ(extracted.exitCode, 0) << u.name << ": " << extracted.err;
        EXPECT_TRUE(extracted.out == u.content)
            << u.name << ": " << extracted.out.size() << " bytes, not " << u.content.size() << " as uploaded";
    }
}

}  // namespace
