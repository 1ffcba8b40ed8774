// The web server's parts that need no daemon: the client page checks, the pending launch arguments,
// the "/cgi-bin/" script runner, the configuration editor's page markers and the browser client's
// links to other stations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "TempDir.h"
#include "TestLogSettings.h"
#include "ThrownMessage.h"
#include "config/Config.h"
#include "core/Log.h"
#include "core/PrintWriter.h"
#include "net/Socket.h"
#include "net/SocketReader.h"
#include "web/EditorPage.h"
#include "web/FormToken.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"
#include "web/HTTPServer.h"
#include "web/PageHooks.h"
#include "web/PeerLinks.h"

using zaftest::TempDir;

namespace {

class ConfigurationEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        setenv("CONFIGDIR", directory.path().c_str(), 1);
        setenv("LOGDIR", directory.path().c_str(), 1);
        setenv("HTTPDIR", httpDir.path().c_str(), 1);
        unsetenv("ZAFserverConfig");
        gConfig.load("");
        settings.dir = directory.path();
        gLog.setSettings(&settings);
        gLog.init(false);
    }
    TempDir directory;
    TempDir httpDir;
    TestLogSettings settings;
};

ConfigurationEnvironment* const environment =
    static_cast<ConfigurationEnvironment*>(testing::AddGlobalTestEnvironment(new ConfigurationEnvironment));

// Both ends of a stream socket pair, closed at the end.
struct Pair {
    Pair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd)); }
    ~Pair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void closeEnd(int i) {
        close(fd[i]);
        fd[i] = -1;
    }
    int fd[2];
};

std::string readToEnd(int fd) {
    std::string out;
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
}

