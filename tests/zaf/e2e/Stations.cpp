// zaf over several servers on the writer kit: copies shared out across them (each server's discs read
// back with bsdtar), a job sent where a writer is free, and zaf status side by side. Each server is a
// daemon of its own (one CD writer, the kit's autoloader on for copies). Finding servers by DNS-SD is
// tests/zaf/discovery.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "paths.h"

using nlohmann::json;
using zaftest::ChildResult;
using zaftest::DaemonSandbox;
using zaftest::has;

namespace {

// One burn station: the kit's sr0 as its only writer with a blank CD-R.
std::unique_ptr<DaemonSandbox> station(bool autoloader) {
    auto sandbox = std::make_unique<DaemonSandbox>();
    std::string sr0 = sandbox->path("kit/dev/sr0");
    sandbox->addConfig("devices=(" + sr0 + " " + sr0 + ")");
    sandbox->addConfig("ejectOnReservation=off");
    sandbox->addConfig("waitForCD=1");
    sandbox->start();
    if (autoloader) EXPECT_EQ(sandbox->kit({"set", "autoloader", "on"}), 0);
    return sandbox;
}

std::string address(const DaemonSandbox& s) {
    return "127.0.0.1:" + std::to_string(s.port());
}

// The discs a station wrote, as the kit keeps them once taken out of the trays.
std::vector<std::string> writtenDiscs(const DaemonSandbox& s) {
    EXPECT_EQ(s.kit({"out"}), 0);
    std::vector<std::string> discs;
    if (!std::filesystem::exists(s.path("kit/out"))) return discs;
    for (const auto& entry : std::filesystem::directory_iterator(s.path("kit/out")))
        if (entry.path().extension() == ".img") discs.push_back(entry.path().string());
    return discs;
}

ChildResult zaf(const std::string& home, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {zaftest::binary("zaf")};
    argv.insert(argv.end(), args.begin(), args.end());
    return zaftest::runChild(argv, {.environment = zaftest::zafEnvironment(home)});
}

TEST(ZafStations, SixCopiesOverThreeServersAreSixDiscsTwoOnEach) {
    std::vector<std::unique_ptr<DaemonSandbox>> stations;
    for (int i = 0; i < 3; i++) stations.push_back(station(true));
    zaftest::TempDir home, work;
    std::string tree = zaftest::makeTree(work.path());
    std::string servers = address(*stations[0]) + "," + address(*stations[1]) + "," + address(*stations[2]);
    ChildResult r =
        zaf(home.path(), {"burn", "--copies", "6", "--server", servers, "--medium", "CD-R", tree});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    int disc = 0;
    for (const auto& s : stations) {
        // One line of progress per server, the child's last words among them.
        EXPECT_TRUE(has(r.err, "zaf: 2 copies on " + address(*s) + "\n")) << r.err;
        EXPECT_TRUE(has(r.err, "zaf: " + address(*s) + ": done: 2 copies written\n")) << r.err;
        EXPECT_EQ(s->countInLog("cdrecord success"), 2) << s->logText();
        std::vector<std::string> discs = writtenDiscs(*s);
        ASSERT_EQ(discs.size(), 2u) << s->root();
        for (const std::string& image : discs)
            EXPECT_EQ(zaftest::imageListing(image, work / ("disc" + std::to_string(++disc))),
                      zaftest::treeListing(tree))
                << image;
    }
}

// With --json a shared burn is JSON lines a program can read: each server's own events, each with its
// "server", and this zaf's end event last.
TEST(ZafStations, ASharedBurnInJsonIsEachServersEventsWithItsServer) {
    std::vector<std::unique_ptr<DaemonSandbox>> stations;
    for (int i = 0; i < 2; i++) stations.push_back(station(true));
    zaftest::TempDir home, work;
    std::string tree = zaftest::makeTree(work.path());
    std::string servers = address(*stations[0]) + "," + address(*stations[1]);
    ChildResult r =
        zaf(home.path(), {"--json", "burn", "--copies", "4", "--server", servers, "--medium", "CD-R", tree});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    std::map<std::string, std::vector<json>> byServer;
    std::vector<json> own;
    std::vector<std::string> lines = zaftest::lines(r.out);
    for (const std::string& line : lines) {
        json event = json::parse(line, nullptr, false);
        ASSERT_TRUE(event.is_object() && event.contains("event")) << line;
        if (event.contains("server"))
            byServer[event["server"].get<std::string>()].push_back(event);
        else
            own.push_back(event);
    }
    ASSERT_EQ(byServer.size(), 2u) << r.out;
    for (const auto& s : stations) {
        const std::vector<json>& events = byServer[address(*s)];
        ASSERT_FALSE(events.empty()) << r.out;
        // The child's events as a burn of its own gives them, ending with its end.
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const json& e) {
            return e["event"] == "upload";
        })) << r.out;
        EXPECT_EQ(events.back()["event"], "end") << r.out;
        EXPECT_EQ(events.back()["result"], "ok") << r.out;
        EXPECT_EQ(events.back()["status"], 0) << r.out;
        EXPECT_EQ(s->countInLog("cdrecord success"), 2) << s->logText();
    }
    // This zaf's own end comes last, after both servers'.
    ASSERT_EQ(own.size(), 1u) << r.out;
    json last = json::parse(lines.back());
    EXPECT_FALSE(last.contains("server")) << r.out;
    EXPECT_EQ(last["event"], "end");
    EXPECT_EQ(last["result"], "ok");
}

