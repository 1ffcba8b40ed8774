// The status page and the status server of a running daemon.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "DaemonSandbox.h"

using zaftest::DaemonSandbox;

using zaftest::has;

namespace {

std::string get(int port, const std::string& uri, const std::string& headers = "Host: web.test\r\n") {
    ZAFClient client;
    client.connectRaw("127.0.0.1", port);
    client.sendRaw("GET " + uri + " HTTP/1.0\r\n" + headers + "\r\n");
    client.shutdownWrite();
    return client.readAll();
}

// The body of the status document.
nlohmann::json statusJson(int port) {
    std::string response = get(port, "/status.json");
    size_t body = response.find("\r\n\r\n");
    return nlohmann::json::parse(body == std::string::npos ? "null" : response.substr(body + 4));
}

// The status document once its first writer satisfies seen, polled for up to a minute; null when
// it never did.
nlohmann::json firstWriterOnce(int port, const std::function<bool(const nlohmann::json&)>& seen) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
        nlohmann::json status = statusJson(port);
        if (seen(status["writers"][0])) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

}  // namespace

TEST(StatusPages, StatusPageAboutPageAndStatusPort) {
    DaemonSandbox sandbox;
    int statusPort = zaftest::freePort();
    sandbox.addConfig("statusPortNo=" + std::to_string(statusPort));
    sandbox.addConfig("historyLength=5");
    sandbox.writeFile("http/status.html",
                      "<head></head>#@STATUSNO@# <table><!-- connects --></table><table><!-- sessions -->"
                      "</table><table><!-- statistics --></table><table><!-- store --></table>"
                      "<table><!-- writers --></table>");
    sandbox.writeFile("http/head", "<head><title>t</title>");
    sandbox.writeFile("http/header", "<body>");
    sandbox.writeFile("http/footer", "</body>");
    sandbox.writeFile("log/sessions",
                      "20261201 10:00:00 alice                0:03:10 0:02:55 5242880 burnImage OK\n"
                      "20261202 11:00:00 bob                  0:01:00 0:00:50 819200 burnAudio failed\n");
    sandbox.start();

    std::string first = get(sandbox.port(), "/status.html");
    std::string second = get(sandbox.port(), "/status.html");
    EXPECT_TRUE(has(first, "HTTP/1.0 200 OK")) << first;
    EXPECT_TRUE(has(first, "#1#")) << first;
    EXPECT_TRUE(has(second, "#2#")) << second;
    EXPECT_FALSE(has(first, "<!-- ")) << first;
    EXPECT_TRUE(has(first, ">800 KB</td>")) << first;
    EXPECT_TRUE(has(first, ">5 MB</td>")) << first;
    EXPECT_LT(first.find(">bob</td>"), first.find(">alice</td>")) << first;
    // One session before start-up, none since.
    EXPECT_TRUE(has(first,
                    "Sessions</td><td bgcolor=\"colorTableCellBackground\">0</td>"
                    "<td bgcolor=\"colorTableCellBackground\">1</td>"))
        << first;
    // The store exists: numbers, not "?".
    EXPECT_FALSE(has(first, ">? ")) << first;
    EXPECT_TRUE(has(first, "free")) << first;

    std::string redirect = get(statusPort, "/whatever", "Host: burner.test\r\n");
    EXPECT_EQ(0u, redirect.find("HTTP/1.0 301 ")) << redirect;
    // To the address the request reached, not to the name in its Host header.
    EXPECT_TRUE(
        has(redirect, "Location: http://127.0.0.1:" + std::to_string(sandbox.port()) + "/status.html\r\n"))
        << redirect;
}

// One burn on the kit's CD writer, seen in /status.json and on the page: its wait for a medium in
// words, then while cdrecord writes (paced by the kit) the user, the volume label, the megabytes,
// the fifo and the time left, and once a write error has ended it the writer free with that error.
TEST(StatusPages, TheStatusDocumentFollowsAWaitAWriteAndItsFailure) {
    zaftest::BurnSandbox sandbox;
    sandbox.writeFile("http/status.html", "<head></head><table><!-- writers --></table>");
    sandbox.writeFile("http/head", "<head><title>t</title>");
    sandbox.writeFile("http/header", "<body>");
    sandbox.writeFile("http/footer", "</body>");
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"take", "sr0"}), 0);
    ASSERT_EQ(sandbox.kit({"set", "speed", "1"}), 0);
    ZAFClient client = sandbox.session("weekly");
    ASSERT_TRUE(client.command("setVolumeID", {"BACKUP_7"}).ok());
    zaftest::BurnSandbox::upload(client, zaftest::sampleTree(3, 1500000));
    client.setTimeout(300000);
    client.sendLine("burnSession");

    nlohmann::json waiting =
        firstWriterOnce(sandbox.port(), [](const nlohmann::json& w) { return w["waiting"] != ""; });
    ASSERT_FALSE(waiting.is_null()) << sandbox.logText();
    EXPECT_EQ(waiting["writers"][0]["state"], "reserved") << waiting.dump();
    EXPECT_EQ(waiting["writers"][0]["waiting"], "waiting for a blank CD-R") << waiting.dump();
    EXPECT_EQ(waiting["writers"][0]["user"], "alice@127.0.0.1") << waiting.dump();
    EXPECT_GT(waiting["writers"][0]["secondsLeft"].get<int>(), 0) << waiting.dump();
    EXPECT_EQ(waiting["writers"][1]["waiting"], "") << waiting.dump();
    std::string page = get(sandbox.port(), "/status.html");
    EXPECT_TRUE(has(page, "waiting for a blank CD-R")) << page;

    // The write breaks off at 60 percent.
    ASSERT_EQ(sandbox.kit({"fault", "sr0", "write-error", "1", "60"}), 0);
    ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
    nlohmann::json writing = firstWriterOnce(sandbox.port(), [](const nlohmann::json& w) {
        return w["state"] == "writing" && w["megabytesWritten"].get<int>() > 0;
    });
    ASSERT_FALSE(writing.is_null()) << sandbox.logText();
    const nlohmann::json& writer = writing["writers"][0];
    EXPECT_EQ(writer["user"], "alice@127.0.0.1") << writing.dump();
    EXPECT_EQ(writer["volume"], "BACKUP_7") << writing.dump();
    EXPECT_EQ(writer["waiting"], "") << writing.dump();
    EXPECT_LT(writer["megabytesWritten"].get<int>(), writer["megabytesTotal"].get<int>()) << writing.dump();
    EXPECT_GE(writer["fifo"].get<int>(), 0) << writing.dump();
    EXPECT_LE(writer["fifo"].get<int>(), 100) << writing.dump();
    EXPECT_GT(writer["secondsLeft"].get<int>(), 0) << writing.dump();

    std::string failure = client.readReply().last();
    EXPECT_EQ(failure.rfind("ERR ", 0), 0u) << failure;
    nlohmann::json after = statusJson(sandbox.port());
    EXPECT_EQ(after["writers"][0]["state"], "free") << after.dump();
    EXPECT_EQ(after["writers"][0]["user"], "") << after.dump();
    EXPECT_EQ(after["writers"][0]["volume"], "") << after.dump();
    std::string error = after["writers"][0]["lastError"].get<std::string>();
    EXPECT_FALSE(error.empty()) << after.dump();
    EXPECT_TRUE(has(failure, error)) << failure << " / " << error;
    page = get(sandbox.port(), "/status.html");
    EXPECT_TRUE(has(page, "Last job failed")) << page;
}
