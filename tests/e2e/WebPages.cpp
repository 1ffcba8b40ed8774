// The web side of the daemon: pages and files from the document root filled by the template engine,
// directories, language variants, launch files, and the requests that must not read beyond the root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <string>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "paths.h"

using zaftest::DaemonSandbox;

using zaftest::has;

namespace {

// The caller supplies the whole request, including the blank line that ends the head and a body if
// there is one. The write side is closed before reading, so the server sees that nothing more will
// come, and each call uses a connection of its own.
std::string talk(const DaemonSandbox& sandbox, const std::string& head) {
    ZAFClient client;
    client.connectRaw("127.0.0.1", sandbox.port());
    client.sendRaw(head);
    client.shutdownWrite();
    return client.readAll();
}

// Each line in headers must end in its own "\r\n", because the blank line is appended directly
// after it: "/" with "Accept-Language: de\r\n" sends "GET / HTTP/1.0\r\nAccept-Language:
// de\r\n\r\n".
std::string get(const DaemonSandbox& sandbox, const std::string& uri, const std::string& headers = "") {
    return talk(sandbox, "GET " + uri + " HTTP/1.0\r\n" + headers + "\r\n");
}

// With no "\r\n" in the response, find gives npos and the whole text is returned, so a failed
// comparison shows what did arrive.
std::string statusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}
// The 4 skips the blank line's "\r\n\r\n" itself. A response without one counts as having no body,
// the same result as for an answer that is a head alone.
std::string bodyOf(const std::string& response) {
    size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? "" : response.substr(at + 4);
}

// Fills the document root but leaves the daemon stopped: each test calls sandbox.start() itself,
// after its own changes to files. The framework builds a new fixture object per test, so no test
// sees another's files.
class WebPages : public testing::Test {
  protected:
    void SetUp() override {
        sandbox.writeFile("http/head", "<head><title>t</title>");
        sandbox.writeFile("http/header", "<body>[header]");
        sandbox.writeFile("http/footer", "[footer]</body>");
        // The English table translates "Name" alone. "Other" is in neither table, so the index
        // page shows both a translated text and one that falls back to itself.
        sandbox.writeFile("http/messages", "Name = Name (table)\n");
        sandbox.writeFile("http/messages_de", "Hello = Hallo\n");
        sandbox.writeFile(
            "http/index.html",
            "<html><head></head><body><i18n>Hello</i18n> @PRODUCT@ @VERSION@ @PORT@ @SERVER@ "
            "<yyyy/>|<dd/> <i18n>Name</i18n> <i18n>Other</i18n> href=\"/default.css\"</body></html>");
        // Written after index.html, so it does not count as outdated until a test sets its time
        // back.
        sandbox.writeFile("http/index_de.html", "<body>deutsch</body>");
        sandbox.writeFile("http/status.html", "<head></head>status page");
        sandbox.writeFile("http/plain.txt", "plain text");
        // The marker in toc.html is what turns /files/ into a listing. The directory "empty" gets
        // neither a toc.html nor an index, and is answered with 404.
        sandbox.writeFile("http/files/toc.html", "<!-- directory -->");
        sandbox.writeFile("http/files/a.txt", "abc");
        sandbox.writeFile("http/empty/.keep", "");
        sandbox.writeFile("http/x.jnlp", "<jnlp><argument>last</argument></jnlp>");
        sandbox.writeFile("http/vhost.example/index.html", "own root");
        sandbox.writeFile("outside/secret.html", "secret");
        sandbox.writeFile("outside/secret.txt", "secret");
        // The links cover a page, a plain file and a directory, since these may be served along
        // different paths. Their targets exist, so a 404 for them cannot come from a dangling
        // link.
        symlink(sandbox.path("outside/secret.html").c_str(), sandbox.path("http/leak.html").c_str());
        symlink(sandbox.path("outside/secret.txt").c_str(), sandbox.path("http/leak.txt").c_str());
        symlink(sandbox.path("outside").c_str(), sandbox.path("http/out").c_str());
        symlink(sandbox.path("outside").c_str(), sandbox.path("http/evil").c_str());
        // Replaces the "/default.css" that index.html refers to; the page must come out with
        // "/site.css".
        sandbox.addConfig("CSSFile=/site.css");
        sandbox.addConfig("logoURL=");
    }
    DaemonSandbox sandbox;
};

}  // namespace

