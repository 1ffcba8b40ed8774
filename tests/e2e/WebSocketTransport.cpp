// The command protocol over a WebSocket and the web pages over TLS on the main port, against peers
// that are not the project's own: the npm package ws (tests/ws/peer.mjs, run by node), curl, and
// Debian's Chromium opening a WebSocket from a page the server serves.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "EditorLogin.h"
#include "HeadlessChromium.h"
#include "TempDir.h"
#include "paths.h"

using nlohmann::json;
using zaftest::DaemonSandbox;

namespace {

// The script lies beside the fixture directory, not in it, so the path climbs out of it first.
// Tests without the fixture class start node on this same path themselves.
std::string peerScript() {
    return zaftest::fixture("../ws/peer.mjs");
}

// The server gets this file as its config/ssl.pem, and curl and the peer get the same file as
// their CA. A server presenting some other certificate therefore fails the clients' verification.
std::string certificate() {
    return zaftest::fixture("protocol/loopback-ssl.pem");
}

// Gives each test a daemon of its own, with web pages and a certificate. Tests that must add
// configuration lines before the start use a plain TEST and their own DaemonSandbox instead,
// because here the daemon is already running when the test body begins.
class WebSocketTransport : public testing::Test {
  protected:
    // The pages and the certificate are put in place before start(), and the port is asked for
    // after it.
    void SetUp() override {
        std::filesystem::path share =
            std::filesystem::path(zaftest::fixture("")) / ".." / ".." / "share" / "http";
        // The recursive option brings the subdirectories along. Without overwrite_existing, copy()
        // would throw on a file the sandbox already holds.
        std::filesystem::copy(
            share, sandbox.path("http"),
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        sandbox.writeFile("config/ssl.pem", zaftest::readFile(certificate()));
        sandbox.start();
        port = std::to_string(sandbox.port());
    }

    // Runs one case of the peer and returns its report.
    json peer(const std::string& name, const std::string& scheme = "ws",
              const std::vector<std::string>& extra = {}) {
        // The peer takes the case name, then the URL, then any NAME=VALUE extras, such as
        // "origin=..." or "ca=...". The scheme decides between a plain connection (ws) and TLS
        // (wss).
        std::vector<std::string> argv = {"node", peerScript(), name,
                                         scheme + "://127.0.0.1:" + port + "/ZAFP"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        zaftest::ChildResult result = zaftest::runChild(argv);
        // These checks are EXPECT, not ASSERT, because a fatal assertion returns without a value
        // and this method has to return a report.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // No output is read as an empty object, so the callers' value() lookups fall back to their
        // defaults. The last argument turns malformed text into a discarded value instead of an
        // exception, which lets the next line print that text.
        json report = json::parse(result.out.empty() ? "{}" : result.out, nullptr, false);
        EXPECT_FALSE(report.is_discarded()) << result.out;
        EXPECT_FALSE(report.value("timeout", false)) << name << " timed out";
        return report;
    }

    // googletest builds a new fixture object for each test, so neither log lines nor accounts
    // carry over from one test to another.
    DaemonSandbox sandbox;
    // Kept as text because it goes into URLs and headers; empty until SetUp has started the
    // daemon.
    std::string port;
};

// Frames the RFC forbids a client, written raw on the upgraded connection, and the close code the
// server answers with, as the library reads it.
TEST_F(WebSocketTransport, ForbiddenFramesAreAnsweredWithTheirCloseCode) {
    // Each row is checked at both ends: the close code as the peer received it, and the reason as
    // the daemon logged it.
    struct Case {
        const char* what;
        const char* hex;
        int code;
        // These texts differ from row to row, so a log line left by an earlier row cannot satisfy
        // a later one.
        const char* logged;
    } cases[] = {
        {"unmasked binary frame", "82056e6f6f700a", 1002, "unmasked client frame (1002)"},
        {"frame over 16 MiB", "82ff000000000100000100000000", 1009, "frame longer than 16 MiB (1009)"},
        {"reserved bit", "c28000000000", 1002, "reserved bits set (1002)"},
        {"opcode 3", "838000000000", 1002, "unknown opcode (1002)"},
        {"fragmented ping", "098000000000", 1002, "fragmented control frame (1002)"},
        {"continuation without a message", "808000000000", 1002, "continuation without a message (1002)"},
    };
    // Every row runs a new peer process on a new connection, since the previous connection ended
    // with its close code.
    for (const Case& c : cases) {
        json report = peer("raw", "ws", {std::string("bytes=") + c.hex});
        // The default 0 equals none of the expected codes, so a report without a code fails here
        // and is printed whole.
        EXPECT_EQ(report.value("code", 0), c.code) << c.what << ": " << report.dump();
        EXPECT_TRUE(sandbox.waitForLog(c.logged)) << c.what;
    }
    // 1003 is the standard code for a kind of data the endpoint does not accept.
    EXPECT_EQ(peer("text").value("code", 0), 1003);
    // The daemon goes on serving.
    EXPECT_EQ(sandbox.connect().command("noop").last(), "OK ");
}

TEST_F(WebSocketTransport, PingCloseAndFragmentsFollowTheRFC) {
    json ping = peer("ping");
    // A pong has to carry the payload of its ping, so the text is compared and not just the
    // arrival of a pong.
    EXPECT_EQ(ping.value("pong", ""), "are you there");
    EXPECT_EQ(ping.value("code", 0), 1000);

    json close = peer("close");
    // 4000 is in the range left to applications, so the server would not come up with it by
    // itself; getting it back shows an echo.
    EXPECT_EQ(close.value("code", 0), 4000) << "the close code is echoed";
    EXPECT_TRUE(sandbox.waitForLog("closed by the client (4000)"));

    json fragments = peer("fragments");
    // On a missing key, [] yields null, which differs from the array, so the check fails with the
    // report printed.
    EXPECT_EQ(fragments["replies"], json::array({"OK ", "OK ", "OK "})) << fragments.dump();
}

// The same session over a WebSocket and over plain "ZAFP" gives the same replies and the same image.
TEST_F(WebSocketTransport, ProtocolSessionMatchesPlainZAFP) {
    ASSERT_EQ(sandbox.addAccount("alice").exitCode, 0);
    zaftest::TempDir scratch;
    // This is a prefix, not a file: the two images are found at it with .ws.iso and .plain.iso
    // appended.
    std::string out = scratch.path() + "/image";
    json report = peer("session", "ws", {"out=" + out});
    // Without this check two missing lists would both read as null and compare equal below.
    ASSERT_TRUE(report.contains("ws")) << report.dump();
    EXPECT_EQ(report["ws"], report["plain"]);
    // Two sessions that failed in the same way would also be equal, so the closing line has to be
    // the successful one.
    EXPECT_EQ(report["ws"].back(), "OK cdrecord success") << report.dump();
    EXPECT_EQ(report["wsLines"], report["plainLines"]);
    EXPECT_EQ(report["wsSectors"], report["plainSectors"]);
    // Equal sector counts could both be zero; the lower bound shows that an image really came
    // through.
    EXPECT_GT(report.value("wsSectors", 0), 17);
    for (const char* transport : {".ws.iso", ".plain.iso"}) {
        zaftest::ChildResult listed = zaftest::runChild({"bsdtar", "-tf", out + transport});
        // -O writes the member to standard output, where its content can be compared. The listing
        // above serves just to explain a failure.
        zaftest::ChildResult read = zaftest::runChild({"bsdtar", "-xOf", out + transport, "DOCS/Z.TXT"});
        EXPECT_EQ(read.exitCode, 0) << transport << ": " << read.err << listed.out;
        // Compared with == inside EXPECT_TRUE so that a mismatch prints the size and not thousands
        // of characters.
        EXPECT_TRUE(read.out == std::string(5000, 'z')) << transport << ": " << read.out.size() << " bytes";
    }
}

TEST_F(WebSocketTransport, UpgradeFromAnotherSiteIsForbidden) {
    json foreign = peer("upgrade", "ws", {"origin=http://evil.example"});
    // The default is the failing value: true here, false where the connection should open. A
    // report without the key can thus never pass.
    EXPECT_FALSE(foreign.value("opened", true));
    EXPECT_EQ(foreign.value("status", 0), 403);
    EXPECT_TRUE(sandbox.waitForLog("from the page of another site (http://evil.example) refused"));

    // The server's own address with its port, as a browser sends it for a page loaded from this
    // daemon.
    json own = peer("upgrade", "ws", {"origin=http://127.0.0.1:" + port});
    EXPECT_TRUE(own.value("opened", false)) << own.dump();
    EXPECT_EQ(own.value("greeting", ""), "OK connected");
    // The scheme counts: a plain connection's own origin is no "https:" one.
    EXPECT_EQ(peer("upgrade", "ws", {"origin=https://127.0.0.1:" + port}).value("status", 0), 403);
}

// Handshakes the server cannot take, as raw requests: the status line and what else the answer says.
TEST_F(WebSocketTransport, FaultyHandshakesGetTheirHTTPStatus) {
    // The accept header is computed from the key by a fixed rule of the standard, so with a
    // constant key the last row can compare the complete header.
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct {
        const char* what;
        // Holds the header lines after Host, each with its own line end. The 404 row leaves it
        // empty and so sends an ordinary GET. The row that is taken writes "WebSocket" in mixed
        // case and puts Upgrade second in a list, both of which HTTP allows.
        std::string head;
        const char* status;
        const char* alsoSaid;
    } cases[] = {
        {"version 8", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 8\r\n" + key,
         "HTTP/1.0 426 Upgrade Required", "Sec-WebSocket-Version: 13\r\n"},
        {"no key", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n",
         "HTTP/1.0 400 Bad Request", ""},
        {"no Connection: Upgrade", "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n" + key,
         "HTTP/1.0 400 Bad Request", ""},
        {"a page's GET of /ZAFP", "", "HTTP/1.0 404 Not Found", ""},
        {"taken",
         "Upgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Version: 13\r\n" + key,
         "HTTP/1.1 101 Switching Protocols", "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"},
    };
    for (const auto& c : cases) {
        ZAFClient client;
        client.connectRaw("127.0.0.1", sandbox.port());
        // The request line and Host are the same for every row; the last line end forms the blank
        // line that closes the headers.
        client.sendRaw("GET /ZAFP HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + c.head + "\r\n");
        // Ends the sending side before the answer is read. In the row that is upgraded, nothing
        // else would tell the server that no frames will follow.
        client.shutdownWrite();
        std::string answer = client.readAll();
        // Compares the complete status line, including the HTTP version: 1.0 on the refusals, 1.1
        // on the upgrade.
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status) << c.what;
        EXPECT_TRUE(zaftest::has(answer, c.alsoSaid)) << c.what << ": " << answer;
    }
}

TEST(WebSocketOrigins, ListedOriginIsTaken) {
    DaemonSandbox sandbox;
    // Two origins separated by a space, the first with a trailing slash. The setting has to be
    // there before start().
    sandbox.addConfig("webSocketOrigins=https://burn.example.org/ http://other.example:8080");
    sandbox.start();
    std::string url = "ws://127.0.0.1:" + std::to_string(sandbox.port()) + "/ZAFP";
    // The first origin is sent without the slash of its entry, the second with its scheme in
    // capitals; both still have to match.
    for (const char* origin : {"https://burn.example.org", "HTTP://other.example:8080"}) {
        zaftest::ChildResult r =
            zaftest::runChild({"node", peerScript(), "upgrade", url, std::string("origin=") + origin});
        // Searches the peer's raw output, so it depends on JSON printed without spaces after the
        // colons.
        EXPECT_TRUE(zaftest::has(r.out, "\"opened\":true")) << origin << ": " << r.out;
    }
    // Host and port are those of the second entry and just the scheme differs, which is enough for
    // a refusal.
    zaftest::ChildResult r =
        zaftest::runChild({"node", peerScript(), "upgrade", url, "origin=https://other.example:8080"});
    EXPECT_TRUE(zaftest::has(r.out, "\"status\":403")) << r.out;
}

TEST_F(WebSocketTransport, PagesAndWebSocketsWorkThroughTLS) {
    zaftest::ChildResult page = zaftest::runChild(
        {"curl", "-sS", "--cacert", certificate(), "https://127.0.0.1:" + port + "/status.html"});
    EXPECT_EQ(page.exitCode, 0) << page.err;
    EXPECT_TRUE(zaftest::has(page.out, "</html>")) << page.out.substr(0, 300);
    // The editor's page needs the login: its form comes in its place, and the login's cookie is
    // kept to TLS (Secure).
    std::string https = "https://127.0.0.1:" + port;
    zaftest::ChildResult form =
        zaftest::runChild({"curl", "-sS", "--cacert", certificate(), https + "/config/server.html"});
    EXPECT_TRUE(zaftest::has(form.out, "action=\"/config/login\"")) << form.out.substr(0, 2000);
    // The setting's name stands for the editor's content: it must be missing before the login and
    // is looked for again after it.
    EXPECT_FALSE(zaftest::has(form.out, "webSocketOrigins")) << form.out.substr(0, 2000);
    EXPECT_FALSE(zaftest::has(form.out, "id=\"encrypted\"")) << "an encrypted page needs no pointer to one";
    std::string token = zaftest::formTokenIn(form.out);
    // The token from the form goes back with the login, so there is nothing to post without it.
    ASSERT_FALSE(token.empty()) << form.out.substr(0, 2000);
    std::string password = zaftest::readFile(sandbox.path("config/password"));
    // -i puts the response headers into the output, where the cookie and the redirect are looked
    // for. curl does not follow redirects unless told to, so this is the login's own answer.
    zaftest::ChildResult login =
        zaftest::runChild({"curl", "-sS", "-i", "--cacert", certificate(), "--data",
                           "formToken=" + token + "&password=" + password + "&page=/config/server.html",
                           https + "/config/login"});
    // The match refers to the characters of login.out, which therefore has to stay unchanged for
    // as long as the cookie is used.
    std::smatch cookie;
    // The pattern runs from line end to line end, so a missing, added or reordered attribute fails
    // the match. Its one group is the session value.
    ASSERT_TRUE(std::regex_search(login.out, cookie,
                                  std::regex("\r\nSet-Cookie: zafsession=([0-9a-f]{64}); Path=/; HttpOnly; "
                                             "SameSite=Strict; Secure\r\n")))
        << login.out;
    EXPECT_TRUE(zaftest::has(login.out, "\r\nLocation: /config/server.html\r\n")) << login.out;
    // Each curl run starts without cookies, so the session is handed over as a header.
    zaftest::ChildResult editor =
        zaftest::runChild({"curl", "-sS", "--cacert", certificate(), "-H",
                           "Cookie: zafsession=" + cookie[1].str(), https + "/config/server.html"});
    EXPECT_TRUE(zaftest::has(editor.out, "webSocketOrigins")) << editor.out.substr(0, 300);
    EXPECT_FALSE(zaftest::has(editor.out, "id=\"encrypted\"")) << "an encrypted page needs no pointer to one";

    zaftest::ChildResult plain =
        zaftest::runChild({"curl", "-sS", "http://127.0.0.1:" + port + "/config/server.html"});
    // Over plain HTTP the answer links to the same page on the same port under https, because one
    // port serves both.
    EXPECT_TRUE(zaftest::has(plain.out, "href=\"https://127.0.0.1:" + port + "/config/server.html\""))
        << plain.out.substr(0, 2000);

    // The counterpart of the refused https origin on a plain connection: here the connection
    // itself is TLS, so that origin is the server's own.
    json secure = peer("upgrade", "wss", {"ca=" + certificate(), "origin=https://127.0.0.1:" + port});
    EXPECT_TRUE(secure.value("opened", false)) << secure.dump();
    EXPECT_EQ(secure.value("greeting", ""), "OK connected");
    json fragments = peer("fragments", "wss", {"ca=" + certificate()});
    EXPECT_EQ(fragments["replies"], json::array({"OK ", "OK ", "OK "})) << fragments.dump();

    // The protocol switches on the same port are as they were.
    EXPECT_EQ(sandbox.connect(ZAFClient::Mode::TLS).command("noop").last(), "OK ");
    EXPECT_EQ(sandbox.connect().command("noop").last(), "OK ");
}

TEST(WebSocketLimits, PingsDoNotHoldOffTheIdleCut) {
    DaemonSandbox sandbox;
    sandbox.addConfig("idleTimeout=2");
    sandbox.start();
    std::string url = "ws://127.0.0.1:" + std::to_string(sandbox.port()) + "/ZAFP";
    zaftest::ChildResult r = zaftest::runChild({"node", peerScript(), "idle", url});
    // 1000 is the code of any orderly close, so the log line below is needed to show that the idle
    // limit caused it.
    EXPECT_TRUE(zaftest::has(r.out, "\"code\":1000")) << r.out << r.err;
    EXPECT_TRUE(sandbox.waitForLog("connection closed: no command within 2 seconds"));
}

TEST(WebSocketLimits, AWebSocketCountsAmongTheConnections) {
    DaemonSandbox sandbox;
    sandbox.addConfig("maxOpenConnections=1");
    sandbox.start();
    std::string url = "ws://127.0.0.1:" + std::to_string(sandbox.port()) + "/ZAFP";
    {
        // Takes the one place there is. The inner block ends its life, and with it the connection,
        // before the retries start.
        ZAFClient holder = sandbox.connect();
        zaftest::ChildResult r = zaftest::runChild({"node", peerScript(), "upgrade", url});
        // The limit is reported as a line of the command protocol in place of the greeting, not as
        // an HTTP status.
        EXPECT_TRUE(zaftest::has(r.out, "\"greeting\":\"ERR 1 users (the maximum) are already connected\""))
            << r.out << r.err;
    }
    // Waits until the daemon has noticed that the plain client is gone; before that, the retries
    // would just meet the full server.
    EXPECT_TRUE(sandbox.waitForLog("fgets(..., inStream) == NULL"));
    // The place is free again once the plain client has gone.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Tried repeatedly because the log line need not mean that the place is already free.
        // Starting node is the only pause between attempts.
        zaftest::ChildResult r = zaftest::runChild({"node", peerScript(), "upgrade", url});
        if (zaftest::has(r.out, "OK connected")) return;
    }
    ADD_FAILURE() << "no WebSocket admitted after the plain client left";
}

TEST(WebSocketBrowser, PageOfTheServerRoundTripsNoop) {
    DaemonSandbox sandbox;
    // Served by the daemon itself, so the browser sends the server's own origin with the upgrade.
    sandbox.writeFile("http/ws.html",
                      "<!DOCTYPE html><html><head><title>ws</title></head><body></body></html>\n");
    sandbox.start();
    std::string base = "http://127.0.0.1:" + std::to_string(sandbox.port());
    zaftest::HeadlessChromium browser;
    browser.open(base + "/ws.html");
    // The page collects the stream and answers once "noop" got its reply after the greeting.
    std::string script = R"(new Promise((resolve, reject) => {
        const socket = new WebSocket(`ws://${location.host}/ZAFP`);
        socket.binaryType = 'arraybuffer';
        let text = '';
        let sent = false;
        socket.onmessage = (event) => {
            text += new TextDecoder('latin1').decode(event.data);
            if (!sent && text.includes('OK connected\n')) {
                sent = true;
                socket.send(new TextEncoder().encode('noop\n'));
            } else if (sent && text.endsWith('OK \n')) {
                socket.close(1000);
                resolve(text);
            }
        };
        socket.onerror = () => reject(new Error('WebSocket failed'));
        setTimeout(() => reject(new Error('no answer: ' + text)), 30000);
    }))";
    // The promise resolves with all the text received. The page gathers it across messages because
    // a line need not arrive in a message of its own, and it gives up after 30 seconds.
    std::string text = browser.evaluate(script).get<std::string>();
    EXPECT_TRUE(zaftest::has(text, "INFO ZAFserver Pro")) << text;
    // The reply follows directly on the last greeting line, with nothing in between.
    EXPECT_TRUE(zaftest::has(text, "OK connected\nOK \n")) << text;
    EXPECT_TRUE(sandbox.waitForLog("closed by the client (1000)"));
}

}  // namespace