// The script's answer to body, as the client would read it.
std::string scriptAnswer(const std::string& script, const std::string& body, int contentLength) {
    Pair request, response;
    std::thread feeder([&] {
        size_t done = 0;
        while (done < body.size()) {
            ssize_t n = send(request.fd[1], body.data() + done, body.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += n;
        }
        shutdown(request.fd[1], SHUT_WR);
    });
    std::string answer;
    std::thread collector([&] { answer = readToEnd(response.fd[1]); });
    {
        SocketReader reader(request.fd[0]);
        PrintWriter writer(response.fd[0]);
        HTTPServer::runScript(script.c_str(), reader, contentLength, writer);
    }
    response.closeEnd(0);
    feeder.join();
    collector.join();
    return answer;
}

std::unique_ptr<HTTPRequest> plainRequest() {
    Pair pair;
    const char head[] = "GET /config/x.html HTTP/1.0\r\n\r\n";
    EXPECT_EQ(static_cast<ssize_t>(sizeof head - 1), write(pair.fd[1], head, sizeof head - 1));
    pair.closeEnd(1);
    SocketReader reader(pair.fd[0]);
    return std::make_unique<HTTPRequest>(reader);
}

// The editor's side of a form post, as the configuration editor will do it: the values go into the
// editor values; a wrong password, and a value it does not take, refuse the form with a note.
std::string postedForm;
void applyForm(const char* form, bool) {
    postedForm = form;
    gConfig.getItem("logLevel").setEditorFromText("4");
    if (strstr(form, "password=wrong") != nullptr) {
        gConfig.getItem("password").note = "<font color=\"#FF0000\">wrong password</font>";
        throw new Exception("%s", kWrongEditorPassword);
    }
    if (strstr(form, "refuse") != nullptr) {
        gConfig.getItem("password").note = "<font color=\"#FF0000\">refused</font>";
        throw new Exception("Out of bounds: logLevel");
    }
}

// The whole answer of the web server to one request sent on a fresh connection.
std::string served(const std::string& request) {
    Pair pair;
    EXPECT_EQ(static_cast<ssize_t>(request.size()), write(pair.fd[1], request.data(), request.size()));
    shutdown(pair.fd[1], SHUT_WR);
    Socket* socket = new Socket(pair.fd[0]);
    pair.fd[0] = -1;
    HTTPServer::run(socket);
    delete socket;
    return readToEnd(pair.fd[1]);
}

// A form post as one of the editor's own pages sends it: with a form token for this client (a
// socket pair's peer has no address: "unknown").
std::string post(const std::string& uri, const std::string& form, const std::string& headers = "") {
    std::string body = form + "&formToken=" + FormToken::issue("unknown").cStr();
    return served("POST " + uri + " HTTP/1.0\r\n" + headers +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

}  // namespace

TEST(ClientPages, MissingClientFilesLeadToTheInfoPages) {
    TempDir root;
    const char* dir = root.path().c_str();
    struct Case {
        const char* uri;
        const char* expected;
    };
    const Case missing[] = {{"/Tessalide/4netscape.html", "/Tessalide/4netscape/swing.html"},
                            {"/Tessalide/4pluginRSA.html", "/Tessalide/4pluginRSA/info.html"},
                            {"/x/4MJR.html", "/Tessalide/4pluginRSA/info.html"},
                            {"/index.html", "/index.html"}};
    for (const Case& c : missing)
        EXPECT_STREQ(HTTPServer::checkClientPage(dir, c.uri).cStr(), c.expected) << c.uri;

    ASSERT_EQ(0, mkdir((root / "Tessalide").c_str(), 0700));
    ASSERT_EQ(0, mkdir((root / "Tessalide/4netscape").c_str(), 0700));
    ASSERT_EQ(0, mkdir((root / "Tessalide/4pluginRSA").c_str(), 0700));
    zaftest::writeFile(root / "Tessalide/4netscape/swing.jar", "");
    zaftest::writeFile(root / "Tessalide/4pluginRSA/Tessalide.jar", "");
    // The archive alone is not enough: a version file must be there, a lettered one will do.
    EXPECT_STREQ(HTTPServer::checkClientPage(dir, "/4pluginIE.html").cStr(),
                 "/Tessalide/4pluginRSA/info.html");
    zaftest::writeFile(root / "Tessalide/4pluginRSA/version-2.6.8c", "");
    EXPECT_STREQ(HTTPServer::checkClientPage(dir, "/4pluginIE.html").cStr(), "/4pluginIE.html");
    EXPECT_STREQ(HTTPServer::checkClientPage(dir, "/Tessalide/4netscape.html").cStr(),
                 "/Tessalide/4netscape.html");
}

TEST(LaunchArguments, KeptForTheClientThatLeftThem) {
    String uri("/start.jnlp?user=a&&x");
    HTTPServer::storeLaunchArguments("10.0.0.1", uri);
    EXPECT_STREQ(uri.cStr(), "/start.jnlp");
    EXPECT_STREQ(HTTPServer::pendingArgumentsFor("10.0.0.1").cStr(),
                 "<argument>user=a</argument>\n\t\t<argument></argument>\n\t\t<argument>x</argument>\n\t\t");
    EXPECT_STREQ(HTTPServer::pendingArgumentsFor("10.0.0.2").cStr(), "");
    String plain("/start.jnlp");
    HTTPServer::storeLaunchArguments("10.0.0.2", plain);  // no query: nothing changes, no wait
    EXPECT_STREQ(HTTPServer::pendingArgumentsFor("10.0.0.1").cStr(),
                 "<argument>user=a</argument>\n\t\t<argument></argument>\n\t\t<argument>x</argument>\n\t\t");
}

TEST(Scripts, BodyInOutputOutAfterTheStatusLine) {
    // A script's answer carries the security lines of every answer after its status line.
    const std::string head = std::string("HTTP/1.0 200 OK\n") + HTTPResponse::securityLines();
    TempDir dir;
    std::string script = dir / "echo";
    zaftest::writeFile(script, "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\ncat\necho \"args=$#\"\n");
    ASSERT_EQ(0, chmod(script.c_str(), 0700));
    EXPECT_EQ(scriptAnswer(script, "a=1&b=2", 7), head + "Content-Type: text/plain\n\na=1&b=2args=0\n");
    // Only the announced body goes in; a body far larger than the pipes does not stall the exchange.
    EXPECT_EQ(scriptAnswer(script, "abcdef", 3), head + "Content-Type: text/plain\n\nabcargs=0\n");
    std::string big(200000, 'x');
    EXPECT_EQ(scriptAnswer(script, big, static_cast<int>(big.size())),
              head + "Content-Type: text/plain\n\n" + big + "args=0\n");
    // A script that reads nothing and ends is answered with what it wrote.
    std::string quiet = dir / "quiet";
    zaftest::writeFile(quiet, "#!/bin/sh\necho done\n");
    ASSERT_EQ(0, chmod(quiet.c_str(), 0700));
    EXPECT_EQ(scriptAnswer(quiet, std::string(100000, 'y'), 100000), head + "done\n");
}

TEST(EditorPage, MarkersShowEditorValuesAndNotes) {
    TempDir root;
    ASSERT_EQ(0, mkdir((root / "config").c_str(), 0700));
    zaftest::writeFile(root / "config/menu", "[menu]");
    gConfig.getItem("feature.calculateMD5").setEditorFromText("1");
    gConfig.getItem("SSL").setEditorFromText("off");
    gConfig.getItem("logLevel").setEditorFromText("5");
    gConfig.getItem("logLevel").note = "<font color=red>bad</font>";
    // A value is shown as it is stored: no markup of its own, no marker the page engine would fill.
    gConfig.getItem("logoURL").setEditorFromText("\"><script>x()</script>@PORT@&");
    auto request = plainRequest();
    StringBuffer text(
        "<!-- menu -->|@logLevel@|@noSuchItem@|@ABCDEFGHIJKLMNOPQRSTUVWXYZ@|@USER@|"
        "<!-- SELECTfeature.calculateMD5 -->|<!-- SSL -->|<!-- logLevelError -->|<!-- unknown -->|<!-- log "
        "-->|@logoURL@|<!-- LABELmaxopensessions -->|<!-- LABELnoSuchItem -->");
    EditorPage::fillEditorMarkers(text, *request, root.path().c_str(), false, "10.0.0.1");
    std::string page = String(text).cStr();
    std::string expected =
        "[menu]|5|@noSuchItem@|@ABCDEFGHIJKLMNOPQRSTUVWXYZ@|" + std::string(gConfig.user.cStr()) +
        "|<select name=\"feature.calculateMD5\" id=\"feature.calculateMD5\" "
        "aria-describedby=\"feature.calculateMD5-help\" size=\"1\">\n"
        "\t<option value=\"0\"><i18n>Never</i18n></option>\n"
        "\t<option selected value=\"1\"><i18n>Option</i18n> (<i18n>off</i18n>)</option>\n"
        "\t<option value=\"2\"><i18n>Option</i18n> (<i18n>on</i18n>)</option>\n"
        "\t<option value=\"3\"><i18n>Always</i18n></option>\n</select>|"
        "<input type=\"hidden\" name=\"SSL\" value=\"off\">"
        "<label><input type=\"checkbox\" name=\"SSL\" aria-describedby=\"SSL-help\" value=\"on\"> "
        "<span class=\"label\"><i18n>label.SSL</i18n></span> <code>SSL</code></label>"
        "<span class=\"hint help\" id=\"SSL-help\"><i18n>help.SSL</i18n></span>|"
        "<font color=red>bad</font>|<!-- unknown -->|<!-- log -->|"
        "&quot;&gt;&lt;script&gt;x()&lt;/script&gt;&#64;PORT&#64;&amp;|"
        // The label of a field names the item as the table spells it.
        "<label for=\"maxOpenSessions\"><span class=\"label\"><i18n>label.maxOpenSessions</i18n>"
        "</span> <code>maxOpenSessions</code></label><span class=\"hint help\" "
        "id=\"maxOpenSessions-help\"><i18n>help.maxOpenSessions</i18n></span>|"
        "<!-- LABELnoSuchItem -->";
    EXPECT_EQ(page, expected);

    // The support log holds what anonymous clients sent: shown as text.
    environment->settings.support = true;
    gLog.log(1, "GET /<svg/onload=alert(1)>.html HTTP/1.0");
    environment->settings.support = false;
    StringBuffer support("[<!-- log -->]<!-- formToken -->");
    EditorPage::fillEditorMarkers(support, *request, root.path().c_str(), true, "10.0.0.1");
    std::string shown = String(support).cStr();
    EXPECT_NE(shown.find("GET /&lt;svg/onload=alert(1)&gt;.html HTTP/1.0\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("<svg"), std::string::npos) << shown;
    const std::string field = "<input type=\"hidden\" name=\"formToken\" value=\"";
    size_t at = shown.find(field);
    ASSERT_NE(at, std::string::npos) << shown;
    at += field.size();
    std::string token = shown.substr(at, shown.find('"', at) - at);
    EXPECT_TRUE(FormToken::isValid(token.c_str(), "10.0.0.1")) << token;
    EXPECT_FALSE(FormToken::isValid(token.c_str(), "10.0.0.2"));
    // The editor's include files are confined like every page.
    StringBuffer missing("<!-- writeBox -->");
    EXPECT_EQ(zaftest::thrownMessage(
                  [&] { EditorPage::fillEditorMarkers(missing, *request, root.path().c_str(), false, ""); }),
              "Cannot open " + (root / "config/writeBox"));
    for (int i = 0; i < gConfig.itemCount(); ++i) gConfig.item(i)->copyFileToEditor();
}

TEST(ConfigurationPost, RefusedAndAcceptedFormsShowTheNotesThenTheEditorIsReset) {
    const TempDir& root = environment->httpDir;
    mkdir((root / "config").c_str(), 0700);
    zaftest::writeFile(root / "config/p.html", "[<!-- passwordError -->|@logLevel@]");
    zaftest::writeFile(root / "config/support.html", "[<!-- passwordError -->|@logLevel@]");
    std::unique_ptr<String> fileText(ConfigItem::valueText(gConfig.getItem("logLevel").fileValue));
    std::string before = fileText->cStr();

    // Without the editor the post is refused and nothing is read.
    EXPECT_EQ(post("/config/p.html", "a=b").rfind("HTTP/1.0 501 Not Implemented\r\n", 0), 0u);

    gPageHooks.applyEditorPost = applyForm;
    // A wrong password without a login: the login form, not the page with the values.
    std::string wrong = post("/config/p.html", "logLevel=4&password=wrong+one%21");
    EXPECT_EQ(postedForm, "logLevel=4\npassword=wrong one!");
    EXPECT_EQ(wrong.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << wrong;
    EXPECT_NE(wrong.find("action=\"/config/login\""), std::string::npos) << wrong;
    EXPECT_NE(wrong.find("<font color=\"#FF0000\">Invalid password</font>"), std::string::npos) << wrong;
    EXPECT_EQ(wrong.find("|4]"), std::string::npos) << wrong;
    // Any other refusal came with the password: the page shows the values and the note.
    std::string refused = post("/config/p.html", "logLevel=4&password=right&refuse");
    EXPECT_EQ(refused.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << refused;
    EXPECT_NE(refused.find("[<font color=\"#FF0000\">refused</font>|4]"), std::string::npos) << refused;
    EXPECT_STREQ(gConfig.getItem("password").note.cStr(), "");
    std::unique_ptr<String> reset(ConfigItem::valueText(gConfig.getItem("logLevel").editorValue));
    EXPECT_STREQ(reset->cStr(), before.c_str());

    gConfig.setError(50, "a warning", "");
    std::string accepted = post("/config/support.html", "password=right");
    EXPECT_NE(accepted.find("[<font color=\"#008000\">OK</font>|4]"), std::string::npos) << accepted;
    EXPECT_EQ(gConfig.errorPriority(), 0);  // the support form clears a warning

    // Forms that do not come from one of the server's own pages never reach the editor: another
    // site named in Origin or Referer, a missing token, a token made up or given to another client.
    postedForm.clear();
    const struct {
        std::string request;
        const char* status;
    } foreign[] = {
        {"POST /config/p.html HTTP/1.0\r\nHost: zaf.test:8080\r\nOrigin: http://evil.test\r\n"
         "Content-Length: 10\r\n\r\npassword=x",
         "403 Forbidden"},
        {"POST /config/p.html HTTP/1.0\r\nHost: zaf.test:8080\r\nReferer: http://zaf.test:8080.evil.test/\r\n"
         "Content-Length: 10\r\n\r\npassword=x",
         "403 Forbidden"},
        {"POST /config/p.html HTTP/1.0\r\nOrigin: null\r\nContent-Length: 10\r\n\r\npassword=x",
         "403 Forbidden"},
        {"POST /config/p.html HTTP/1.0\r\nContent-Length: 10\r\n\r\npassword=x", "403 Forbidden"},
        {"POST /config/p.html HTTP/1.0\r\nContent-Length: 31\r\n\r\npassword=x&formToken=1-00000000",
         "403 Forbidden"},
        {"POST /config/p.html HTTP/1.0\r\nContent-Length: " +
             std::to_string(20 + FormToken::issue("10.9.8.7").length()) +
             "\r\n\r\npassword=x&formToken=" + FormToken::issue("10.9.8.7").cStr(),
         "403 Forbidden"},
    };
    for (const auto& c : foreign)
        EXPECT_EQ(served(c.request).rfind(std::string("HTTP/1.0 ") + c.status + "\r\n", 0), 0u) << c.request;
    EXPECT_EQ(postedForm, "");
    // The server's own page, named by Origin or by Referer, with the token: the form goes in.
    for (const char* headers : {"Host: zaf.test:8080\r\nOrigin: http://zaf.test:8080\r\n",
                                "Host: zaf.test:8080\r\nReferer: http://zaf.test:8080/config/p.html\r\n"}) {
        postedForm.clear();
        EXPECT_EQ(post("/config/p.html", "password=right", headers).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
        EXPECT_EQ(postedForm, "password=right") << headers;
    }

    // A body larger than any form is refused unread: it never reaches the editor.
    postedForm.clear();
    std::string huge = served("POST /config/p.html HTTP/1.0\r\nContent-Length: 2000000000\r\n\r\nlogLevel=4");
    EXPECT_EQ(huge.rfind("HTTP/1.0 501 Not Implemented\r\n", 0), 0u);
    EXPECT_EQ(postedForm, "");

    // A page that cannot be rendered still resets the editor and is answered 501.
    std::string missing = post("/config/none.html", "password=right");
    EXPECT_EQ(missing.rfind("HTTP/1.0 501 Not Implemented\r\n", 0), 0u);
    std::unique_ptr<String> after(ConfigItem::valueText(gConfig.getItem("logLevel").editorValue));
    EXPECT_STREQ(after->cStr(), before.c_str());
    gPageHooks.applyEditorPost = nullptr;
}

TEST(PeerLinks, OnlyWebAddressesBecomeLinksEachEscaped) {
    struct Case {
        const char* item;
        const char* links;  // the anchors of the markup, "" for no markup at all
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"http://station2:12411/Tessalide/",
         " <a href=\"http://station2:12411/Tessalide/\">http://station2:12411/Tessalide/</a>"},
        {"https://a/  http://b:1/",
         " <a href=\"https://a/\">https://a/</a> <a href=\"http://b:1/\">http://b:1/</a>"},
        // Another scheme, or a bare "http://", is no station's page.
        {"javascript:alert(1) ftp://x/ http:// station3", ""},
        // What would end the attribute or start markup, or a marker of the page engine, stays text.
        {"http://x/\"><script>@PORT@",
         " <a href=\"http://x/&quot;&gt;&lt;script&gt;&#64;PORT&#64;\">"
         "http://x/&quot;&gt;&lt;script&gt;&#64;PORT&#64;</a>"},
    };
    for (const Case& c : cases) {
        std::string markup = peerLinks(c.item);
        if (*c.links == '\0') {
            EXPECT_EQ(markup, "") << c.item;
            continue;
        }
        EXPECT_EQ(markup,
                  std::string("<nav id=\"peers\" aria-label=\"<i18n>t.peers</i18n>\"><i18n>t.peers</i18n>") +
                      c.links + "</nav>")
            << c.item;
    }
}
