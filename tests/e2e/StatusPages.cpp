// The status page and the status server of a running daemon, and the cancel buttons the logged-in
// administrator gets in its queue.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "EditorLogin.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::DaemonSandbox;

using zaftest::has;

namespace {

// Returns the whole answer, status line and headers included, by closing the sending side and then
// reading until the server closes. Each line in headers must bring its own CRLF, since only the
// closing blank line is added here.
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

namespace {

// Reads lines until one starts with prefix and returns it ("" at the end of the stream).
std::string readUntilPrefix(ZAFClient& client, const std::string& prefix) {
    std::string got;
    while (client.readLine(got))
        if (got.rfind(prefix, 0) == 0) return got;
    return "";
}

// The id of the first job of the listing in state, "" when there is none.
std::string jobIn(ZAFClient& reader, const std::string& state) {
    static const std::regex line("HINT job id=(\\d+) .* state=([a-z]+) .*");
    for (const std::string& text : reader.command("listJobs").lines) {
        std::smatch m;
        if (std::regex_match(text, m, line) && m[2] == state) return m[1];
    }
    return "";
}

// The token and job of each cancel button of a status page.
std::vector<std::pair<std::string, std::string>> cancelButtons(const std::string& page) {
    static const std::regex form(
        "<form class=\"cancel\" method=\"post\" action=\"/config/cancelJob\"><input type=\"hidden\" "
        "name=\"formToken\" value=\"([^\"]+)\"><input type=\"hidden\" name=\"job\" value=\"(\\d+)\">");
    std::vector<std::pair<std::string, std::string>> found;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), form); it != std::sregex_iterator(); ++it)
        found.emplace_back((*it)[1], (*it)[2]);
    return found;
}

std::string statusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

}  // namespace

