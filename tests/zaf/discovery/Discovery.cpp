// Finding burn stations by DNS-SD, for real: three daemons on the writer kit announce themselves
// through an Avahi daemon (Debian's avahi-daemon on a private bus, in the network namespace that
// avahi-netns.sh made for this test, loopback only), zaf servers lists them with their TXT facts, and
// zaf burn --server auto sends a job to the one whose writer is free. Run outside that namespace (no
// ZAF_TEST_AVAHI) every test is skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "client/Client.h"
#include "paths.h"

using zaftest::ChildResult;
using zaftest::DaemonSandbox;
using zaftest::has;

namespace {

class ZafDiscovery : public testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("ZAF_TEST_AVAHI") == nullptr) GTEST_SKIP() << "no Avahi daemon of the test's own";
    }

    // A station announcing itself: the kit's sr0 as its one writer, TLS as given.
    std::unique_ptr<DaemonSandbox> station(bool tls) {
        auto sandbox = std::make_unique<DaemonSandbox>();
        std::string sr0 = sandbox->path("kit/dev/sr0");
        sandbox->addConfig("devices=(" + sr0 + " " + sr0 + ")");
        sandbox->addConfig("ejectOnReservation=off");
        sandbox->addConfig("waitForCD=1");
        sandbox->addConfig("announceService=on");
        sandbox->addConfig(std::string("SSL=") + (tls ? "on" : "off"));
        // The shipped pages: the editor's forms change the items.
        namespace fs = std::filesystem;
        fs::copy(fs::path(zaftest::fixture("")) / ".." / ".." / "share" / "http", sandbox->path("http"),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        sandbox->start();
        EXPECT_TRUE(sandbox->waitForLog("DNS-SD: announced \"ZAFserver on ")) << sandbox->logText();
        return sandbox;
    }

    ChildResult zaf(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {zaftest::binary("zaf")};
        argv.insert(argv.end(), args.begin(), args.end());
        return zaftest::runChild(argv, {.environment = zaftest::zafEnvironment(home.path())});
    }

    zaftest::TempDir home, work;
};

// The instance name the servers of this host announce.
std::string ownName() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string name = host;
    return "ZAFserver on " + name.substr(0, name.find('.'));
}

std::string talk(const DaemonSandbox& sandbox, const std::string& request) {
    ZAFClient client;
    client.setTimeout(30000);
    client.connectRaw("127.0.0.1", sandbox.port());
    client.sendRaw(request);
    client.shutdownWrite();
    return client.readAll();
}

