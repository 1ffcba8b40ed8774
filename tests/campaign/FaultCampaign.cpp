// Faults from outside: the daemon killed during an upload, during a session's removal and during saves
// of the configuration and the accounts, a spool that fills up during an upload, and a decoder that dies or
// hangs. After each, the daemon (or the daemon started again) serves on, nothing half-written is taken for
// stored, and nothing of the fault is left running.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::DaemonSandbox;
using zaftest::readFile;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The fixed seed of the campaign's random choices; ZAF_FAULT_SEED replaces it for runs by hand.
unsigned campaignSeed() {
    const char* seed = getenv("ZAF_FAULT_SEED");
    return seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 20240415u;
}

void addAccount(const DaemonSandbox& sandbox, const std::string& name, const std::string& password) {
    zaftest::ChildResult made = sandbox.addAccount(name, password);
    ASSERT_EQ(made.exitCode, 0) << made.err;
}

ZAFClient loggedIn(const DaemonSandbox& sandbox, const std::string& password = "secret") {
    ZAFClient client = sandbox.connect();
    EXPECT_TRUE(client.setProtocol(4).ok());
    EXPECT_EQ(client.command("login", {"alice", password}).last(), "OK LOGIN completed");
    return client;
}

std::string upload(ZAFClient& client, const std::string& line, const std::string& bytes) {
    client.sendLine(line);
    client.sendRaw(bytes);
    return client.readReply().last();
}

// Waits until the file has at least size bytes.
bool grows(const std::string& path, uintmax_t size) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    std::error_code ignored;
    while (Clock::now() < deadline) {
        if (fs::exists(path, ignored) && fs::file_size(path, ignored) >= size) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Polls until the daemon holds a file open below directory with at least size bytes in it: an
// upload on its way, which may have no name yet.
bool openFileGrows(const DaemonSandbox& sandbox, const std::string& directory, uintmax_t size) {
    std::string descriptors = "/proc/" + std::to_string(sandbox.pid()) + "/fd";
    auto deadline = Clock::now() + std::chrono::seconds(20);
    std::error_code ignored;
    while (Clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator(descriptors, ignored)) {
            std::string target = fs::read_symlink(entry.path(), ignored).string();
            struct stat st;
            if (target.rfind(directory + "/", 0) == 0 && stat(entry.path().c_str(), &st) == 0 &&
                S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) >= size)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The processes whose parent is pid. A process may end between the listing and the read of its stat
// file (the read then fails with ESRCH); readFile turns that into an empty text.
std::vector<int> childrenOf(pid_t pid) {
    std::vector<int> children;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (proc == nullptr) return children;
    while (dirent* entry = readdir(proc.get())) {
        int candidate = atoi(entry->d_name);
        if (candidate <= 0) continue;
        std::string text = readFile("/proc/" + std::to_string(candidate) + "/stat");
        size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        int parent = 0;
        if (sscanf(text.c_str() + close + 2, "%*c %d", &parent) == 1 && parent == pid)
            children.push_back(candidate);
    }
    return children;
}

// Polls until the daemon is back to the threads and descriptors it had, without children.
void expectAtRest(const DaemonSandbox& sandbox, int threads, int descriptors) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline &&
           (sandbox.threadCount() > threads || sandbox.descriptorCount() > descriptors ||
            !childrenOf(sandbox.pid()).empty()))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(sandbox.threadCount(), threads);
    EXPECT_LE(sandbox.descriptorCount(), descriptors);
    EXPECT_TRUE(childrenOf(sandbox.pid()).empty());
}

std::string sessionDir(const DaemonSandbox& sandbox, const std::string& name) {
    return sandbox.path("spool/" + name);
}

