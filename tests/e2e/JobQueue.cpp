// The job queue as other connections see it: job ids, the listing per writer with owners, a cancel by
// id from another connection (the owner's or the administrator's only), and the result of a job left
// running, read by id after its client went away, while its session leaves the spool.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BurnSandbox.h"
#include "TempDir.h"

using zaftest::BurnSandbox;

namespace {

namespace fs = std::filesystem;

// Reads lines until one starts with prefix and returns it ("" at the end of the stream).
std::string readUntilPrefix(ZAFClient& client, const std::string& prefix) {
    std::string got;
    while (client.readLine(got))
        if (got.rfind(prefix, 0) == 0) return got;
    return "";
}

// The id a job's "HINT job N" line gives.
std::string jobIdOf(ZAFClient& client) {
    std::string line = readUntilPrefix(client, "HINT job ");
    EXPECT_FALSE(line.empty());
    return line.substr(9);
}

// A client logged in as account name; with a new session when session is not empty.
ZAFClient accountClient(BurnSandbox& sandbox, const std::string& name, const std::string& session = "") {
    ZAFClient client = sandbox.connect();
    client.setTimeout(120000);
    EXPECT_TRUE(client.setProtocol(4).ok());
    EXPECT_EQ(client.command("login", {name, "secret"}).last(), "OK LOGIN completed");
    if (!session.empty()) EXPECT_EQ(client.command("newSession", {session}).last(), "OK ");
    return client;
}

// The status page, fetched over plain HTTP.
std::string statusPage(const BurnSandbox& sandbox) {
    ZAFClient client;
    client.connectRaw("127.0.0.1", sandbox.port());
    client.sendRaw("GET /status.html HTTP/1.0\r\nHost: web.test\r\n\r\n");
    client.shutdownWrite();
    return client.readAll();
}

// A row of the status page's table of cells.
std::string row(const std::vector<std::string>& cells) {
    // Each cell named by its column, for the page's cards at phone width.
    static const char* const kColumns[] = {"Job", "Writer", "Kind", "State", "Owner", "Medium", "Progress"};
    std::string text = "<tr>";
    for (size_t i = 0; i < cells.size(); ++i)
        text += std::string("<td data-label=\"") + (i < 7 ? kColumns[i] : "") +
                "\" bgcolor=\"colorTableCellBackground\">" + cells[i] + "</td>";
    return text + "</tr>";
}

// The "HINT job id=ID ..." line of a listing, "" when it has none.
std::string lineOf(const ZAFClient::Reply& reply, const std::string& id) {
    for (const std::string& line : reply.lines)
        if (line.rfind("HINT job id=" + id + " ", 0) == 0) return line;
    return "";
}

TEST(JobQueue, AnotherConnectionListsTheQueueAndOnlyTheOwnerOrTheAdministratorCancels) {
    BurnSandbox sandbox;
    // One writer, so that the second job queues behind the first.
    sandbox.addConfig("devices=(" + sandbox.device("sr0") + " " + sandbox.device("sr0") + ")");
    ASSERT_EQ(sandbox.addAccount("bob").exitCode, 0);
    ASSERT_EQ(sandbox.addAccount("carol").exitCode, 0);
    sandbox.writeFile("http/status.html", "<head></head><table><!-- jobs --></table>");
    sandbox.writeFile("http/head", "<head><title>t</title>");
    sandbox.writeFile("http/header", "<body>");
    sandbox.writeFile("http/footer", "</body>");
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"take", "sr0"}), 0);  // the first job waits for a medium

    ZAFClient alice = sandbox.session("first");
    BurnSandbox::upload(alice, zaftest::sampleTree(1, 100));
    ASSERT_TRUE(alice.command("setMedium", {"CD-R"}).ok());
    alice.sendLine("burnSession");
    std::string aliceJob = jobIdOf(alice);
    ASSERT_FALSE(readUntilPrefix(alice, "HINT writer reserved").empty());

    ZAFClient bob = accountClient(sandbox, "bob", "second");
    BurnSandbox::upload(bob, zaftest::sampleTree(2, 100));
    bob.sendLine("burnSession");
    std::string bobJob = jobIdOf(bob);
    ASSERT_FALSE(readUntilPrefix(bob, "HINT rank 1").empty());
    EXPECT_NE(aliceJob, bobJob);

    ZAFClient carol = accountClient(sandbox, "carol");
    ZAFClient::Reply jobs = carol.command("listJobs");
    ASSERT_TRUE(jobs.ok()) << jobs.last();
    EXPECT_EQ(
        lineOf(jobs, aliceJob),
        "HINT job id=" + aliceJob + " kind=burn writer=1 state=reserved owner=alice medium=CD-R percent=0");
    EXPECT_EQ(
        lineOf(jobs, bobJob),
        "HINT job id=" + bobJob + " kind=burn writer=1 state=queued rank=1 owner=bob medium=CD-R percent=0");

    std::string page = statusPage(sandbox);
    EXPECT_NE(page.find(row({aliceJob, "1", "burn", "reserved", "alice", "CD-R", "0%"})), std::string::npos)
        << page;
    EXPECT_NE(page.find(row({bobJob, "1", "burn", "queued, 1 ahead", "bob", "CD-R", "&nbsp;"})),
              std::string::npos)
        << page;

    // A stranger may not; the owner may, from another connection.
    EXPECT_EQ(carol.command("cancelJob", {bobJob}).last(), "ERR job " + bobJob + " is not yours");
    EXPECT_EQ(carol.command("cancelJob", {bobJob, "wrong"}).last(), "ERR Invalid password");
    ZAFClient bobAgain = accountClient(sandbox, "bob");
    EXPECT_EQ(bobAgain.command("cancelJob", {bobJob}).last(), "OK job " + bobJob + " cancelled");
    EXPECT_EQ(bob.readReply().last(), "ERR waiting for writer cancelled");
    ZAFClient::Reply info = carol.command("jobInfo", {bobJob});
    EXPECT_TRUE(
        info.contains("HINT job id=" + bobJob +
                      " kind=burn writer=0 state=cancelled owner=bob medium=CD-R percent=100 verify=none"))
        << info.last();
    EXPECT_TRUE(info.contains("HINT result waiting for writer cancelled")) << info.last();
    EXPECT_EQ(bobAgain.command("cancelJob", {bobJob}).last(), "ERR job " + bobJob + " has ended");

    // The administrator is whoever gives the editor's password.
    std::string password = zaftest::readFile(sandbox.path("config/password"));
    EXPECT_EQ(carol.command("cancelJob", {aliceJob, password}).last(), "OK job " + aliceJob + " cancelled");
    EXPECT_EQ(alice.readReply().last(), "ERR reservation cancelled");
    EXPECT_EQ(sandbox.countInLog(password), 0);
    EXPECT_EQ(carol.command("cancelJob", {"999"}).last(), "ERR unknown job 999");
}

