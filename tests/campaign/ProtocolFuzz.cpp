// A bounded fuzzer against the running daemon: mutated and random command lines for every command
// (wrong, missing, huge, negative and non-numeric arguments, escapes, control characters, overlong
// lines, uploads whose announced size lies or lies beyond a session's limit), garbage after "ZAFP" and
// "ZAFPS", and broken HTTP heads. After each batch the daemon still answers, and its threads and descriptors
// are back to where they were.
//
// The seed is fixed (ZAF_FUZZ_SEED replaces it); ZAF_FUZZ_BATCHES and ZAF_FUZZ_SECONDS give a run by
// hand more batches and time. Every batch reports what it sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DaemonSandbox.h"

using zaftest::DaemonSandbox;

namespace {

using Clock = std::chrono::steady_clock;

long envNumber(const char* name, long fallback) {
    const char* text = getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// A reply that nothing else gives: the end marker after each fuzzed line.
const char* const kSentinel = "getSessionInfo";
const char* const kSentinelReply = "ERR in command getSessionInfo";

// "blank" and "burnCopy" are left out: they need no session and take a kit drive for real (a copy
// burnt offline waits for its medium with no client), which the burn tests cover.
const char* const kCommands[] = {
    "burnSession",
    "cancel",
    "changePassword",
    "client",
    "closeSession",
    "createImage",
    "getSessionInfo",
    "linkFile",
    "linkTrack",
    "list",
    "listProjects",
    "listSessions",
    "loadProject",
    "login",
    "mkdir",
    "newAccount",
    "newSession",
    "noop",
    "openSession",
    "putDummy",
    "putFile",
    "putFileContinue",
    "putFileEnd",
    "putFileStart",
    "putTrack",
    "readImage",
    "remove",
    "removeSession",
    "resetOptions",
    "saveProject",
    "stat",
    "system",
    "user",
    "vm",
    "setAcceptEmptyCD",
    "setAcceptKey",
    "setAcceptKey2",
    "setAcceptMedium",
    "setAcceptWithoutUserID",
    "setBlankTOC",
    "setBootImage",
    "setBurnOffline",
    "setCloseCD",
    "setCopies",
    "setDAO",
    "setDVDVideo",
    "setFormat",
    "setHFS",
    "setHideContents",
    "setJoliet",
    "setLaserOff",
    "setMedium",
    "setOverburn",
    "setProjectInfo",
    "setProtocol",
    "setRejectEmptyCD",
    "setRejectWithoutUserID",
    "setRockRidge",
    "setShowCdrecord",
    "setShowMkisofs",
    "setSpeed",
    "setVerify",
    "setVolumeID",
    "setWaitForEmptyCD",
    "setWriteProtection",
    "setWriter",
    "frobnicate",
    "PUTFILE",
    "",
};

// Commands whose work could take the kit's drives for long: sent only while no session is open,
// where they are refused at once.
bool isJob(const std::string& command) {
    return command == "createImage" || command == "burnSession" || command == "readImage";
}

bool isUpload(const std::string& command) {
    return command == "putFile" || command == "putFileContinue" || command == "putTrack";
}

struct Tally {
    int lines = 0, uploads = 0, lies = 0, boundaries = 0, controls = 0, overlong = 0, connections = 0,
        switches = 0, heads = 0;
    int errors = 0, oks = 0, closedByServer = 0;
};

class Fuzzer {
  public:
    Fuzzer(const DaemonSandbox& sandbox, unsigned seed) : sandbox(sandbox), random(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    std::string argument() {
        static const char* const odd[] = {"",
                                          "-1",
                                          "-99999999999999999999",
                                          "99999999999999999999",
                                          "0",
                                          "abc",
                                          "0x10",
                                          "%",
                                          "%u",
                                          "%zz",
                                          "%00",
                                          "%0a",
                                          "%uD800",
                                          "..",
                                          "../..",
                                          "/",
                                          ".",
                                          "a//b",
                                          "\\_",
                                          "\\",
                                          "07777",
                                          "100644",
                                          "1e9",
                                          "2147483647",
                                          "2147483648",
                                          "-2147483649",
                                          "4294967296",
                                          "9007199254740992",
                                          "9223372036854775807",
                                          "9223372036854775808",
                                          "-9223372036854775808",
                                          "838860800",
                                          "838860801",
                                          "md5",
                                          "continue",
                                          "iso",
                                          "wav",
                                          "mp3",
                                          "ogg",
                                          "inf",
                                          "image",
                                          "DVD+R%20DL",
                                          "CD-R",
                                          "x%20y",
                                          "\xC3\xA9",
                                          "\xFF\xFE",
                                          "m/a.txt",
                                          "--reserveWriterOffline"};
        switch (pick(5)) {
            case 0:
                return std::to_string(std::uniform_int_distribution<long long>(-5, 5000)(random));
            case 1:
                return std::string(static_cast<size_t>(1 + pick(3000)), static_cast<char>('a' + pick(26)));
            case 2: {
                std::string word;
                for (int i = 1 + pick(12); i > 0; i--) word.push_back(static_cast<char>(33 + pick(94)));
                return word;
            }
            default:
                return odd[pick(static_cast<int>(std::size(odd)))];
        }
    }

    // One connection: a chosen protocol, then a run of fuzzed lines, each followed by the sentinel.
    void connection(Tally& tally) {
        ZAFClient client = sandbox.connect();
        client.setTimeout(20000);
        tally.connections++;
        bool sessionOpen = false;
        int protocol = 1 + pick(7);
        client.sendLine("setProtocol " + std::to_string(protocol));
        if (!untilSentinel(client, tally)) return;
        for (int n = 5 + pick(40); n > 0; n--) {
            std::string command = kCommands[pick(static_cast<int>(std::size(kCommands)))];
            if (isJob(command) && sessionOpen) command = "noop";
            if (command == "login" || command == "changePassword") {
                // Failed logins make every later one from this address wait longer.
                if (logins >= 3) command = "noop";
                logins++;
            }
            if (command == "newSession" || command == "openSession") sessionOpen = true;
            if (command == "closeSession") sessionOpen = false;
            std::string line = command;
            for (int args = pick(7); args > 0; args--) line += (pick(80) == 0 ? "\t" : " ") + argument();
            tally.lines++;
            if (line.find('\t') != std::string::npos) tally.controls++;
            if (line.size() > 1023) tally.overlong++;
            if (isUpload(command)) {
                tally.uploads++;
                std::string head = command + (command == "putTrack"  ? " iso "
                                              : command == "putFile" ? " f" + std::to_string(pick(5)) + " "
                                                                     : " ");
                std::string tail = command == "putFile" ? " 644 0" : "";
                if (pick(5) == 0) {
                    // More than a session can take (the default 800 MB and beyond 64 bits): refused at
                    // once, and the connection ends, as the bytes can be neither stored nor skipped.
                    static const char* const kBeyondLimit[] = {"838860801",
                                                               "2147483647",
                                                               "2147483648",
                                                               "9007199254740992",
                                                               "9223372036854775807",
                                                               "9223372036854775808",
                                                               "100000000000000000000000000000"};
                    tally.boundaries++;
                    client.sendLine(head + kBeyondLimit[pick(static_cast<int>(std::size(kBeyondLimit)))] +
                                    tail);
                    // Replies of the lines before may still come first; the server closes after it.
                    std::string reply;
                    bool refused = false;
                    try {
                        while (!refused && client.readLine(reply)) refused = reply == "ERR session to big";
                    } catch (const ZAFClient::Error&) {
                    }
                    EXPECT_TRUE(refused) << head;
                    finish(client, tally);
                    return;
                }
                // The announced size may be true, too small or too large; a short upload leaves the
                // server reading, so the connection ends there.
                long long announced = pick(3) == 0 ? pick(100) : 0;
                line = head + std::to_string(announced) + tail;
                int lie = pick(4);
                client.sendLine(line);
                if (lie == 0) {
                    tally.lies++;
                    client.sendRaw(std::string(static_cast<size_t>(announced / 2), 'u'));
                    finish(client, tally);
                    return;
                }
                std::string bytes(static_cast<size_t>(announced), 'u');
                if (lie == 1) {
                    tally.lies++;
                    bytes += "extra bytes that become a line\n";
                }
                client.sendRaw(bytes);
            } else {
                client.sendLine(line);
            }
            if (line.find('\t') != std::string::npos) {
                finish(client, tally);  // a control character ends the connection
                return;
            }
            if (!untilSentinel(client, tally)) return;
        }
        client.sendLine("quit");
        finish(client, tally);
    }

    // "ZAFP" or "ZAFPS" followed by bytes that are no command line and no TLS handshake.
    void garbageSwitch(Tally& tally) {
        ZAFClient client;
        client.setTimeout(20000);
        client.connectRaw("127.0.0.1", sandbox.port());
        std::string bytes = pick(2) == 0 ? "ZAFP\n" : "ZAFPS\n";
        for (int i = pick(3000); i > 0; i--) bytes.push_back(static_cast<char>(pick(256)));
        client.sendRaw(bytes);
        client.shutdownWrite();
        tally.switches++;
        drain(client);
    }

    // An HTTP head with broken parts: methods, versions, header lines, lengths and binary bytes.
    void httpHead(Tally& tally) {
        static const char* const methods[] = {"GET", "POST", "HEAD", "PUT", "G\x01T", "", "GET GET"};
        static const char* const uris[] = {"/",
                                           "/status.html",
                                           "/config/p.html",
                                           "/../../etc/passwd",
                                           "/%00",
                                           "/cgi-bin/../x",
                                           "//",
                                           "/Tessalide/",
                                           "*",
                                           ""};
        std::string head = std::string(methods[pick(7)]) + " " + uris[pick(10)];
        if (pick(4) != 0) head += std::string(static_cast<size_t>(pick(3) == 0 ? 9000 : 0), 'u');
        head += pick(3) == 0 ? " HTTP/9.9" : " HTTP/1.0";
        head += pick(2) == 0 ? "\r\n" : "\n";
        for (int i = pick(6); i > 0; i--) {
            switch (pick(5)) {
                case 0:
                    head += "Content-Length: " + argument() + "\r\n";
                    break;
                case 1:
                    head += "Host: " + std::string(static_cast<size_t>(pick(20000)), 'h') + "\r\n";
                    break;
                case 2:
                    head += "NoColonHere\r\n";
                    break;
                case 3:
                    for (int b = pick(200); b > 0; b--) head.push_back(static_cast<char>(pick(256)));
                    head += "\r\n";
                    break;
                default:
                    head += "Cookie: " + argument() + "\r\n";
            }
        }
        if (pick(3) != 0) head += "\r\n" + argument();
        ZAFClient client;
        client.setTimeout(20000);
        client.connectRaw("127.0.0.1", sandbox.port());
        client.sendRaw(head);
        client.shutdownWrite();
        tally.heads++;
        drain(client);
    }

  private:
    // Reads up to the sentinel's reply (false when the server closed the connection first).
    bool untilSentinel(ZAFClient& client, Tally& tally) {
        try {
            client.sendLine(kSentinel);
            std::string line;
            while (client.readLine(line)) {
                if (line == kSentinelReply) return true;
                if (line.rfind("OK", 0) == 0) tally.oks++;
                if (line.rfind("ERR", 0) == 0) tally.errors++;
            }
        } catch (const ZAFClient::Error&) {
        }
        tally.closedByServer++;
        return false;
    }

    void finish(ZAFClient& client, Tally& tally) {
        try {
            client.shutdownWrite();
            drain(client);
        } catch (const ZAFClient::Error&) {
            tally.closedByServer++;
        }
    }

    static void drain(ZAFClient& client) {
        try {
            client.readAll();
        } catch (const ZAFClient::Error&) {
        }
    }

    const DaemonSandbox& sandbox;
    std::mt19937 random;
    int logins = 0;
};

// What the daemon's descriptors lead to, for the report of one left open.
std::string openDescriptors(const DaemonSandbox& sandbox) {
    std::string text;
    std::string dir = "/proc/" + std::to_string(sandbox.pid()) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::error_code ignored;
        text += entry.path().filename().string() + "=" +
                std::filesystem::read_symlink(entry.path(), ignored).string() + " ";
    }
    return text;
}

// Waits until the daemon's threads and descriptors are back to the baseline (connections end one by one).
void expectBackToBaseline(const DaemonSandbox& sandbox, int threads, int descriptors, int batch) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline &&
           (sandbox.threadCount() > threads || sandbox.descriptorCount() > descriptors))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(sandbox.threadCount(), threads) << "batch " << batch;
    EXPECT_LE(sandbox.descriptorCount(), descriptors)
        << "batch " << batch << ", open: " << openDescriptors(sandbox);
}