TEST(FaultCampaign, KillsDuringUploadsLeaveNoPartOfThem) {
    DaemonSandbox sandbox;
    sandbox.start();
    addAccount(sandbox, "alice", "secret");
    std::string dir = sessionDir(sandbox, "alice-disc");
    {
        ZAFClient client = loggedIn(sandbox);
        EXPECT_EQ(client.command("newSession", {"disc"}).last(), "OK ");
        EXPECT_EQ(upload(client, "putFile done.txt 5 644 0", "whole"), "OK file stored");
        EXPECT_EQ(upload(client, "putTrack iso 4", "ISO!"), "OK file stored");
        // Killed in the middle of a file.
        client.sendLine("putFile big.bin 1000000 644 0");
        client.sendRaw(std::string(300000, 'b'));
        ASSERT_TRUE(openFileGrows(sandbox, dir, 100000));
        sandbox.crash();
    }
    std::printf("[fault] kill -9 during putFile of 1000000 bytes\n");
    sandbox.start();
    {
        ZAFClient client = loggedIn(sandbox);
        EXPECT_FALSE(fs::exists(dir + "/track003/big.bin"));
        EXPECT_FALSE(fs::exists(dir + "/ZAFserver.upload"));
        // The data entry that the cut-off file opened is there, empty, and keeps its number.
        ZAFClient::Reply opened = client.command("openSession", {"disc"});
        EXPECT_EQ(opened.lines, (std::vector<std::string>{"HINT files 1", "HINT tracks 3", "OK "}));
        // Killed in the middle of a track: the next upload gets the number again.
        client.sendLine("putTrack iso 1000000");
        client.sendRaw(std::string(300000, 't'));
        ASSERT_TRUE(grows(dir + "/ZAFserver.track", 100000));
        sandbox.crash();
    }
    std::printf("[fault] kill -9 during putTrack of 1000000 bytes\n");
    sandbox.start();
    ZAFClient client = loggedIn(sandbox);
    EXPECT_FALSE(fs::exists(dir + "/track004.iso"));
    EXPECT_FALSE(fs::exists(dir + "/ZAFserver.track"));
    ZAFClient::Reply opened = client.command("openSession", {"disc"});
    EXPECT_EQ(opened.lines, (std::vector<std::string>{"HINT files 1", "HINT tracks 3", "OK "}));
    EXPECT_EQ(upload(client, "putTrack iso 4", "NEW!"), "OK file stored");
    EXPECT_EQ(readFile(dir + "/track002.iso"), "ISO!");
    EXPECT_EQ(readFile(dir + "/track004.iso"), "NEW!");
    EXPECT_EQ(readFile(dir + "/track001/done.txt"), "whole");
    EXPECT_EQ(client.command("closeSession").last(), "OK ");
    EXPECT_EQ(readFile(dir + "/ZAFserver.info"), "sizeInKBytes=1\nfiles=1\ntracks=4\n");
}

// The "HINT files" and "HINT tracks" lines of a reply.
std::vector<std::string> counters(const ZAFClient::Reply& reply) {
    std::vector<std::string> lines;
    for (const std::string& line : reply.lines)
        if (line.rfind("HINT files ", 0) == 0 || line.rfind("HINT tracks ", 0) == 0) lines.push_back(line);
    return lines;
}

