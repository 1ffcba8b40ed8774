// zaf against a hostile server: a fake on loopback that puts terminal escape sequences into every text
// zaf shows (the greeting, a listing, the status page, a burn's and an image's lines), floods a reply with
// lines, sends a line without end, or trickles. zaf must show the escapes as visible text, never pass
// them to the terminal, and end with an error instead of growing without bound or waiting for ever.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "ChildRun.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "paths.h"

using zaftest::ChildResult;
using zaftest::has;
using zaftest::TempDir;

namespace {

// Escape sequences a terminal acts on: clear the screen, set the title, write the clipboard (OSC 52),
// and the 8-bit CSI (U+009B) as UTF-8.
const std::string kClear = "\x1b[2J";
const std::string kTitle = "\x1b]0;owned\x07";
const std::string kClipboard = "\x1b]52;c;ZWNobyBvd25lZA==\x07";
const std::string kCsi8 =
    "\xc2\x9b"
    "31m";

// One client's connection to the fake server.
class Peer {
  public:
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() { close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool readLine(std::string& line) {
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            if (!fill()) return false;
        }
    }
    // Reads and drops n bytes of upload data.
    void skip(long long n) {
        while (static_cast<long long>(buffer_.size()) < n && fill()) {
        }
        buffer_.erase(0, static_cast<size_t>(std::min<long long>(n, static_cast<long long>(buffer_.size()))));
    }
    bool send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

  private:
    bool fill() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return false;
        char b[65536];
        ssize_t n = read(fd_, b, sizeof b);
        if (n <= 0) return false;
        buffer_.append(b, static_cast<size_t>(n));
        return true;
    }
    int fd_;
    std::string buffer_;
};

// Greets and answers every command with "OK " unless a script for its word says otherwise; the script
// may send anything (and return false to end the connection). Answers "GET" with statusPage.
class FakeServer {
  public:
    using Script = std::function<bool(Peer&)>;

    FakeServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 8);
        socklen_t length = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    ~FakeServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    void start() {
        thread_ = std::thread([this] { serve(); });
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    std::string greeting = "INFO ZAFserver Pro 2.7.0\nHINT maxSpeed 8\nOK connected\n";
    std::string statusPage = "HTTP/1.0 404 Not Found\r\n\r\n";
    std::map<std::string, Script> scripts;

  private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            Peer peer(fd);
            talk(peer);
        }
    }
    void talk(Peer& peer) {
        std::string line;
        if (!peer.readLine(line)) return;
        if (line.rfind("GET ", 0) == 0) {
            while (peer.readLine(line) && line != "\r" && !line.empty()) {
            }
            peer.send(statusPage);
            return;
        }
        if (!peer.send(greeting)) return;
        while (!stop_ && peer.readLine(line)) {
            std::string word = line.substr(0, line.find(' '));
            std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
            if (word == "putFile") {
                // putFile path size mode time
                size_t b = rest.find(' ');
                peer.skip(std::atoll(rest.c_str() + b + 1));
            }
            auto script = scripts.find(word);
            if (script != scripts.end()) {
                if (!script->second(peer)) return;
            } else if (!peer.send("OK \n")) {
                return;
            }
            if (word == "quit") return;
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

FakeServer::Script lines(const std::string& text) {
    return [text](Peer& peer) { return peer.send(text); };
}

// A script that sends chunk again and again until the client goes away.
FakeServer::Script endless(const std::string& head, const std::string& chunk) {
    return [head, chunk](Peer& peer) {
        if (!peer.send(head)) return false;
        std::string many;
        while (many.size() < 256 * 1024) many += chunk;
        while (peer.send(many)) {
        }
        return false;
    };
}

ChildResult zaf(const FakeServer& server, const TempDir& home, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {zaftest::binary("zaf"), "--server", server.address()};
    argv.insert(argv.end(), args.begin(), args.end());
    return zaftest::runChild(argv, {.environment = zaftest::zafEnvironment(home.path())});
}

// No byte of any escape sequence reached the output: no ESC, no BEL, no raw C1 control.
void expectNoControls(const std::string& output) {
    for (size_t i = 0; i < output.size(); ++i) {
        auto c = static_cast<unsigned char>(output[i]);
        bool control = (c < 0x20 && c != '\n') || c == 0x7F;
        bool c1 = c == 0xC2 && i + 1 < output.size() && static_cast<unsigned char>(output[i + 1]) < 0xA0;
        ASSERT_FALSE(control || c1) << "a control byte " << static_cast<int>(c) << " at " << i << " of:\n"
                                    << output;
    }
}

class ZafHostileServer : public testing::Test {
  protected:
    FakeServer server;
    TempDir home, work;
};

TEST_F(ZafHostileServer, EscapeSequencesAreShownNotObeyed) {
    std::string evil = kClear + kTitle + kClipboard + kCsi8;
    server.greeting = "INFO ZAFserver " + kTitle + "Pro\nINFO " + kClear + "welcome\nHINT media CD-R" +
                      kClipboard + "\nOK connected\n";
    server.statusPage = "HTTP/1.0 200 OK\r\n\r\n<table><tr><td>1</td><td>" + kClear + "WRITER" + kTitle +
                        "</td><td>CD-R</td><td>free" + kCsi8 + "</td><td></td></tr></table>";
    // Raw escapes, and escapes hidden in the name encoding ("%1B" decodes to ESC).
    server.scripts["list"] =
        lines("HINT f 12 raw" + kClear + "name\nHINT d 0 a%1B%5D0;t%07b\nOK list done\n");
    server.scripts["burnSession"] =
        lines("INFO " + kClipboard + "The CD-writer No. 1 (" + kTitle + ") was reserved\nHINT " + evil +
              "\nCDRECORD " + kTitle + "Track 01: 1 of 1 MB written\n101 " + kClear + "copy\nOK " + kTitle +
              "cdrecord success\n");
    server.scripts["createImage"] =
        lines("HINT " + evil + "\nINFO " + kClear + "\nERR " + kClipboard + "failed\n");
    server.start();
    std::string tree = work / "tree";
    std::filesystem::create_directories(tree);
    zaftest::writeFile(tree + "/a.txt", "a\n");

    ChildResult list = zaf(server, home, {"ls"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    expectNoControls(list.out + list.err);
    EXPECT_TRUE(has(list.out, "raw\\x1b[2Jname")) << list.out;
    EXPECT_TRUE(has(list.out, "a\\x1b]0;t\\x07b/")) << list.out;

    ChildResult status = zaf(server, home, {"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    expectNoControls(status.out + status.err);
    EXPECT_TRUE(has(status.out, "\\x1b]0;owned\\x07Pro")) << status.out;
    EXPECT_TRUE(has(status.out, "\\x1b[2JWRITER")) << status.out;
    EXPECT_TRUE(has(status.out, "free\\u009b31m")) << status.out;

    ChildResult burn = zaf(server, home, {"--verbose", "burn", tree});
    EXPECT_EQ(burn.exitCode, 0) << burn.err;
    expectNoControls(burn.out + burn.err);
    EXPECT_TRUE(has(burn.err, "\\x1b]52;c;ZWNobyBvd25lZA==\\x07")) << burn.err;

    ChildResult image = zaf(server, home, {"image", tree, "-o", work / "x.iso"});
    EXPECT_EQ(image.exitCode, 1) << image.err;
    expectNoControls(image.out + image.err);
    EXPECT_TRUE(has(image.err, "zaf: \\x1b]52;c;ZWNobyBvd25lZA==\\x07failed")) << image.err;

    // --json escapes them as JSON does.
    ChildResult json = zaf(server, home, {"--json", "burn", tree});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    expectNoControls(json.out + json.err);
    EXPECT_TRUE(has(json.out, "\\u001b[2J\\u001b]0;owned\\u0007")) << json.out;
    EXPECT_TRUE(has(json.out, "\\u009b31m")) << json.out;
}

// Each ends with status 1 and a last line saying why; without the limits zaf would grow until the machine
// runs out of memory, or wait for ever.
TEST_F(ZafHostileServer, FloodsLinesWithoutEndAndTricklesEndInAnError) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string command;
        FakeServer::Script script;
        const char* error;
    };
    auto trickle = [](const std::string& text, int pauseMs) {
        return [text, pauseMs](Peer& peer) {
            for (;;)
                for (char c : text) {
                    if (!peer.send(std::string(1, c))) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                }
        };
    };
    std::string tree = work / "tree";
    std::filesystem::create_directories(tree);
    zaftest::writeFile(tree + "/a.txt", "a\n");
    std::vector<Case> cases = {
        {"endless HINT lines", {"ls"}, "list", endless("", "HINT f 1 x\n"), "longer than 100000 lines"},
        {"a line without end", {"ls"}, "list", endless("HINT ", "x"), "a line longer than 65536 bytes"},
        {"a line without end in a burn",
         {"burn", tree},
         "burnSession",
         endless("HINT ", "y"),
         "a line longer than 65536 bytes"},
        {"a line trickled byte by byte",
         {"--timeout", "1", "ls"},
         "list",
         trickle("HINT f 1 slow", 100),
         "time-out waiting for the server"},
        {"whole lines trickled",
         {"--timeout", "1", "ls"},
         "list",
         trickle("HINT f 1 x\n", 20),
         "time-out waiting for the server"},
        {"a burn's line trickled",
         {"--timeout", "1", "burn", tree},
         "burnSession",
         trickle("HINT writer reserved", 300),
         "a line came only in part"},
        {"a burn's line begun and left",
         {"--timeout", "1", "burn", tree},
         "burnSession",
         [](Peer& peer) {
             std::string rest;
             return peer.send("HINT writer res") && !peer.readLine(rest);  // until zaf goes away
         },
         "a line came only in part"},
    };
    for (const Case& c : cases) {
        FakeServer hostile;
        hostile.scripts = {{c.command, c.script}};
        hostile.start();
        ChildResult r = zaf(hostile, home, c.args);
        EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.err;
        std::vector<std::string> said = zaftest::lines(r.err);
        ASSERT_FALSE(said.empty()) << c.name;
        EXPECT_TRUE(has(said.back(), c.error)) << c.name << ": " << r.err;
        EXPECT_FALSE(has(r.err, "warning")) << c.name << ": " << r.err;
    }
}

}  // namespace

namespace {

TEST(ZafWrongServer, AWebServerOnThePortIsNamedAsNoZAFserver) {
    FakeServer server;
    TempDir home;
    server.greeting =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\n\r\n<html><body>Bad</body></html>\n";
    server.start();
    ChildResult r = zaf(server, home, {"status"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "zaf: not a ZAFserver at " + server.address() + ": it answered \"HTTP/1.1 400 Bad Request\"\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