TEST_F(WebPages, TemplatesIncludesAndMarkers) {
    sandbox.start();
    std::string page = get(sandbox, "/index.html", "Host: web.test\r\n");
    EXPECT_EQ(statusLine(page), "HTTP/1.0 200 OK");
    EXPECT_TRUE(has(page, "Content-Type: text/html\r\n"));
    std::string body = bodyOf(page);
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char year[16];
    // tm_year counts from 1900, so 125 gives "2025|". The "|" is the character after <yyyy/> in
    // the page and closes the comparison before the day.
    snprintf(year, sizeof year, "%04d|", local.tm_year + 1900);
    // The included files take the place of the tags: "<head>" becomes "<head><title>t</title>" and
    // "<body>" becomes "<body>[header]", while the page's own "</head>" stays. The lang attribute
    // is added by the server.
    EXPECT_TRUE(
        has(body, "<html lang=\"en\"><head><title>t</title></head><body>[header]Hello ZAFserver 2.7.0 " +
                      std::to_string(sandbox.port()) + " 127.0.0.1 " + year))
        << body;
    EXPECT_TRUE(has(body, " Name (table) Other href=\"/site.css\"[footer]</body></html>")) << body;
    // The client's Host header never reaches the page: the page names the address the request reached.
    std::string hostile = get(sandbox, "/index.html", "Host: <script>x</script>\r\n");
    // The status is checked too, so that the missing "<script>" is known to come from a page that
    // was served and not from a refusal.
    EXPECT_EQ(statusLine(hostile), "HTTP/1.0 200 OK");
    EXPECT_FALSE(has(bodyOf(hostile), "<script>")) << hostile;

    // The German variant, with its own table; a HEAD request gets the same head and no body.
    std::string de = get(sandbox, "/", "Accept-Language: de, en;q=0.5\r\n");
    // Being an exact match, this also shows that a translation that is up to date gets no link to
    // the original.
    EXPECT_EQ(bodyOf(de), "<body>[header]deutsch[footer]</body>");
    std::string head = talk(sandbox, "HEAD / HTTP/1.0\r\nAccept-Language: de\r\n\r\n");
    // The 4 keeps the blank line in the expected text, so the whole HEAD answer must equal the
    // GET's head byte for byte. A header line that changes from one request to the next would
    // break this.
    EXPECT_EQ(head, de.substr(0, de.find("\r\n\r\n") + 4));

    // Files other than pages go out unchanged.
    EXPECT_EQ(bodyOf(get(sandbox, "/plain.txt")), "plain text");
    // The status page's refresh points back at itself, on whatever address the browser used.
    std::string status = bodyOf(get(sandbox, "/status.html?interval=30", "Host: web.test\r\n"));
    EXPECT_TRUE(has(status, "<meta http-equiv=\"Refresh\" content=\"30; url=/status.html?interval=30\">"))
        << status;
    // A host with a directory of its own gets that root.
    EXPECT_EQ(bodyOf(get(sandbox, "/", "Host: vhost.example\r\n")), "own root");
}

TEST_F(WebPages, OutdatedTranslationLinksToTheOriginal) {
    // Access and modification time both go far into the past, while index.html has just been
    // written by SetUp. That makes the German page older than its original.
    utimbuf old{1000000000, 1000000000};
    ASSERT_EQ(0, utime(sandbox.path("http/index_de.html").c_str(), &old));
    sandbox.start();
    std::string body = bodyOf(get(sandbox, "/index.html", "Accept-Language: de\r\n"));
    EXPECT_TRUE(has(body, "<a href=\"index_en.html\">original</a>")) << body;
    // No index_en.html exists on disk; the name asks for the original, index.html. Its marked
    // texts still go through the table of the browser's language, hence "Hallo" in the undeutsched
    // page.
    EXPECT_TRUE(has(bodyOf(get(sandbox, "/index_en.html", "Accept-Language: de\r\n")), "Hallo ZAFserver"));
}