TEST(FaultCampaign, KillsDuringAContinueChunkKeepTheAcknowledgedChunks) {
    DaemonSandbox sandbox;
    sandbox.start();
    addAccount(sandbox, "alice", "secret");
    std::string dir = sessionDir(sandbox, "alice-disc");
    const std::string first(100000, 'a'), second(100000, 'b');
    {
        ZAFClient client = loggedIn(sandbox);
        EXPECT_EQ(client.command("newSession", {"disc"}).last(), "OK ");
        EXPECT_EQ(upload(client, "putTrack iso 100000", first), "OK file stored");
        EXPECT_EQ(upload(client, "putTrack continue 100000", second), "OK file stored");
        // Killed within the third chunk, which is appended to the stored track.
        client.sendLine("putTrack continue 1000000");
        client.sendRaw(std::string(300000, 'c'));
        // Wherever the server writes the chunk, it has begun to.
        auto deadline = Clock::now() + std::chrono::seconds(20);
        std::error_code ignored;
        auto size = [&](const std::string& name) {
            return fs::exists(dir + "/" + name, ignored) ? fs::file_size(dir + "/" + name, ignored) : 0;
        };
        while (Clock::now() < deadline && size("track001.iso") < 300000 && size("ZAFserver.track") < 300000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_LT(Clock::now(), deadline);
        sandbox.crash();
    }
    std::printf("[fault] kill -9 during putTrack continue of 1000000 bytes\n");
    sandbox.start();
    std::string kept = readFile(dir + "/track001.iso");
    EXPECT_EQ(kept.size(), 200000u);
    EXPECT_TRUE(kept == first + second);
    EXPECT_FALSE(fs::exists(dir + "/ZAFserver.append"));
    // The info file tells what the session holds, before and after it is opened again.
    EXPECT_EQ(readFile(dir + "/ZAFserver.info"), "sizeInKBytes=196\nfiles=0\ntracks=1\n");
    ZAFClient client = loggedIn(sandbox);
    ZAFClient::Reply told = client.command("getSessionInfo", {"disc"});
    ZAFClient::Reply opened = client.command("openSession", {"disc"});
    EXPECT_EQ(counters(told), (std::vector<std::string>{"HINT files 0", "HINT tracks 1"}));
    EXPECT_EQ(counters(opened), counters(told));
    EXPECT_EQ(upload(client, "putTrack iso 5", "next!"), "OK file stored");
    EXPECT_EQ(readFile(dir + "/track002.iso"), "next!");
    EXPECT_EQ(client.command("closeSession").last(), "OK ");
    told = client.command("getSessionInfo", {"disc"});
    EXPECT_EQ(counters(told), (std::vector<std::string>{"HINT files 0", "HINT tracks 2"}));
    EXPECT_EQ(counters(client.command("openSession", {"disc"})), counters(told));
}

TEST(FaultCampaign, AKillMidBurnLeavesTheSessionCounted) {
    zaftest::BurnSandbox sandbox;
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"set", "speed", "1"}), 0);  // paced: the write takes a few seconds
    zaftest::FileTree tree = zaftest::sampleTree(6, 1500000);
    {
        ZAFClient client = sandbox.session("burning");
        zaftest::BurnSandbox::upload(client, tree);
        client.sendLine("burnSession");
        std::string line;
        while (client.readLine(line) && line != "HINT cdrecord started") {
        }
        ASSERT_EQ(line, "HINT cdrecord started");
        sandbox.crash();
    }
    std::printf("[fault] kill -9 during a burn\n");
    sandbox.start();
    std::string dir = sessionDir(sandbox, "alice-burning");
    const std::string files = "files=" + std::to_string(tree.size()) + "\ntracks=1\n";
    EXPECT_NE(readFile(dir + "/ZAFserver.info").find(files), std::string::npos)
        << readFile(dir + "/ZAFserver.info");
    ZAFClient client = loggedIn(sandbox);
    ZAFClient::Reply told = client.command("getSessionInfo", {"burning"});
    EXPECT_EQ(counters(told),
              (std::vector<std::string>{"HINT files " + std::to_string(tree.size()), "HINT tracks 1"}));
    EXPECT_EQ(counters(client.command("openSession", {"burning"})), counters(told));
}