TEST(ProtocolFuzz, BatchesLeaveTheDaemonAnsweringAndAtRest) {
    DaemonSandbox sandbox;
    sandbox.addConfig("logLevel=2");  // the log of thousands of refused lines is not what is tested
    sandbox.addConfig("maxOpenConnections=50");
    sandbox.writeFile("export/m/a.txt", "aaaa");
    sandbox.start();
    const unsigned seed = static_cast<unsigned>(envNumber("ZAF_FUZZ_SEED", 1509));
    const long batches = envNumber("ZAF_FUZZ_BATCHES", 5);
    const long seconds = envNumber("ZAF_FUZZ_SECONDS", 60);
    Fuzzer fuzzer(sandbox, seed);
    int threads = sandbox.threadCount(), descriptors = 1 << 20;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    Tally total;
    // Batch 0 also makes what the daemon makes once and keeps (the TLS context and the like): the
    // baseline is the daemon at rest after it.
    for (long batch = 0; batch <= batches && Clock::now() < end; batch++) {
        Tally tally;
        for (int i = 0; i < 6; i++) fuzzer.connection(tally);
        for (int i = 0; i < 6; i++) fuzzer.garbageSwitch(tally);
        for (int i = 0; i < 10; i++) fuzzer.httpHead(tally);
        std::printf(
            "[fuzz] seed %u batch %ld: %d connections, %d lines (%d uploads, %d with a lying size, %d beyond "
            "the session limit, "
            "%d with control characters, %d overlong), %d OK and %d ERR replies, %d closed by the "
            "server, %d garbage switches, %d HTTP heads\n",
            seed, batch, tally.connections, tally.lines, tally.uploads, tally.lies, tally.boundaries,
            tally.controls, tally.overlong, tally.oks, tally.errors, tally.closedByServer, tally.switches,
            tally.heads);
        std::fflush(stdout);
        ZAFClient probe = sandbox.connect();
        ASSERT_EQ(probe.command("noop").last(), "OK ") << "batch " << batch;
        probe.close();
        expectBackToBaseline(sandbox, threads, descriptors, static_cast<int>(batch));
        if (batch == 0) descriptors = sandbox.descriptorCount();
        total.lines += tally.lines;
    }
    EXPECT_GT(total.lines, 0);
}

}  // namespace
