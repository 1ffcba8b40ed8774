// The status page and the status server of a running daemon.
#include <gtest/gtest.h>

#include <string>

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