TEST(FaultCampaign, AKillDuringARemovalLeavesNoHalfSession) {
    DaemonSandbox sandbox;
    sandbox.start();
    addAccount(sandbox, "alice", "secret");
    std::string dir = sessionDir(sandbox, "alice-many");
    std::string removing = sessionDir(sandbox, "ZAFserver.removing");
    constexpr int kFiles = 3000;  // a tree whose deletion outlasts the reply
    {
        ZAFClient client = loggedIn(sandbox);
        EXPECT_EQ(client.command("newSession", {"many"}).last(), "OK ");
        for (int i = 0; i < kFiles; i++) {
            client.sendLine("putFile d" + std::to_string(i % 30) + "/f" + std::to_string(i) + " 4 644 0");
            client.sendRaw("data");
        }
        for (int i = 0; i < kFiles; i++) ASSERT_EQ(client.readReply().last(), "OK file stored");
        EXPECT_EQ(client.command("closeSession").last(), "OK ");
        EXPECT_EQ(client.command("removeSession", {"many"}).last(), "OK ");
        EXPECT_FALSE(fs::exists(dir));  // gone for every client from the reply on
        bool midway = fs::exists(removing);
        sandbox.crash();
        std::printf("[fault] kill -9 right after removeSession of %d files (%s)\n", kFiles,
                    midway ? "its tree still being deleted" : "its tree already deleted");
    }
    sandbox.start();
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(fs::exists(removing));
    ZAFClient client = loggedIn(sandbox);
    EXPECT_EQ(client.command("listSessions").lines, (std::vector<std::string>{"OK "}));
    EXPECT_EQ(counters(client.command("getSessionInfo", {"many"})),
              (std::vector<std::string>{"HINT files 0", "HINT tracks 0"}));
    EXPECT_EQ(client.command("newSession", {"many"}).lines, (std::vector<std::string>{"OK "}));
}

