// Responses written through a PrintWriter into a pipe, files served from a sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "TempDir.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/PrintWriter.h"
#include "net/SocketReader.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"

namespace {

// Everything the response sends, read by a thread so that large bodies do not block.
std::string sent(HTTPResponse& response) {
    int fds[2];
    EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
    std::string out;
    // The thread has to run before anything is sent, because a pipe holds only a limited amount.
    std::thread reader([&] {
        char buffer[8192];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    });
    {
        // The inner block ends the writer's life before its descriptor is closed below.
        PrintWriter writer(fds[1]);
        response.send(writer);
    }
    // Closing the write end is what gives the thread its end of file; joining first would wait
    // forever. The text is complete only after the join.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    return out;
}

// Takes over the String and deletes it after copying its text, for the functions that return a new
// one to their caller.
std::string str(String* s) {
    std::string text = s->cStr();
    delete s;
    return text;
}

// The header lines common to the full responses compared below. The security lines come from the
// class itself, so these tests check their place and not their wording.
const std::string kServer =
    std::string("Server: ZAFserver/2.7.0\r\nConnection: close\r\n") + HTTPResponse::securityLines();

TEST(HTTPResponse, ErrorResponsesAreComplete) {
    // The response belongs to the caller, hence the unique_ptr.
    std::unique_ptr<HTTPResponse> notFound(HTTPResponse::notFound());
    std::string page =
        "<html>\n<head><title>Not Found</title></head>\n<body><h1>Error 404: Not "
        "Found</h1></body>\n</html>\n";
    EXPECT_EQ("HTTP/1.0 404 Not Found\r\n" + std::string(kServer) + "Content-Length: " +
                  std::to_string(page.size()) + "\r\nContent-Type: text/html\r\n\r\n" + page,
              sent(*notFound));
    // Counts the body alone, without status line and headers.
    EXPECT_EQ(static_cast<long long>(page.size()), notFound->getBytesSent());

    std::unique_ptr<HTTPResponse> notImplemented(HTTPResponse::notImplemented());
    EXPECT_EQ(501, notImplemented->getStatus());
    EXPECT_NE(std::string::npos,
              std::string(notImplemented->getBody().cStr()).find("Error 501: Not Implemented"));
}

TEST(HTTPResponse, RedirectCarriesTheLocationWithoutLineBreaks) {
    std::unique_ptr<HTTPResponse> r(HTTPResponse::redirect("http://h:12411/status.html"));
    std::string out = sent(*r);
    EXPECT_EQ(0u,
              out.find("HTTP/1.0 301 Moved Permanently\r\nLocation: http://h:12411/status.html\r\nServer: "));
    std::unique_ptr<HTTPResponse> injected(HTTPResponse::redirect("http://h/\r\nSet-Cookie: x=1"));
    // Both line break characters are removed and the rest is kept, so the injected text stays
    // inside the Location value and starts no header of its own.
    EXPECT_STREQ("Location: http://h/Set-Cookie: x=1\r\n", injected->locationLine().cStr());
}

TEST(HTTPResponse, StatusCodesAndReasons) {
    HTTPResponse r;
    EXPECT_EQ(200, r.getStatus());
    EXPECT_STREQ("OK", r.getReason().cStr());
    const struct {
        int code;
        const char* reason;
    } table[] = {{301, "Moved Permanently"},
                 {304, "Not Modified"},
                 {403, "Forbidden"},
                 {404, "Not Found"},
                 {501, "Not Implemented"},
                 {503, "Service Unavailable"},
                 {500, "Service Unavailable"},  // unknown codes keep the reason they had
                 {200, "OK"}};
    // One response goes through all the rows, so their order matters: 500 shows "Service
    // Unavailable" only because 503 was set just before it.
    for (const auto& row : table) {
        r.setStatus(row.code);
        EXPECT_EQ(row.code, r.getStatus());
        EXPECT_STREQ(row.reason, r.getReason().cStr()) << row.code;
    }
}

TEST(HTTPResponse, BodyText) {
    HTTPResponse r;
    // The number is appended as text, and the accented letter is a single byte, which makes the
    // length 6.
    r.setBody(String::tmp + "caf\xe9 " + 1, "text/plain");
    EXPECT_EQ("HTTP/1.0 200 OK\r\n" + std::string(kServer) +
                  "Content-Length: 6\r\nContent-Type: text/plain\r\n\r\ncaf\xe9 1",
              sent(r));
}

TEST(HTTPResponse, ContentTypes) {
    // The table is a global shared with other tests and is emptied again at the end. It mixes
    // tabs, blanks and a CR before the line end, and its comment line names "png" to show that
    // comments are skipped.
    gConfig.mimeTypes.assign("# comment png\nimage/png\t\tpng\ntext/x-asc txt  asc\r\napplication/pdf pdf");
    const struct {
        const char* path;
        const char* type;
    } table[] = {{"/d/index.html", "text/html"},
                 {"/d/s.css", "text/css"},
                 {"/Tessalide/4pluginRSA/Tessalide.jar", "application/x-jar"},
                 {"/Tessalide/start.jnlp", "application/x-java-jnlp-file"},
                 {"/i18n/Messages_de.properties", "text/plain"},
                 {"/x/README", "text/plain"},
                 {"/dir.d/README", "text/plain"},
                 {"/img/a.b.png", "image/png"},
                 {"/t/notes.asc", "text/x-asc"},
                 {"/t/doc.pdf", "application/pdf"},
                 {"/t/x.ng", "application/octet-stream"},  // only whole words of the table count
                 {"/t/x.zip", "application/octet-stream"}};
    // Only a dot in the last path component counts, and there the last one: "/dir.d/README" has no
    // extension, "a.b.png" is a png. No extension means plain text, an unknown one the general
    // binary type.
    for (const auto& row : table) EXPECT_EQ(row.type, str(HTTPResponse::contentTypeOf(row.path))) << row.path;
    gConfig.mimeTypes.assign("");
}

TEST(HTTPResponse, HttpDate) {
    EXPECT_EQ("Sun, 06 Nov 1994 08:49:37 GMT", str(HTTPResponse::httpDate(784111777)));
    EXPECT_EQ("Thu, 01 Jan 1970 00:00:00 GMT", str(HTTPResponse::httpDate(0)));
}

class ServeFile : public testing::Test {
  protected:
    std::string make(const std::string& name, const std::string& content, time_t mtime) {
        std::string path = dir + "/" + name;
        // The temporary stream is closed at the end of this statement, before the file time is
        // set. A later write would replace that time with the current one.
        std::ofstream(path) << content;
        utimbuf times{mtime, mtime};
        EXPECT_EQ(0, utime(path.c_str(), &times));
        return path;
    }
    // Must be declared before dir, which is initialised from its path.
    zaftest::TempDir scratch;
    const std::string dir = scratch.path();
};

TEST_F(ServeFile, SendsTheFileWithItsHeaders) {
    std::string content;
    for (int i = 0; i < 3000; i++) content += "line " + std::to_string(i) + "\n";  // several blocks
    std::string path = make("page.html", content, 784111777);
    HTTPResponse r;
    // The client's date is one second older than the file, just enough for the whole file to be
    // sent.
    r.serveFile(path.c_str(), 784111776);
    EXPECT_EQ(
        "HTTP/1.0 200 OK\r\n" + std::string(kServer) + "Content-Length: " + std::to_string(content.size()) +
            "\r\nContent-Type: text/html\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n" + content,
        sent(r));
    EXPECT_EQ(static_cast<long long>(content.size()), r.getBytesSent());
}

TEST_F(ServeFile, NotModifiedAtOrAfterTheFileTime) {
    std::string path = make("README", "text", 784111777);
    for (int since : {784111777, 784111778}) {
        HTTPResponse r;
        r.serveFile(path.c_str(), since);
        // A 304 answer has neither body nor content headers, only the common lines and the empty
        // line.
        EXPECT_EQ("HTTP/1.0 304 Not Modified\r\n" + std::string(kServer) + "\r\n", sent(r));
        EXPECT_EQ(0, r.getBytesSent());
    }
}

TEST_F(ServeFile, UnopenableOrNotAFile) {
    // The second path is a directory. It exists, but it gets the same refusal as a missing file.
    for (std::string path : {dir + "/missing.html", dir}) {
        HTTPResponse r;
        try {
            r.serveFile(path.c_str(), 0);
            FAIL() << path;
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            EXPECT_EQ("Cannot open " + path, e->getMessage());
        }
        // A refused file leaves the response as it was, with status 200 and no length, not half
        // filled in.
        EXPECT_EQ(200, r.getStatus());
        EXPECT_STREQ("", r.contentLengthLine().cStr());
    }
}

TEST(HTTPResponse, AccessLine) {
    // The access line shows local time, so the zone is fixed to make the expected text the same on
    // every machine. tzset makes the change take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    const char head[] = "GET /status.html HTTP/1.0\r\n\r\n";
    // The length leaves out the terminating zero. The head is short enough for the socket's
    // buffer, so no writer thread is needed.
    ASSERT_EQ(static_cast<ssize_t>(sizeof head - 1), write(fds[1], head, sizeof head - 1));
    SocketReader reader(fds[0]);
    HTTPRequest request(reader);
    std::unique_ptr<HTTPResponse> r(HTTPResponse::notFound());
    // Sending comes first because the access line reports the bytes sent, which are counted only
    // then.
    sent(*r);
    EXPECT_EQ("10.1.2.3 - - [1994-11-06 08:49:37] \"GET /status.html HTTP/1.0\" 404 " +
                  std::to_string(r->getBytesSent()),
              str(HTTPResponse::accessLine("10.1.2.3", request, *r, 784111777)));
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