TEST_F(WebPages, DirectoriesAndTheStatusFallback) {
    // Both index files go before the start, so that "/" has no index left and falls back to
    // status.html.
    std::filesystem::remove(sandbox.path("http/index.html"));
    std::filesystem::remove(sandbox.path("http/index_de.html"));
    sandbox.start();
    // The listing links to "./a.txt", which a browser would resolve against "/" if the address
    // lacked its final slash.
    std::string moved = get(sandbox, "/files");
    EXPECT_EQ(statusLine(moved), "HTTP/1.0 301 Moved Permanently");
    EXPECT_TRUE(has(moved, "Location: /files/\r\n"));
    // A path that starts with "//" would name another host to a browser: the redirect is a path.
    for (const char* path : {"//files", "///files"}) {
        std::string twice = get(sandbox, path);
        EXPECT_EQ(statusLine(twice), "HTTP/1.0 301 Moved Permanently") << path;
        EXPECT_TRUE(has(twice, "Location: /files/\r\n")) << twice;
    }
    std::string listing = bodyOf(get(sandbox, "/files/"));
    EXPECT_TRUE(has(listing, "<h1>Directory /files/</h1>")) << listing;
    // The 3 is the size of a.txt, which holds "abc".
    EXPECT_TRUE(has(listing, "<a href=\"./a.txt\">a.txt</a></td><td align=\"right\">3</td>"));
    EXPECT_EQ(statusLine(get(sandbox, "/empty/")), "HTTP/1.0 404 Not Found");
    EXPECT_TRUE(has(get(sandbox, "/"), "status page"));
    std::string doc = get(sandbox, "/Tessalide/doc/manual.html");
    EXPECT_EQ(statusLine(doc), "HTTP/1.0 301 Moved Permanently");
    // The end of the Location line is compared, which fixes the path but leaves open what stands
    // before it.
    EXPECT_TRUE(has(doc, "/Tessalide/doc/manual.html\r\n"));
}

TEST_F(WebPages, NothingBeyondTheDocumentRoot) {
    sandbox.start();
    // Two links to files, two paths through a linked directory, ".." written plainly and as
    // "%2e%2e", and the linked directory itself.
    for (const char* uri : {"/leak.html", "/leak.txt", "/out/secret.txt", "/out/secret.html",
                            "/a/../outside/x", "/%2e%2e/outside/secret.txt", "/evil/"}) {
        std::string answer = get(sandbox, uri);
        EXPECT_EQ(statusLine(answer), "HTTP/1.0 404 Not Found") << uri;
        EXPECT_FALSE(has(answer, "secret")) << uri;
    }
    // A host naming a place outside is no host root.
    std::string host = get(sandbox, "/secret.html", "Host: ../outside\r\n");
    // The sandbox does have outside/secret.html beside http, so a host name simply joined to the
    // document root would have found it.
    EXPECT_EQ(statusLine(host), "HTTP/1.0 404 Not Found");
    // A form that no editor page gave a token to, and a script that is not installed: both posts are
    // refused.
    EXPECT_EQ(statusLine(talk(sandbox, "POST /config/index.html HTTP/1.0\r\nContent-Length: 3\r\n\r\na=b")),
              "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(statusLine(talk(sandbox, "POST /cgi-bin/zaf-none-such HTTP/1.0\r\n\r\n")),
              "HTTP/1.0 501 Not Implemented");
}

TEST_F(WebPages, LaunchFileGetsTheArgumentsLeftByTheSameClient) {
    sandbox.start();
    // The query is split at "&", and each part becomes an argument element ahead of the one
    // already in the file.
    std::string first = bodyOf(get(sandbox, "/x.jnlp?a&b"));
    EXPECT_EQ(
        first,
        "<jnlp><argument>a</argument>\n\t\t<argument>b</argument>\n\t\t<argument>last</argument></jnlp>");
    // This request has no query, yet must give the same arguments. Each get opens a new
    // connection, so the server has to remember them beyond the connection, and the request with
    // the query has to come first.
    std::string again = get(sandbox, "/x.jnlp");
    EXPECT_TRUE(has(again, "Content-Type: application/x-java-jnlp-file\r\n"));
    EXPECT_EQ(bodyOf(again), first);
}