TEST(JobQueue, AJobLeftRunningKeepsItsResultAndItsSessionLeavesTheSpool) {
    BurnSandbox sandbox;
    sandbox.addConfig("defaultSpeed=48");
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"set", "speed", "1"}), 0);  // paced: the write takes a few seconds
    std::string id;
    {
        ZAFClient client = sandbox.session("leaving");
        BurnSandbox::upload(client, zaftest::sampleTree(6, 1500000));
        ASSERT_TRUE(client.command("setVerify").ok());
        client.sendLine("burnSession");
        id = jobIdOf(client);
        ASSERT_FALSE(readUntilPrefix(client, "HINT cdrecord started").empty());
        ZAFClient other = accountClient(sandbox, "alice");
        EXPECT_NE(lineOf(other.command("listJobs"), id).find(" state=writing owner=alice"),
                  std::string::npos);
        EXPECT_EQ(other.command("cancelJob", {id}).last(),
                  "ERR job " + id + " is writing and cannot be stopped");
    }
    ZAFClient reader = sandbox.connect();
    ASSERT_TRUE(reader.setProtocol(4).ok());
    ZAFClient::Reply info;
    for (int round = 0; round < 600; round++) {
        info = reader.command("jobInfo", {id});
        if (info.contains("HINT result cdrecord success") || info.contains("HINT result failed")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(info.contains("HINT result cdrecord success")) << sandbox.logText();
    EXPECT_NE(lineOf(info, id).find(" state=done owner=alice medium=CD-R percent=100 verify=passed"),
              std::string::npos)
        << lineOf(info, id);
    ASSERT_TRUE(sandbox.waitForLog("of a job left running removed", 30000)) << sandbox.logText();
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.path("spool")))
        EXPECT_EQ(entry.path().string().find("leaving"), std::string::npos) << entry.path();
}

TEST(JobQueue, AnOfflineJobKeepsItsSessionOnlyWhenAskedTo) {
    BurnSandbox sandbox;
    sandbox.addConfig("showUsers=off");
    ASSERT_EQ(sandbox.addAccount("bob").exitCode, 0);
    sandbox.start();
    ZAFClient reader = accountClient(sandbox, "alice");
    ZAFClient stranger = accountClient(sandbox, "bob");
    int ended = 0;
    for (bool keep : {false, true}) {
        std::string name = keep ? "kept" : "dropped";
        ASSERT_EQ(sandbox.kit({"take", "sr0"}), 0);
        ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
        std::string id;
        {
            ZAFClient client = sandbox.session(name);
            BurnSandbox::upload(client, zaftest::sampleTree(7, 1000));
            if (keep) ASSERT_TRUE(client.command("setKeepSession").ok());
            ASSERT_TRUE(client.command("setBurnOffline").ok());
            client.sendLine("burnSession");
            id = jobIdOf(client);
            ASSERT_FALSE(readUntilPrefix(client, "OK burning offline").empty());
        }
        // The job's connection ends once the job has.
        ++ended;
        for (int i = 0; i < 600 && sandbox.countInLog("fgets(..., inStream) == NULL") < ended; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(reader.command("jobInfo", {id}).contains("HINT result cdrecord success"))
            << sandbox.logText();
        // Without showUsers only the owner sees whose job it is.
        EXPECT_NE(lineOf(reader.command("listJobs"), id).find(" owner=alice "), std::string::npos);
        EXPECT_NE(lineOf(stranger.command("listJobs"), id).find(" owner=- "), std::string::npos);
        bool found = false;
        for (const auto& entry : fs::recursive_directory_iterator(sandbox.path("spool")))
            found = found || entry.path().filename().string().find(name) != std::string::npos;
        EXPECT_EQ(found, keep) << name;
    }
}

}  // namespace
