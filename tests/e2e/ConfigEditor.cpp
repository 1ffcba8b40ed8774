// The configuration editor through the daemon's web server: a form post over HTTP is checked
// against the editor password, merged into the configuration file, and the password stays out
// of pages and the log; the shipped editor pages show the value of every item they name.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "BuildSettings.h"
#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "client/Client.h"
#include "paths.h"

using zaftest::DaemonSandbox;

using zaftest::has;

namespace {

std::string talk(const DaemonSandbox& sandbox, const std::string& request) {
    ZAFClient client;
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

    struct Refused {
        std::string form;
        const char* note;
    };
    const Refused refused[] = {
        {"logLevel=2&password=WRONGPW1&newPassword=a1&newPassword2=b2", "Invalid password"},
        {std::string("logLevel=2&password=") + ZAF_INITIAL_PASSWORD, "Invalid password"},
        {"logLevel=2&password=", "Invalid password"},
        {"logLevel=2&password=" + password + "&newPassword=a1&newPassword2=b2", "Do not match"},
    };
    for (const Refused& r : refused) {
        std::string answer = post(sandbox, "/config/p.html", r.form);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 200 OK") << r.form;
        EXPECT_TRUE(has(answer, std::string("[<font color=\"#FF0000\">") + r.note + "</font>|")) << answer;
        EXPECT_FALSE(has(answer, password)) << answer;
        EXPECT_EQ(zaftest::readFile(sandbox.path("config/config")), configBefore) << r.form;
        EXPECT_EQ(zaftest::readFile(sandbox.path("config/password")), password) << r.form;
    }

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
    std::string table = talk(sandbox, "GET /config/w.html HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(has(table, "<table><tr><td bgcolor=")) << table;
    EXPECT_TRUE(has(table, ".no\" size=\"1\"><option value=\"0\">-</option>")) << table;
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
    // A key that is left standing names no item, or one the editor does not fill in.
    static const std::regex key("@[A-Za-z][A-Za-z0-9.+_-]*@");
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(shipped / "config")) {
        if (entry.path().extension() != ".html") continue;
        std::string uri = "/config/" + entry.path().filename().string();
        std::string page = talk(sandbox, "GET " + uri + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(page.substr(0, page.find("\r\n")), "HTTP/1.0 200 OK") << uri;
        std::smatch left;
        EXPECT_FALSE(std::regex_search(page, left, key)) << uri << ": " << left.str();
        pages++;
    }
    EXPECT_GT(pages, 5);
    std::string server = talk(sandbox, "GET /config/server.html HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(has(server, "name=\"maxConnectionsPerPeer\" value=\"3\"")) << server;
    std::string cache = talk(sandbox, "GET /config/cache.html HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(has(cache, "name=\"anonymousKeepMinutes\" value=\"17\"")) << cache;
}
