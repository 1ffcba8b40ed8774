// The configuration editor through the daemon's web server: its pages need the login (a cookie got
// with the password once, ending when idle and on "Log out"); a form post over HTTP is checked
// against the login or the editor password, merged into the configuration file, and the password
// stays out of pages and the log; saves and the reloads they start leave the pages answering for
// everyone; the shipped editor pages show the value of every item they name.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BuildSettings.h"
#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "EditorLogin.h"
#include "TempDir.h"
#include "client/Client.h"
#include "paths.h"

using zaftest::DaemonSandbox;

using zaftest::has;

namespace {

std::string talk(const DaemonSandbox& sandbox, const std::string& request) {
    ZAFClient client;
    // Generous for a loaded machine; a request that waits longer waits for something that never comes.
    client.setTimeout(30000);
    client.connectRaw("127.0.0.1", sandbox.port());
    client.sendRaw(request);
    client.shutdownWrite();
    return client.readAll();
}

// The form token an editor page gives this client (the page t.html carries one).
std::string formToken(const DaemonSandbox& sandbox) {
    std::string page = talk(sandbox, "GET /config/t.html HTTP/1.0\r\n\r\n");
    const std::string field = "name=\"formToken\" value=\"";
    size_t at = page.find(field);
    if (at == std::string::npos) return "";
    at += field.size();
    return page.substr(at, page.find('"', at) - at);
}

// A form posted as an editor page sends it: with its token.
std::string post(const DaemonSandbox& sandbox, const std::string& uri, const std::string& form) {
    std::string body = form + "&formToken=" + formToken(sandbox);
    return talk(sandbox, "POST " + uri + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(ConfigEditorPages, ShippedPagesShowEveryItemTheyName) {
    namespace fs = std::filesystem;
    DaemonSandbox sandbox;
    sandbox.addConfig("maxConnectionsPerPeer=3");
    sandbox.addConfig("anonymousKeepMinutes=17");
    fs::path shipped = fs::path(zaftest::fixture("")) / ".." / ".." / "share" / "http";
    fs::copy(shipped, sandbox.path("http"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    sandbox.start();
    std::string cookie =
        zaftest::editorLogin(sandbox.port(), zaftest::readFile(sandbox.path("config/password")));
    ASSERT_FALSE(cookie.empty());
    // A key that is left standing names no item, or one the editor does not fill in.
    static const std::regex key("@[A-Za-z][A-Za-z0-9.+_-]*@");
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(shipped / "config")) {
        if (entry.path().extension() != ".html") continue;
        std::string uri = "/config/" + entry.path().filename().string();
        std::string page = zaftest::httpGet(sandbox.port(), uri, cookie);
        EXPECT_EQ(page.substr(0, page.find("\r\n")), "HTTP/1.0 200 OK") << uri;
        std::smatch left;
        EXPECT_FALSE(std::regex_search(page, left, key)) << uri << ": " << left.str();
        pages++;
    }
    EXPECT_GT(pages, 5);

    // In both languages every item a page names has its label and its line of help, translated: no
    // marker of them and no bare key is left, and each description a control points to is there.
    static const std::regex bare("(<!-- LABEL|label\\.[A-Za-z]|help\\.[A-Za-z])");
    static const std::regex described("aria-describedby=\"([^\"]+)\"");
    for (const char* language : {"en", "de"}) {
        for (const char* name :
             {"general", "server", "options", "cache", "directories", "writers", "tools", "stations"}) {
            std::string uri = std::string("/config/") + name + ".html";
            std::string page = zaftest::httpExchange(
                sandbox.port(), "GET " + uri + " HTTP/1.0\r\nAccept-Language: " + language +
                                    "\r\nCookie: zafsession=" + cookie + "\r\n\r\n");
            std::smatch left;
            EXPECT_FALSE(std::regex_search(page, left, bare)) << language << " " << uri << ": " << left.str();
            int descriptions = 0;
            for (std::sregex_iterator it(page.begin(), page.end(), described), end; it != end;
                 ++it, ++descriptions)
                EXPECT_TRUE(has(page, "id=\"" + (*it)[1].str() + "\""))
                    << language << " " << uri << ": " << (*it)[1];
            EXPECT_GT(descriptions, 0) << language << " " << uri;
        }
    }
    std::string german = zaftest::httpExchange(sandbox.port(),
                                               "GET /config/server.html HTTP/1.0\r\nAccept-Language: de\r\n"
                                               "Cookie: zafsession=" +
                                                   cookie + "\r\n\r\n");
    EXPECT_TRUE(
        has(german, "<span class=\"label\">Offene Verbindungen</span> <code>maxOpenConnections</code>"))
        << german;
    EXPECT_TRUE(has(german, "So viele Client-Verbindungen nimmt der Server zugleich an, mindestens 1."))
        << german;

    std::string server = zaftest::httpGet(sandbox.port(), "/config/server.html", cookie);
    EXPECT_TRUE(has(server, "<span class=\"label\">Open connections</span> <code>maxOpenConnections</code>"))
        << server;
    EXPECT_TRUE(has(server, "name=\"maxConnectionsPerPeer\" value=\"3\"")) << server;
    std::string cache = zaftest::httpGet(sandbox.port(), "/config/cache.html", cookie);
    EXPECT_TRUE(has(cache, "name=\"anonymousKeepMinutes\" value=\"17\"")) << cache;
}

}  // namespace

TEST(ConfigEditorPost, PasswordRulesAndTheMergedFile) {
    DaemonSandbox sandbox;
    sandbox.addConfig("debug=threads POST");
    sandbox.writeFile("http/config/p.html", "<html>[<!-- passwordError -->|@logLevel@|@password@]</html>");
    sandbox.writeFile("http/config/w.html", "<table><!-- writers --></table>");
    sandbox.writeFile("http/config/t.html", "<form><!-- formToken --></form>");
    sandbox.start();
    // Start-up replaced the initial password by one of its own, for the administrator to read.
    std::string password = zaftest::readFile(sandbox.path("config/password"));
    ASSERT_EQ(password.size(), 8u);
    ASSERT_NE(password, ZAF_INITIAL_PASSWORD);
    std::string configBefore = zaftest::readFile(sandbox.path("config/config"));

    // A wrong password is answered with the login form, not with the page and its values; the other
    // refusals came with the password and show the page with their note.
    struct Refused {
        std::string form;
        const char* note;
        bool loginForm;
    };
    const Refused refused[] = {
        {"logLevel=2&password=WRONGPW1&newPassword=a1&newPassword2=b2", "Invalid password", true},
        {std::string("logLevel=2&password=") + ZAF_INITIAL_PASSWORD, "Invalid password", true},
        {"logLevel=2&password=", "Invalid password", true},
        {"logLevel=2&password=" + password + "&newPassword=a1&newPassword2=b2", "Do not match", false},
        {"logLevel=2&password=" + password + "&newPassword=Short77&newPassword2=Short77",
         "At least 8 characters", false},
    };
    for (const Refused& r : refused) {
        std::string answer = post(sandbox, "/config/p.html", r.form);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 200 OK") << r.form;
        if (r.loginForm) {
            EXPECT_TRUE(has(answer, "action=\"/config/login\"")) << answer;
            EXPECT_TRUE(has(answer, std::string("<font color=\"#FF0000\">") + r.note + "</font>")) << answer;
            EXPECT_FALSE(has(answer, "[<")) << answer;
        } else {
            EXPECT_TRUE(has(answer, std::string("[<font color=\"#FF0000\">") + r.note + "</font>|"))
                << answer;
        }
        EXPECT_FALSE(has(answer, password)) << answer;
        EXPECT_EQ(zaftest::readFile(sandbox.path("config/config")), configBefore) << r.form;
        EXPECT_EQ(zaftest::readFile(sandbox.path("config/password")), password) << r.form;
    }

    // Each wrong password from the address waited twice as long as the one before; the other refusals
    // came from the administrator, who knew it, and did not wait.
    for (const char* pause : {"100", "200", "400"})
        EXPECT_EQ(
            sandbox.countInLog(std::string("POST /config/p.html: invalid editor password from 127.0.0.1, "
                                           "answered after ") +
                               pause + " ms"),
            1)
            << pause;
    EXPECT_EQ(sandbox.countInLog("invalid editor password from"), 3);

    std::string accepted =
        post(sandbox, "/config/p.html",
             "password=" + password + "&logLevel=4&newPassword=Fresh%21Pw9&newPassword2=Fresh%21Pw9");
    EXPECT_TRUE(has(accepted, "[<font color=\"#008000\">OK</font>|")) << accepted;
    EXPECT_FALSE(has(accepted, password)) << accepted;
    EXPECT_FALSE(has(accepted, "Fresh!Pw9")) << accepted;
    EXPECT_EQ(zaftest::readFile(sandbox.path("config/password")), "Fresh!Pw9");
    std::string merged = zaftest::readFile(sandbox.path("config/config"));
    EXPECT_TRUE(has(merged, "\nlogLevel=4\n")) << merged;
    EXPECT_FALSE(has(merged, "password")) << merged;

    // The debug topic shows the forms without their passwords.
    ASSERT_TRUE(sandbox.waitForLog("POST password=<br>logLevel=4<br>newPassword=<br>newPassword2="));
    std::string log = sandbox.logText();
    EXPECT_FALSE(has(log, password));
    EXPECT_FALSE(has(log, "Fresh!Pw9"));

    // The writer table has a row for each of the sandbox's writers.
    std::string cookie = zaftest::editorLogin(sandbox.port(), "Fresh!Pw9");
    ASSERT_FALSE(cookie.empty());
    std::string table = zaftest::httpGet(sandbox.port(), "/config/w.html", cookie);
    EXPECT_TRUE(has(table, "<table><tr><td bgcolor=")) << table;
    EXPECT_TRUE(std::regex_search(
        table, std::regex("\\.no\" size=\"1\" aria-label=\"[^\"]* no\"><option value=\"0\">-</option>")))
        << table;
}

// A save takes the editor's form lock and then waits, for its reload, until no page is being
// answered; a page fetched meanwhile must not sit inside with the reload waiting for it. The logged-in
// administrator and strangers (who get the login form) fetch the editor's pages and the status page
// throughout the saves.
TEST(ConfigEditorPost, SavesWhileOthersFetchThePages) {
    DaemonSandbox sandbox;
    sandbox.writeFile("http/config/h.html",
                      "<html>[<!-- passwordError -->|@historyLength@]<table><!-- writers --></table></html>");
    sandbox.writeFile("http/config/t.html", "<form><!-- formToken --></form>");
    sandbox.writeFile("http/status.html", "<html>status</html>");
    sandbox.start();
    std::string password = zaftest::readFile(sandbox.path("config/password"));
    int reloadsBefore = sandbox.countInLog("Config::reload() finished");
    std::string cookie = zaftest::editorLogin(sandbox.port(), password);
    ASSERT_FALSE(cookie.empty());

    std::atomic<bool> saving{true};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(failuresLock);
        failures.push_back(what);
        saving = false;
    };
    std::vector<std::thread> fetchers;
    // The first fetcher is the administrator's, with the login's cookie.
    const char* const uris[] = {"/config/h.html", "/config/h.html", "/config/t.html", "/status.html",
                                "/status.html"};
    for (size_t i = 0; i < std::size(uris); ++i)
        fetchers.emplace_back([&, uri = uris[i], administrator = i == 0] {
            // Bounded in count as well, should the saves never end.
            for (int i = 0; saving && i < 50000; ++i) {
                try {
                    std::string answer = zaftest::httpGet(sandbox.port(), uri, administrator ? cookie : "");
                    if (answer.compare(0, 15, "HTTP/1.0 200 OK") != 0)
                        fail(std::string(uri) + ": " + answer.substr(0, answer.find("\r\n")));
                    else if (administrator && !has(answer, "<table><tr>"))
                        fail(std::string(uri) + " without its writer table");
                } catch (const ZAFClient::Error& e) {
                    fail(std::string(uri) + ": " + e.what());
                }
            }
        });

    // One save in the middle changes the password as well; the later ones give the new one.
    constexpr int kSaves = 6;
    const std::string changed = "Saved!Pw7";
    int saved = 0;
    for (int i = 0; i < kSaves && saving; ++i) {
        std::string history = std::to_string(20 + i);
        std::string form = "password=" + password + "&historyLength=" + history;
        if (i == kSaves / 2) form += "&newPassword=" + changed + "&newPassword2=" + changed;
        try {
            std::string answer = post(sandbox, "/config/h.html", form);
            if (!has(answer, "[<font color=\"#008000\">OK</font>|" + history + "]"))
                fail("save " + history + ": " + answer.substr(0, answer.find("\r\n")));
            else
                saved++;
        } catch (const ZAFClient::Error& e) {
            fail("save " + history + ": " + e.what());
        }
        if (i == kSaves / 2) password = changed;
    }
    saving = false;
    for (std::thread& t : fetchers) t.join();
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    ASSERT_EQ(saved, kSaves);

    // Every save was merged into the file and reloaded, and the pages still answer.
    std::string last = std::to_string(20 + kSaves - 1);
    EXPECT_TRUE(has(zaftest::readFile(sandbox.path("config/config")), "\nhistoryLength=" + last + "\n"));
    EXPECT_EQ(zaftest::readFile(sandbox.path("config/password")), changed);
    EXPECT_GE(sandbox.countInLog("Config::reload() finished"), reloadsBefore + kSaves);
    EXPECT_TRUE(has(zaftest::httpGet(sandbox.port(), "/config/h.html", cookie), "|" + last + "]"));
    EXPECT_TRUE(has(talk(sandbox, "GET /status.html HTTP/1.0\r\n\r\n"), "status"));
}

// A stranger who fetches an editor page and never takes it holds up no save: the page is sent after
// the form lock and the settings gate are let go.
TEST(ConfigEditorPost, AClientThatDoesNotTakeItsPageHoldsUpNoSave) {
    DaemonSandbox sandbox;
    // More than the sockets of both ends buffer, so that sending it waits for the client; a file
    // below "/config/" is sent as it is, but under the same locks as the pages.
    sandbox.writeFile("http/config/big.txt", std::string(16 << 20, 'x'));
    sandbox.writeFile("http/config/h.html", "<html>[<!-- passwordError -->|@historyLength@]</html>");
    sandbox.writeFile("http/config/t.html", "<form><!-- formToken --></form>");
    sandbox.start();
    std::string password = zaftest::readFile(sandbox.path("config/password"));

    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) close(fd);
        }
    } stranger{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int fd = stranger.fd;
    ASSERT_GE(fd, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(sandbox.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /config/big.txt HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // The first bytes of the page: the server is sending it, and waits for this client to take more.
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 30000), 1);

    std::string answer = post(sandbox, "/config/h.html", "password=" + password + "&historyLength=33");
    EXPECT_TRUE(has(answer, "[<font color=\"#008000\">OK</font>|33]")) << answer.substr(0, 200);
}