TEST(ZafStations, AJobGoesToTheServerWhoseWriterIsFreeAndStatusShowsBothSideBySide) {
    auto busy = station(false);
    auto idle = station(false);
    zaftest::TempDir home, work;
    std::string tree = zaftest::makeTree(work.path());
    // The busy station's writer is held by a job that waits for a medium.
    ASSERT_EQ(busy->kit({"take", "sr0"}), 0);
    zaftest::ZafProcess holder({zaftest::binary("zaf"), "--server", address(*busy), "--json", "burn", tree},
                               zaftest::zafEnvironment(home.path()));
    ASSERT_NE(holder.waitForLine("\"text\":\"writer reserved\""), "") << holder.output() << holder.errors();

    std::string both = address(*busy) + "," + address(*idle);
    ChildResult status = zaf(home.path(), {"status", "--server", both});
    ASSERT_EQ(status.exitCode, 0) << status.err;
    std::vector<std::string> rows = zaftest::lines(status.out);
    ASSERT_GE(rows.size(), 6u) << status.out;
    EXPECT_TRUE(has(rows[0], address(*busy)) && has(rows[0], address(*idle))) << status.out;
    EXPECT_TRUE(has(status.out, "0 of 1 free") && has(status.out, "1 of 1 free")) << status.out;
    EXPECT_TRUE(has(status.out, "1 queued or under way") && has(status.out, "0 queued or under way"))
        << status.out;

    for (const std::string& order : {both, address(*idle) + "," + address(*busy)}) {
        ChildResult r = zaf(home.path(), {"burn", "--server", order, "--medium", "CD-R", tree});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(has(r.err, "zaf: the job goes to " + address(*idle) + "\n")) << r.err;
        ASSERT_EQ(idle->kit({"insert", "sr0", "CD-R"}), 0);
    }
    EXPECT_EQ(idle->countInLog("cdrecord success"), 2);
    EXPECT_EQ(busy->countInLog("cdrecord success"), 0);
    holder.signal(SIGINT);
    EXPECT_EQ(holder.wait(), 130);
}

TEST(ZafStations, AServerThatCannotBeReachedIsLeftOutWithAWarning) {
    auto s = station(false);
    zaftest::TempDir home, work;
    std::string tree = zaftest::makeTree(work.path());
    std::string gone = "127.0.0.1:" + std::to_string(zaftest::freePort());
    ChildResult r =
        zaf(home.path(), {"burn", "--server", gone + "," + address(*s), "--medium", "CD-R", tree});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: warning: " + gone + ": left out: ")) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: the job goes to " + address(*s) + "\n")) << r.err;
    // Only burn, link and status spread; the others take one server.
    r = zaf(home.path(), {"queue", "--server", gone + "," + address(*s)});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(has(r.err, "only burn, link and status take several servers")) << r.err;
}

}  // namespace

namespace {

// Without an Avahi daemon (here: no system bus at all) the announcement is off, the log says why, and
// the server serves as ever; zaf servers says why it finds nothing.
TEST(ZafStations, WithoutAvahiTheAnnouncementIsOffAndTheLogSaysWhy) {
    zaftest::TempDir home, work;
    std::string bus = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + work / "no-bus";
    DaemonSandbox s;
    s.addConfig("announceService=on");
    s.setEnv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + work / "no-bus");
    s.start();
    EXPECT_TRUE(s.waitForLog("DNS-SD announcement off: ")) << s.logText();
    ChildResult r = zaftest::runZaf(s, home.path(), {"status"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = zaftest::runChild({zaftest::binary("zaf"), "servers"},
                          {.environment = zaftest::zafEnvironment(home.path(), {bus})});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: no servers can be found on the local network: Avahi: ")) << r.err;
    r = zaftest::runChild(
        {zaftest::binary("zaf"), "burn", "--server", "auto", zaftest::makeTree(work.path())},
        {.environment = zaftest::zafEnvironment(home.path(), {bus})});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: --server auto: no servers can be found: Avahi: ")) << r.err;
}

}  // namespace