// Uses a plain sandbox instead of the WebPages fixture, whose small sample pages would mix with
// the shipped ones.
TEST(WebDemoRoot, TheShippedPagesRender) {
    DaemonSandbox sandbox;
    std::filesystem::path share =
        std::filesystem::path(zaftest::fixture("")) / ".." / ".." / "share" / "http";
    // Without overwrite_existing, copy throws on a file that the sandbox already has in its root.
    std::filesystem::copy(
        share, sandbox.path("http"),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    sandbox.start();
    std::string index = bodyOf(get(sandbox, "/", "Accept-Language: de\r\n"));
    EXPECT_TRUE(has(index, "Dieser Server brennt CDs und DVDs")) << index;
    EXPECT_FALSE(has(index, "<i18n>"));
    EXPECT_FALSE(has(index, "@PRODUCT@"));
    // The about page is the server's own: its version and the versions of the tools it found.
    std::string about = bodyOf(get(sandbox, "/about.html", "Accept-Language: en-US, en;q=0.8\r\n"));
    // The version is a literal here and in TemplatesIncludesAndMarkers; both have to change with
    // the product's.
    EXPECT_TRUE(has(about, "<h2 align=\"center\">ZAFserver Pro 2.7.0</h2>")) << about;
    EXPECT_TRUE(has(about, ">Wodim 1.1.11</a>")) << about;
    EXPECT_TRUE(has(about, ">mkisofs 2.01</a>")) << about;
    EXPECT_FALSE(has(about, "<i18n>")) << about;
    EXPECT_EQ(statusLine(get(sandbox, "/default.css")), "HTTP/1.0 200 OK");
    EXPECT_EQ(statusLine(get(sandbox, "/penguin.png")), "HTTP/1.0 200 OK");
}

TEST(WebErrorBox, EveryPageShowsTheConfigurationError) {
    DaemonSandbox sandbox;
    sandbox.writeFile("http/header", "<body>[header]");
    sandbox.writeFile("http/footer", "</body>");
    sandbox.writeFile("http/index.html", "<body>page</body>");
    sandbox.writeFile("http/config/error/x.html", "<body>help</body>");
    // An unknown item does not keep the daemon from starting; it is reported in the pages instead.
    sandbox.addConfig("noSuchItemHere=1");
    sandbox.start();
    std::string page = bodyOf(get(sandbox, "/index.html"));
    // The box goes between the header file's text and the page's own. The message in its cell is
    // left out here, and the next check looks just for the item's name in it.
    EXPECT_TRUE(has(page,
                    "<body>[header]<table bgcolor=\"#FF8080\" cellspacing=5 width=\"100%\">\n"
                    "<tr><td><b>Server Configuration Error</b></td></tr>\n<tr><td>"))
        << page;
    EXPECT_TRUE(has(page, "noSuchItemHere")) << page;
    EXPECT_TRUE(has(page, "Solve...</a></td></tr>\n</table>\n<br>\npage</body>")) << page;
    // The help pages themselves carry no link to help.
    std::string help = bodyOf(get(sandbox, "/config/error/x.html"));
    EXPECT_TRUE(has(help, "Server Configuration Error")) << help;
    EXPECT_FALSE(has(help, "Solve")) << help;
}

// Every kind of answer carries the security lines; only the editor's pages forbid keeping them.
TEST_F(WebPages, EveryKindOfAnswerCarriesTheSecurityLines) {
    sandbox.writeFile("http/config/index.html", "<html><body>editor</body></html>");
    sandbox.start();
    // Requests go to talk unchanged, so each holds its own blank line. The If-Modified-Since date
    // lies far ahead of the file's time, which gives the 304. The refused POST has noStore false
    // although its path is under /config/.
    struct Case {
        std::string request;
        std::string status;
        bool noStore;
    } cases[] = {
        {"GET /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", false},
        {"HEAD /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", false},
        {"GET /plain.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", false},
        {"GET /plain.txt HTTP/1.0\r\nIf-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n\r\n",
         "HTTP/1.0 304 Not Modified", false},
        {"GET /files HTTP/1.0\r\n\r\n", "HTTP/1.0 301 Moved Permanently", false},
        {"GET /missing.html HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", false},
        {"PUT /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented", false},
        {"POST /config/index.html HTTP/1.0\r\nOrigin: http://evil.example\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.0 403 Forbidden", false},
        {"GET /config/ HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", true},
    };
    for (const Case& c : cases) {
        std::string answer = talk(sandbox, c.request);
        // The 2 keeps the line end of the last header, so that it too can match a text ending in
        // "\r\n". Without a blank line, npos + 2 wraps to 1, and the one character left fails the
        // checks below.
        std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
        EXPECT_EQ(statusLine(answer), c.status) << c.request;
        for (const char* line :
             {"\r\nX-Content-Type-Options: nosniff\r\n", "\r\nReferrer-Policy: same-origin\r\n",
              "\r\nX-Frame-Options: DENY\r\n",
              "\r\nContent-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "})
            EXPECT_TRUE(has(head, line)) << c.request << head;
        // The policy is checked by its beginning and its end, so directives in between can change
        // without touching this test.
        EXPECT_TRUE(has(head, "frame-ancestors 'none'\r\n")) << head;
        // Compared for equality, so the line must be absent where noStore is false, not merely
        // present where it is true.
        EXPECT_EQ(has(head, "\r\nCache-Control: no-store\r\n"), c.noStore) << c.request << head;
    }
}
