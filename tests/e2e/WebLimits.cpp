// What a web client cannot make the daemon do, over TCP: hold a thread with a head or a form body
// sent a byte at a time, hold the editor's form lock, take more threads than the request limit,
// bring a host root that links out of the document root, or leave "@SERVER@" in a page by sending
// no Host header.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "web/HTTPServer.h"

using zaftest::DaemonSandbox;
using Clock = std::chrono::steady_clock;

using zaftest::has;

namespace {

std::string talk(const DaemonSandbox& sandbox, const std::string& request) {
    ZAFClient client;
    client.connectRaw("127.0.0.1", sandbox.port());
    client.sendRaw(request);
    client.shutdownWrite();
    return client.readAll();
}

std::string statusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

// True once the server has closed (or reset) the connection; what it sent before is dropped.
bool closedByServer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n <= 0;
}

// How long a trickling client keeps sending before it gives up by itself.
constexpr int kTrickleSeconds = 60;

// Sends prefix, then one byte of filler a second until the server closes the connection or
// kTrickleSeconds pass; returns the seconds the connection stayed open.
double trickle(int port, const std::string& prefix) {
    ZAFClient client;
    client.connectRaw("127.0.0.1", port);
    client.sendRaw(prefix);
    auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(kTrickleSeconds)) {
        if (closedByServer(client.descriptor())) break;
        if (send(client.descriptor(), "a", 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string formToken(const DaemonSandbox& sandbox) {
    std::string page = talk(sandbox, "GET /config/t.html HTTP/1.0\r\n\r\n");
    const std::string field = "name=\"formToken\" value=\"";
    size_t at = page.find(field);
    if (at == std::string::npos) return "";
    at += field.size();
    return page.substr(at, page.find('"', at) - at);
}

}  // namespace

TEST(WebLimits, ASlowHeadIsCutAtItsDeadline) {
    DaemonSandbox sandbox;
    sandbox.start();
    double open = trickle(sandbox.port(), "GET /index.html HTTP/1.0\r\nX-Slow: ");
    // Without the deadline the trickle would hold the connection for all of its time; a busy machine
    // may be slow to show the cut, not that slow.
    EXPECT_GE(open, HTTPServer::kHeadDeadlineSeconds - 1);
    EXPECT_LT(open, kTrickleSeconds - 5);
    EXPECT_TRUE(sandbox.waitForLog("HTTP request head of 127.0.0.1 not complete within 20 seconds"));
}

TEST(WebLimits, ASlowFormBodyHoldsNeitherTheFormLockNorItsThread) {
    DaemonSandbox sandbox;
    sandbox.writeFile("http/config/t.html", "<form><!-- formToken --></form>");
    sandbox.writeFile("http/config/p.html", "[<!-- passwordError -->]");
    sandbox.start();
    std::string password = zaftest::readFile(sandbox.path("config/password"));

    double open = 0;
    auto slowStart = Clock::now();
    std::thread slow([&] {
        open =
            trickle(sandbox.port(), "POST /config/p.html HTTP/1.0\r\nContent-Length: 500\r\n\r\npassword=");
    });
    // While the slow form trickles in, a whole one is answered.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string body = "password=" + password + "&formToken=" + formToken(sandbox);
    std::string answer =
        talk(sandbox, "POST /config/p.html HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body);
    auto answered = Clock::now();
    EXPECT_TRUE(has(answer, "[<font color=\"#008000\">OK</font>]")) << answer;
    slow.join();
    // Behind the form lock, the whole form would have waited for the slow one's cut.
    EXPECT_LT(answered - slowStart, std::chrono::seconds(HTTPServer::kBodyDeadlineSeconds - 5));
    EXPECT_GE(open, HTTPServer::kBodyDeadlineSeconds - 1);
    EXPECT_LT(open, kTrickleSeconds - 5);
    EXPECT_TRUE(sandbox.waitForLog("POST /config/p.html: form of 127.0.0.1 not complete within 20 seconds"));
}

TEST(WebLimits, RequestsBeyondTheLimitAreTurnedAwayUntilSlotsFree) {
    DaemonSandbox sandbox;
    sandbox.writeFile("http/index.html", "<html>page</html>");
    sandbox.start();
    // Each of these holds a request slot with a head that has begun and does not end, as many from
    // one address as it may hold. They go in one after the other, so that none of them is the one
    // turned away.
    std::vector<ZAFClient> holders(HTTPServer::kMaxRequests);
    for (size_t i = 0; i < holders.size(); ++i) {
        holders[i].setSourceAddress("127.0.0." + std::to_string(2 + i / HTTPServer::kMaxRequestsPerPeer));
        holders[i].connectRaw("127.0.0.1", sandbox.port());
        holders[i].sendRaw("GET /index.html HTTP/1.0\r\n");
        ASSERT_TRUE(sandbox.waitForLog("Connection " + std::to_string(i + 1) + " accepted\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string turnedAway;
    for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
        turnedAway = talk(sandbox, "GET /index.html HTTP/1.0\r\n\r\n");
        if (statusLine(turnedAway) == "HTTP/1.0 503 Service Unavailable") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(statusLine(turnedAway), "HTTP/1.0 503 Service Unavailable") << turnedAway;

    for (ZAFClient& holder : holders) holder.sendRaw("\r\n");
    for (ZAFClient& holder : holders) EXPECT_TRUE(has(holder.readAll(), "page"));
    EXPECT_EQ(statusLine(talk(sandbox, "GET /index.html HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 OK");
}

TEST(WebLimits, HostRootsAndTheServerNameInPages) {
    DaemonSandbox sandbox;
    sandbox.writeFile("http/head", "<head>");
    sandbox.writeFile("http/index.html", "<html><head><title>@PRODUCT@ @SERVER@</title></head></html>");
    sandbox.writeFile("http/status.html", "<head></head>status");
    sandbox.writeFile("outside/secret.txt", "secret");
    sandbox.writeFile("http/real.example/index.html", "own root");
    ASSERT_EQ(0, symlink(sandbox.path("outside").c_str(), sandbox.path("http/linked.example").c_str()));
    ASSERT_EQ(0, symlink("/", sandbox.path("http/root.example").c_str()));
    sandbox.start();

    EXPECT_TRUE(has(talk(sandbox, "GET / HTTP/1.0\r\nHost: real.example\r\n\r\n"), "own root"));
    // A host entry that is a link is no host root, wherever it points.
    for (const char* request : {"GET /secret.txt HTTP/1.0\r\nHost: linked.example\r\n\r\n",
                                "GET /etc/passwd HTTP/1.0\r\nHost: root.example\r\n\r\n"}) {
        std::string answer = talk(sandbox, request);
        EXPECT_EQ(statusLine(answer), "HTTP/1.0 404 Not Found") << request;
        EXPECT_FALSE(has(answer, "secret")) << answer;
        EXPECT_FALSE(has(answer, "root:")) << answer;
    }

    // Whatever the Host header says, the pages name the address the client reached the server at.
    for (const char* headers : {"", "Host: <b>\r\n", "Host: evil.example\r\n"}) {
        std::string page = talk(sandbox, std::string("GET /index.html HTTP/1.0\r\n") + headers + "\r\n");
        EXPECT_TRUE(has(page, "<title>ZAFserver 127.0.0.1</title>")) << page;
        std::string status =
            talk(sandbox, std::string("GET /status.html?interval=5 HTTP/1.0\r\n") + headers + "\r\n");
        EXPECT_TRUE(has(status, "url=/status.html?interval=5\"")) << status;
        EXPECT_FALSE(has(status, "evil")) << status;
        EXPECT_FALSE(has(status, "@SERVER@")) << status;
    }
}