namespace {

// The login's cookie line of an answer, "" when it sets none.
std::string cookieLine(const std::string& answer) {
    size_t at = answer.find("\r\nSet-Cookie: zafsession=");
    if (at == std::string::npos) return "";
    return answer.substr(at + 2, answer.find("\r\n", at + 2) - at - 2);
}

}  // namespace

// The editor's pages show every path and the server's account: without the login they are the login
// form; the login's cookie is random, kept from scripts and other sites, and ends on "Log out" and
// when unused for editorIdleTimeout seconds (the status page's refreshes do not count).
TEST(ConfigEditorLogin, PagesNeedTheLoginWhoseCookieEndsOnLogoutAndWhenIdle) {
    namespace fs = std::filesystem;
    DaemonSandbox sandbox;
    sandbox.addConfig("editorIdleTimeout=3");
    fs::path shipped = fs::path(zaftest::fixture("")) / ".." / ".." / "share" / "http";
    fs::copy(shipped, sandbox.path("http"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    sandbox.start();
    int port = sandbox.port();
    std::string password = zaftest::readFile(sandbox.path("config/password"));
    // What the pages would give away: the sandbox's directories (every path below it) and the account.
    std::string secretPath = sandbox.path("");
    secretPath.pop_back();
    auto isLoginForm = [&](const std::string& answer) {
        return answer.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 && has(answer, "action=\"/config/login\"") &&
               !has(answer, secretPath) && has(answer, "Cache-Control: no-store\r\n");
    };
    for (const char* uri : {"/config/", "/config/directories.html", "/config/server.html", "/config.html",
                            "/config/login.html", "/config/writers.html"})
        EXPECT_TRUE(isLoginForm(zaftest::httpGet(port, uri))) << uri << zaftest::httpGet(port, uri);
    // A host root inside the editor's directory is no way around it; the error box's help stays public.
    EXPECT_TRUE(isLoginForm(zaftest::httpExchange(port, "GET /index.html HTTP/1.0\r\nHost: config\r\n\r\n")));
    EXPECT_FALSE(has(zaftest::httpGet(port, "/config/error/help.html"), "action=\"/config/login\""));
    EXPECT_FALSE(has(zaftest::httpGet(port, "/status.html"), "action=\"/config/login\""));

    // A wrong password: the form again, no cookie, held back and logged like any wrong editor password.
    std::string refused;
    EXPECT_EQ(zaftest::editorLogin(port, "WRONGPW1", &refused), "");
    EXPECT_TRUE(isLoginForm(refused)) << refused;
    EXPECT_TRUE(has(refused, "<font color=\"#FF0000\">Invalid password</font>")) << refused;
    EXPECT_TRUE(sandbox.waitForLog(
        "POST /config/login: invalid editor password from 127.0.0.1, answered after 100 ms"));

    std::string answer;
    std::string cookie = zaftest::editorLogin(port, password, &answer);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 303 See Other") << answer;
    EXPECT_TRUE(has(answer, "\r\nLocation: /config/\r\n")) << answer;
    EXPECT_TRUE(std::regex_match(
        cookieLine(answer),
        std::regex("Set-Cookie: zafsession=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict")))
        << cookieLine(answer);
    EXPECT_NE(zaftest::editorLogin(port, password), cookie) << "each login a value of its own";
    EXPECT_TRUE(sandbox.waitForLog("Configuration editor: login from 127.0.0.1"));

    // The cookie opens the pages and stands for the password in a post; a password change still asks
    // for the present one.
    std::string directories = zaftest::httpGet(port, "/config/directories.html", cookie);
    EXPECT_TRUE(has(directories, secretPath)) << directories.substr(0, 3000);
    EXPECT_TRUE(has(directories, "action=\"/config/logout\"")) << directories.substr(0, 3000);
    std::string saved = zaftest::httpPost(port, "/config/options.html", "historyLength=12", cookie);
    EXPECT_TRUE(has(saved, ">OK</font>")) << saved.substr(0, 3000);
    EXPECT_TRUE(has(zaftest::readFile(sandbox.path("config/config")), "\nhistoryLength=12\n"));
    std::string change = zaftest::httpPost(port, "/config/password.html",
                                           "newPassword=Other!Pw8&newPassword2=Other!Pw8", cookie);
    EXPECT_TRUE(has(change, ">Invalid password</font>")) << change.substr(0, 3000);
    EXPECT_EQ(zaftest::readFile(sandbox.path("config/password")), password);

    // Made-up cookies, and cookies of logins that ended, open nothing.
    for (const std::string& forged :
         {std::string(64, 'a'), cookie.substr(0, 63) + (cookie[63] == '0' ? "1" : "0"),
          std::string("../") + cookie, std::string()})
        EXPECT_TRUE(isLoginForm(zaftest::httpGet(port, "/config/server.html", forged))) << forged;
    std::string logout = zaftest::httpPost(port, "/config/logout", "", cookie);
    EXPECT_EQ(logout.substr(0, logout.find("\r\n")), "HTTP/1.0 303 See Other") << logout;
    EXPECT_EQ(cookieLine(logout), "Set-Cookie: zafsession=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    EXPECT_TRUE(isLoginForm(zaftest::httpGet(port, "/config/server.html", cookie)));
    std::string afterLogout = zaftest::httpPost(port, "/config/options.html", "historyLength=13", cookie);
    EXPECT_TRUE(isLoginForm(afterLogout)) << afterLogout;
    EXPECT_TRUE(has(zaftest::readFile(sandbox.path("config/config")), "\nhistoryLength=12\n"));

    // Idle: the status page polled meanwhile keeps nothing alive.
    std::string idle = zaftest::editorLogin(port, password);
    EXPECT_FALSE(isLoginForm(zaftest::httpGet(port, "/config/server.html", idle)));
    for (int i = 0; i < 8; ++i) {
        zaftest::httpGet(port, "/status.html", idle);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(isLoginForm(zaftest::httpGet(port, "/config/server.html", idle)));

    // No cookie value reaches the log.
    std::string log = sandbox.logText();
    EXPECT_FALSE(has(log, cookie));
    EXPECT_FALSE(has(log, idle));
}