// Saves form on the editor page as an administrator would (the page's form token, the editor's
// password); the server reloads at once, as no client is connected.
void save(const DaemonSandbox& sandbox, const std::string& page, const std::string& form) {
    std::string got = talk(sandbox, "GET /config/" + page + " HTTP/1.0\r\n\r\n");
    const std::string field = "name=\"formToken\" value=\"";
    size_t at = got.find(field);
    ASSERT_NE(at, std::string::npos) << got;
    at += field.size();
    std::string password = zaftest::readFile(sandbox.path("config/password"));
    std::string body =
        form + "&password=" + password + "&formToken=" + got.substr(at, got.find('"', at) - at);
    std::string answer = talk(
        sandbox, "POST /config/" + page + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 200 OK") << answer;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

std::string port(const DaemonSandbox& s) {
    return std::to_string(s.port());
}

TEST_F(ZafDiscovery, ServersListsEveryStationWithItsFactsAndAutoSendsTheJobWhereTheWriterIsFree) {
    std::vector<std::unique_ptr<DaemonSandbox>> stations;
    for (int i = 0; i < 3; i++) stations.push_back(station(i == 0));
    // Three servers of one host: Avahi's alternative names tell them apart.
    int renamed = 0;
    for (const auto& s : stations) renamed += s->countInLog("DNS-SD: the name \"" + ownName()) > 0;
    EXPECT_GE(renamed, 2);

    ChildResult r = zaf({"servers"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> rows = zaftest::lines(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;
    EXPECT_TRUE(has(rows[0], "NAME") && has(rows[0], "MEDIA")) << r.out;
    for (size_t i = 0; i < stations.size(); i++) {
        bool found = false;
        for (const std::string& row : rows)
            if (has(row, "  " + port(*stations[i]) + "  ")) {
                found = true;
                EXPECT_TRUE(has(row, ownName())) << row;
                EXPECT_TRUE(has(row, "127.0.0.1")) << row;
                EXPECT_TRUE(has(row, "2.7.0")) << row;
                EXPECT_TRUE(has(row, i == 0 ? "  yes  1  " : "  no   1  ")) << row;
                EXPECT_TRUE(has(row, "  CD-R,CD-RW")) << row;
            }
        EXPECT_TRUE(found) << port(*stations[i]) << "\n" << r.out;
    }
    r = zaf({"--json", "servers"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;  // three servers and the end
    EXPECT_TRUE(has(r.out, "\"port\":" + port(*stations[2]) + ",")) << r.out;

    // auto speaks TLS to the station that announces it, its certificate trusted on first use, and plain
    // to the others; --no-tls to none of them.
    r = zaf({"--json", "status", "--server", "auto"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "{\"event\":\"trust\",\"server\":\"127.0.0.1:" + port(*stations[0]) + "\","))
        << r.out;
    EXPECT_EQ(occurrences(r.out, "\"event\":\"trust\""), 1u) << r.out;
    EXPECT_EQ(stations[0]->countInLog("Switching to SSL..."), 1);
    EXPECT_EQ(stations[1]->countInLog("Switching to SSL...") + stations[2]->countInLog("Switching to SSL..."),
              0);
    r = zaf({"status", "--no-tls", "--server", "auto"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(stations[0]->countInLog("Switching to SSL..."), 1);
    r = zaf({"status", "--no-tls", "--tls", "--server", "auto"});
    EXPECT_EQ(r.exitCode, 2) << r.err;

    // Two writers held by jobs waiting for a medium: auto takes the third station.
    std::string tree = zaftest::makeTree(work.path());
    std::vector<std::unique_ptr<zaftest::ZafProcess>> holders;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(stations[i]->kit({"take", "sr0"}), 0);
        holders.push_back(std::make_unique<zaftest::ZafProcess>(
            std::vector<std::string>{zaftest::binary("zaf"), "--server", "127.0.0.1:" + port(*stations[i]),
                                     "--json", "burn", tree},
            zaftest::zafEnvironment(home.path())));
        ASSERT_NE(holders.back()->waitForLine("\"text\":\"writer reserved\""), "")
            << holders.back()->output() << holders.back()->errors();
    }
    r = zaf({"burn", "--server", "auto", "--medium", "CD-R", tree});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: the job goes to 127.0.0.1:" + port(*stations[2]) + " (" + ownName()))
        << r.err;
    EXPECT_EQ(zaftest::imageListing(stations[2]->path("kit/dev/sr0"), work / "medium"),
              zaftest::treeListing(tree));
    for (auto& holder : holders) {
        holder->signal(SIGINT);
        EXPECT_EQ(holder->wait(), 130);
    }
    // A command of one server takes the soonest too.
    r = zaf({"queue", "--server", "auto"});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    // A reload renews the announcement with the facts in force (TLS switched off), and the item
    // switched off withdraws it.
    save(*stations[0], "server.html", "SSL=off");
    ASSERT_TRUE(stations[0]->waitForLog("Config::reload() finished"));
    save(*stations[1], "stations.html", "announceService=off");
    ASSERT_TRUE(stations[1]->waitForLog("DNS-SD announcement withdrawn")) << stations[1]->logText();
    bool renewed = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !renewed && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
        r = zaf({"servers"});
        rows = zaftest::lines(r.out);
        bool firstWithoutTLS = false, secondGone = true;
        for (const std::string& row : rows) {
            if (has(row, "  " + port(*stations[0]) + "  ")) firstWithoutTLS = has(row, "  no   1  ");
            if (has(row, "  " + port(*stations[1]) + "  ")) secondGone = false;
        }
        renewed = rows.size() == 3 && firstWithoutTLS && secondGone;
    }
    EXPECT_TRUE(renewed) << r.out << stations[0]->logText();
}

// Stops the test's Avahi daemon and waits until it is gone.
void stopAvahi() {
    ChildResult r = zaftest::runChild({"avahi-daemon", "-k"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // avahi-daemon -c: 0 while a daemon runs.
    for (int i = 0; i < 100 && zaftest::runChild({"avahi-daemon", "-c"}).exitCode == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Starts it again with the settings avahi-netns.sh gave it.
void startAvahi() {
    ChildResult r = zaftest::runChild({"avahi-daemon", "-f", std::getenv("ZAF_TEST_AVAHI_CONF"),
                                       "--no-chroot", "--no-drop-root", "--no-rlimits", "-D"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// A server that starts before Avahi says why it announces nothing and announces itself once Avahi runs;
// when Avahi goes away and comes back, it announces itself again without a reload.
TEST_F(ZafDiscovery, AServerStartedBeforeAvahiAnnouncesItselfOnceAvahiRunsAndAgainAfterARestart) {
    stopAvahi();
    auto sandbox = std::make_unique<DaemonSandbox>();
    sandbox->addConfig("announceService=on");
    sandbox->start();
    EXPECT_TRUE(sandbox->waitForLog("DNS-SD announcement off: the Avahi daemon is not running"))
        << sandbox->logText();
    startAvahi();
    EXPECT_TRUE(sandbox->waitForLog("DNS-SD: announced \"" + ownName())) << sandbox->logText();
    ChildResult r = zaf({"servers"});
    EXPECT_TRUE(has(r.out, "  " + port(*sandbox) + "  ")) << r.out << r.err;

    stopAvahi();
    EXPECT_TRUE(sandbox->waitForLog("DNS-SD announcement off: the Avahi daemon went away"))
        << sandbox->logText();
    startAvahi();
    bool again = false;
    for (int i = 0; i < 300 && !again; i++) {
        again = sandbox->countInLog("DNS-SD: announced \"" + ownName()) >= 2;
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(again) << sandbox->logText();
    r = zaf({"servers"});
    EXPECT_TRUE(has(r.out, "  " + port(*sandbox) + "  ")) << r.out << r.err;
    EXPECT_EQ(sandbox->countInLog("Config::reload() finished"), 1) << sandbox->logText();
}

}  // namespace