// The administrator, logged in, cancels jobs from the status page: a zaf burn queued behind a job
// that holds the only writer, and that job itself, which waits for its medium. Without the login the
// page has no buttons and a cancel post is refused.
TEST(StatusPageCancel, TheLoggedInAdministratorCancelsAQueuedZafBurn) {
    zaftest::BurnSandbox sandbox;
    sandbox.addConfig("devices=(" + sandbox.device("sr0") + " " + sandbox.device("sr0") + ")");
    sandbox.writeFile("http/status.html", "<html><table class=\"jobs\"><!-- jobs --></table></html>");
    sandbox.start();
    int port = sandbox.port();
    ASSERT_EQ(sandbox.kit({"take", "sr0"}), 0);
    ZAFClient holder = sandbox.session("first");
    zaftest::BurnSandbox::upload(holder, zaftest::sampleTree(1, 100));
    holder.setTimeout(120000);
    holder.sendLine("burnSession");
    std::string held = readUntilPrefix(holder, "HINT job ").substr(9);
    ASSERT_FALSE(readUntilPrefix(holder, "HINT writer reserved").empty());

    std::filesystem::create_directories(sandbox.path("zafs"));
    zaftest::writeFile(sandbox.path("zafs/a.txt"), "queued\n");
    zaftest::ChildResult zaf;
    std::thread burn([&] {
        zaf = zaftest::runChild({zaftest::binary("zaf"), "--server", "127.0.0.1:" + std::to_string(port),
                                 "--user", "alice", "burn", sandbox.path("zafs")},
                                {.environment = {"ZAF_PASSWORD=secret"}});
    });
    ZAFClient reader = sandbox.connect();
    ASSERT_TRUE(reader.setProtocol(4).ok());
    std::string queued;
    for (int round = 0; round < 600 && queued.empty(); ++round) {
        queued = jobIn(reader, "queued");
        if (queued.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (queued.empty()) {
        sandbox.kit({"insert", "sr0", "CD-R"});
        burn.join();
        FAIL() << "zaf's burn never queued: " << zaf.out << zaf.err;
    }

    // Nobody but the logged-in administrator gets a button or may post one.
    std::string page = zaftest::httpGet(port, "/status.html");
    EXPECT_TRUE(cancelButtons(page).empty()) << page;
    EXPECT_FALSE(has(page, "<!-- cancel")) << page;
    EXPECT_EQ(statusLine(zaftest::httpPost(port, "/config/cancelJob", "job=" + queued)),
              "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(statusLine(zaftest::httpPost(port, "/config/cancelJob", "job=" + queued, std::string(64, 'a'))),
              "HTTP/1.0 403 Forbidden");
    EXPECT_TRUE(sandbox.waitForLog("POST /config/cancelJob of 127.0.0.1 without an editor login refused"));
    EXPECT_EQ(jobIn(reader, "queued"), queued);

    std::string cookie = zaftest::editorLogin(port, zaftest::readFile(sandbox.path("config/password")));
    ASSERT_FALSE(cookie.empty());
    page = zaftest::httpGet(port, "/status.html", cookie);
    auto buttons = cancelButtons(page);
    ASSERT_EQ(buttons.size(), 2u) << page;
    EXPECT_EQ(buttons[0].second, held) << page;
    EXPECT_EQ(buttons[1].second, queued) << page;
    auto cancel = [&](const std::string& token, const std::string& job) {
        std::string body = "formToken=" + token + "&job=" + job;
        return zaftest::httpExchange(port, "POST /config/cancelJob HTTP/1.0\r\nCookie: zafsession=" + cookie +
                                               "\r\nContent-Length: " + std::to_string(body.size()) +
                                               "\r\n\r\n" + body);
    };
    std::string cancelled = cancel(buttons[1].first, queued);
    EXPECT_EQ(statusLine(cancelled), "HTTP/1.0 303 See Other") << cancelled;
    EXPECT_TRUE(has(cancelled, "\r\nLocation: /status.html\r\n")) << cancelled;
    burn.join();
    EXPECT_NE(zaf.exitCode, 0);
    EXPECT_TRUE(has(zaf.out + zaf.err, "cancelled")) << zaf.out << zaf.err;
    EXPECT_TRUE(reader.command("jobInfo", {queued}).contains("HINT result waiting for writer cancelled"));
    EXPECT_TRUE(sandbox.waitForLog("job " + queued +
                                   " cancelled by the administrator's editor login from 127.0.0.1"));
    // The job has ended: the page says so and links back.
    std::string again = cancel(buttons[1].first, queued);
    EXPECT_EQ(statusLine(again), "HTTP/1.0 409 Conflict") << again;
    EXPECT_TRUE(has(again, "Job " + queued + " has ended")) << again;
    EXPECT_TRUE(has(again, "href=\"/status.html\"")) << again;

    // The job that waits for its medium holds the writer but writes nothing yet: it may be cancelled.
    EXPECT_EQ(statusLine(cancel(buttons[0].first, held)), "HTTP/1.0 303 See Other");
    EXPECT_EQ(holder.readReply().last(), "ERR reservation cancelled");
    EXPECT_TRUE(cancelButtons(zaftest::httpGet(port, "/status.html", cookie)).empty());
}

// A job that is writing keeps going: its row has no button, and a cancel posted for it all the same
// is answered with the reason while the disc is written to its end.
TEST(StatusPageCancel, AJobThatIsWritingCannotBeStopped) {
    zaftest::BurnSandbox sandbox;
    sandbox.addConfig("defaultSpeed=48");
    sandbox.writeFile("http/status.html", "<html><table class=\"jobs\"><!-- jobs --></table></html>");
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"set", "speed", "1"}), 0);  // paced: the write takes a few seconds
    int port = sandbox.port();
    ZAFClient client = sandbox.session("writing");
    zaftest::BurnSandbox::upload(client, zaftest::sampleTree(6, 1500000));
    client.setTimeout(300000);
    client.sendLine("burnSession");
    std::string id = readUntilPrefix(client, "HINT job ").substr(9);
    ASSERT_FALSE(readUntilPrefix(client, "HINT cdrecord started").empty());

    std::string cookie = zaftest::editorLogin(port, zaftest::readFile(sandbox.path("config/password")));
    ASSERT_FALSE(cookie.empty());
    std::string page = zaftest::httpGet(port, "/status.html", cookie);
    EXPECT_TRUE(has(page, "<td data-label=\"Job\" bgcolor=\"colorTableCellBackground\">" + id + "</td>"))
        << page;
    EXPECT_TRUE(cancelButtons(page).empty()) << page;
    std::string refused = zaftest::httpPost(port, "/config/cancelJob", "job=" + id, cookie);
    EXPECT_EQ(statusLine(refused), "HTTP/1.0 409 Conflict") << refused;
    EXPECT_TRUE(has(refused, "Job " + id + " is writing and cannot be stopped")) << refused;
    EXPECT_EQ(client.readReply().last(), "OK cdrecord success");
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