TEST(FaultCampaign, KillsDuringSavesLeaveTheOldFileOrTheNew) {
    DaemonSandbox sandbox;
    sandbox.writeFile("http/config/p.html", "<html>[<!-- passwordError -->]</html>");
    std::mt19937 random(campaignSeed());
    std::string accountsLine;
    const int rounds = 4;
    for (int round = 0; round < rounds; round++) {
        sandbox.start();
        if (round == 0) addAccount(sandbox, "alice", "secret");
        std::string editorPassword = readFile(sandbox.path("config/password"));
        std::vector<std::string> passwords = {editorPassword};
        std::atomic<bool> stop{false};
        std::atomic<int> saves{0};
        // Editor saves (configuration and password file) and password changes (accounts file) at once.
        std::thread editor([&] {
            for (int i = 0; !stop; i++) {
                std::string next = i % 2 == 0 ? "Alpha111" : "Beta2222";
                std::string form = "password=" + editorPassword + "&logLevel=" + (i % 2 == 0 ? "4" : "5") +
                                   "&newPassword=" + next + "&newPassword2=" + next;
                try {
                    ZAFClient web;
                    web.connectRaw("127.0.0.1", sandbox.port());
                    web.sendRaw("POST /config/p.html HTTP/1.0\r\nContent-Length: " +
                                std::to_string(form.size()) + "\r\n\r\n" + form);
                    web.shutdownWrite();
                    if (web.readAll().find("HTTP/1.0 200") == std::string::npos) break;
                    editorPassword = next;
                    saves++;
                } catch (const ZAFClient::Error&) {
                    break;
                }
            }
        });
        std::thread accounts([&] {
            try {
                ZAFClient client = loggedIn(sandbox);
                for (int i = 0; !stop; i++)
                    client.command("changePassword", {i % 2 == 0 ? "secret" : "secret"});
            } catch (const ZAFClient::Error&) {
            }
        });
        int delay = std::uniform_int_distribution<int>(50, 400)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        sandbox.crash();
        stop = true;
        editor.join();
        accounts.join();
        std::printf("[fault] kill -9 %d ms into editor saves and password changes (%d saves done)\n", delay,
                    saves.load());
        passwords.push_back("Alpha111");
        passwords.push_back("Beta2222");

        std::string config = readFile(sandbox.path("config/config"));
        ASSERT_FALSE(config.empty());
        EXPECT_EQ(config.back(), '\n');
        EXPECT_EQ(config.rfind("portNo=", 0), 0u) << config;
        EXPECT_TRUE(config.find("\nlogLevel=") != std::string::npos) << config;
        std::string password = readFile(sandbox.path("config/password"));
        EXPECT_TRUE(std::find(passwords.begin(), passwords.end(), password) != passwords.end()) << password;
        std::string accountsText = readFile(sandbox.path("config/accounts"));
        if (round == 0) accountsLine = accountsText;
        EXPECT_EQ(accountsText, accountsLine);
        struct stat st;
        ASSERT_EQ(stat(sandbox.path("config/accounts").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u);
    }
    // The spool and the accounts serve on after the last kill.
    sandbox.start();
    ZAFClient client = loggedIn(sandbox);
    EXPECT_EQ(client.command("newSession", {"after"}).last(), "OK ");
    EXPECT_FALSE(fs::exists(sandbox.path("config/config.new")));
    EXPECT_FALSE(fs::exists(sandbox.path("config/accounts.new")));
    EXPECT_FALSE(fs::exists(sandbox.path("config/password.new")));
}

// A tmpfs of its own for the spool: only root may mount one, and not in every container.
class SmallSpool {
  public:
    explicit SmallSpool(const std::string& path) : path(path) {
        if (geteuid() == 0) mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=2m,mode=0700") == 0;
    }
    ~SmallSpool() {
        if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
    bool mounted = false;
    std::string path;
};

TEST(FaultCampaign, FullSpoolDuringAnUpload) {
    DaemonSandbox sandbox;
    SmallSpool spool(sandbox.path("spool"));
    if (!spool.mounted) GTEST_SKIP() << "a tmpfs for the spool needs root";
    sandbox.addConfig("reservedMBytes=0");
    sandbox.addConfig("maxMBytesInSpoolDir=100");
    sandbox.start();
    {
        ZAFClient client = sandbox.connect();
        ASSERT_TRUE(client.setProtocol(4).ok());
        EXPECT_EQ(client.command("newSession").last(), "OK ");
        std::string dir;
        for (const auto& entry : fs::directory_iterator(sandbox.path("spool"))) dir = entry.path();
        EXPECT_EQ(upload(client, "putFile big.bin 3000000 644 0", std::string(3000000, 'f')),
                  "ERR out of disk space");
        std::printf("[fault] spool of 2 MB filled by an upload of 3000000 bytes\n");
        EXPECT_EQ(client.command("noop").last(), "OK ");
        EXPECT_FALSE(fs::exists(dir + "/track001/big.bin"));
        EXPECT_FALSE(fs::exists(dir + "/ZAFserver.upload"));
        // The failed upload is not counted: there is room again for the next one.
        EXPECT_EQ(upload(client, "putFile small.txt 5 644 0", "small"), "OK file stored");
        EXPECT_EQ(client.command("closeSession").last(), "OK ");
        EXPECT_EQ(readFile(dir + "/ZAFserver.info"), "sizeInKBytes=1\nfiles=1\ntracks=1\n");
    }
    sandbox.stop();
}

TEST(FaultCampaign, DecodersThatDieOrHang) {
    DaemonSandbox sandbox;
    sandbox.addConfig("audioCDSupport=on");
    sandbox.addConfig("MP3decoding=on");
    sandbox.addConfig("mpg123Path=" + zaftest::fixture("spool/dyingdecoder"));
    sandbox.addConfig("soxPath=" + zaftest::fixture("spool/hangingdecoder"));
    sandbox.start();
    int threads = sandbox.threadCount(), descriptors = sandbox.descriptorCount();
    {
        ZAFClient client = sandbox.connect();
        ASSERT_TRUE(client.setProtocol(4).ok());
        EXPECT_EQ(client.command("newSession").last(), "OK ");
        // A decoder that ends at once (the track is larger than a pipe holds).
        EXPECT_EQ(upload(client, "putTrack mp3 300000", std::string(300000, 'm')),
                  "ERR unexpected end of converter");
        EXPECT_EQ(client.command("noop").last(), "OK ");
        std::printf("[fault] decoder that ends at once for an MP3 track\n");
        // A decoder that neither reads nor ends (it sleeps): the client goes
        // away in the middle of the track.
        client.sendLine("putTrack wav 100000");
        client.sendRaw(std::string(30000, 'w'));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        client.close();
        std::printf("[fault] decoder that hangs, client gone in the middle of a WAV track\n");
    }
    expectAtRest(sandbox, threads, descriptors);
    ZAFClient next = sandbox.connect();
    EXPECT_EQ(next.command("noop").last(), "OK ");
}

}  // namespace
