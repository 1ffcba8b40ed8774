// Request heads parsed from a SocketReader over a socket pair that the test fills.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "TestLogSettings.h"
#include "ThrownMessage.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "net/SocketReader.h"
#include "web/HTTPRequest.h"
#include "web/HTTPTokenizer.h"

namespace {

// The peer side: sends bytes from a thread (so large heads do not block) and then closes.
class Peer {
  public:
    // The thread gets its own copy of the bytes, since the parameter is gone once the constructor
    // returns. With close set to false the reader sees no end of input and would wait for more.
    explicit Peer(std::string bytes, bool close = true) {
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        writer = std::thread([this, bytes, close] {
            size_t done = 0;
            while (done < bytes.size()) {
                // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
                // reader that has gone away into an error return; without it SIGPIPE would end the
                // whole test program.
                ssize_t n = send(fds[1], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += n;
            }
            // Only the sending direction is shut, which the reader sees as end of input. The
            // descriptor itself stays open until the destructor.
            if (close) shutdown(fds[1], SHUT_WR);
        });
    }
    // The order matters: the shutdown frees a blocked writer, the join waits for it, and only then
    // are the descriptors closed, so the thread never sends on a closed or reused number. Without
    // the join, destroying the running std::thread would terminate the program.
    ~Peer() {
        shutdown(fds[0], SHUT_RDWR);  // ends a writer still blocked on a full socket
        writer.join();
        close(fds[0]);
        close(fds[1]);
    }
    int fd() const { return fds[0]; }

  private:
    int fds[2] = {-1, -1};
    std::thread writer;
};

// Parses the head and returns the message of the exception this throws, or an empty string when
// the head is accepted. The reader is destroyed before the peer whose descriptor it uses.
std::string errorOf(const std::string& head) {
    Peer peer(head);
    SocketReader reader(peer.fd());
    return zaftest::thrownMessage([&] { HTTPRequest request(reader); });
}

// Writes a line end as "EOL" and any other token as its text, until the input ends. The text is
// copied into the vector before the next token is read.
std::vector<std::string> tokensOf(const std::string& bytes) {
    Peer peer(bytes);
    SocketReader reader(peer.fd());
    HTTPTokenizer tokens(reader);
    std::vector<std::string> out;
    for (;;) {
        int kind = tokens.nextToken();
        if (kind == HTTPTokenizer::kEnd) break;
        out.push_back(kind == HTTPTokenizer::kEndOfLine ? "EOL" : tokens.token().cStr());
    }
    return out;
}

TEST(HTTPTokenizer, SplitsWordsSeparatorsAndLineEnds) {
    using V = std::vector<std::string>;
    // A colon or comma is a token of its own, and blanks only separate and are not reported.
    EXPECT_EQ((V{"Host", ":", "a", ":", "80", "EOL"}), tokensOf("Host: a:80\r\n"));
    // Semicolon and equals sign stay inside a word, so a language range arrives in one piece with
    // its quality. Two line ends in a row are the empty line that closes a head.
    EXPECT_EQ((V{"da", ",", "en-gb;q=0.8", "EOL", "EOL"}), tokensOf("da,\ten-gb;q=0.8\n\n"));
    EXPECT_EQ((V{"a", "EOL", "b", "EOL"}), tokensOf("a\rb\r\n"));  // a lone CR ends a line too
    // The byte 0xff is -1 as a signed char, yet it must stay part of the word and not pass for end
    // of input. The control byte 0x01 separates words as a blank does.
    EXPECT_EQ((V{"x\xff", "y"}), tokensOf("x\xff\x01y "));
    EXPECT_EQ((V{"word"}), tokensOf("word "));
    // A word is handed out only when something ends it, so the unfinished one is dropped.
    EXPECT_EQ((V{}), tokensOf("cut"));  // end of input inside a word
    std::string longWord(1500, 'w');
    // A token holds at most 1024 bytes: 1500 letters come out as 1024 and then 476.
    EXPECT_EQ((V{longWord.substr(0, 1024), longWord.substr(1024)}), tokensOf(longWord + " "));
}

struct RequestLineCase {
    const char* name;
    const char* head;
    const char* method;
    const char* uri;
    const char* protocol;
};

class RequestLine : public testing::TestWithParam<RequestLineCase> {};

// Runs once for each case. The fields are read after the constructor, which does all the parsing.
TEST_P(RequestLine, Fields) {
    Peer peer(GetParam().head);
    SocketReader reader(peer.fd());
    HTTPRequest request(reader);
    EXPECT_STREQ(GetParam().method, request.method.cStr());
    EXPECT_STREQ(GetParam().uri, request.uri.cStr());
    EXPECT_STREQ(GetParam().protocol, request.protocol.cStr());
}

// The tokenizer splits a URI at colons and commas, so these cases check that the request joins the
// pieces again. The method keeps its case. After a method other than GET, HEAD or POST parsing
// stops, and URI and protocol stay empty. The names become part of the test names, so they must be
// unique and without blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestLine,
    testing::Values(
        RequestLineCase{"Plain", "GET /index.html HTTP/1.0\r\n\r\n", "GET", "/index.html", "HTTP/1.0"},
        RequestLineCase{"ColonJoined", "GET /a:b HTTP/1.0\r\n\r\n", "GET", "/a:b", "HTTP/1.0"},
        RequestLineCase{"AbsoluteUri", "HEAD http://h:12411/x HTTP/1.1\r\n\r\n", "HEAD", "http://h:12411/x",
                        "HTTP/1.1"},
        RequestLineCase{"CommaJoined", "get /s?a,b HTTP/1.0\r\n\r\n", "get", "/s?a,b", "HTTP/1.0"},
        RequestLineCase{"BareLineFeeds", "POST /cgi-bin/x HTTP/1.0\nHost: h\n\n", "POST", "/cgi-bin/x",
                        "HTTP/1.0"},
        RequestLineCase{"OtherMethodStops", "PUT / HTTP/1.0\r\n", "PUT", "", ""},
        RequestLineCase{"ProtocolSwitch", "ZAFP\r\n", "ZAFP", "", ""}),
    [](const testing::TestParamInfo<RequestLineCase>& info) { return info.param.name; });

TEST(HTTPRequest, MalformedHeads) {
    const struct {
        std::string head;
        const char* message;
    } cases[] = {
        {"", "method expected"},
        {"\r\n", "method expected"},
        {"GET\r\n", "URI expected"},
        {"GET /\r\n\r\n", "protocol expected"},
        {"GET /a: HTTP/1.0\r\n\r\n", "protocol expected"},
        {"GET / HTTP/1.0 more\r\n\r\n", "EOL expected"},
        {"GET / HTTP/1.0\r\nHost example\r\n\r\n", ": expected"},
        {"GET / HTTP/1.0\r\nHost: example\r\n", ": expected"},  // ends before the empty line
        {"POST / HTTP/1.0\r\nContent-Length: 12x\r\n\r\n", "invalid integer <12x>"},
        {"POST / HTTP/1.0\r\nContent-Length: -5\r\n\r\n", "invalid integer <-5>"},
    };
    // Blanks do not survive the tokenizer, so in "/a: HTTP/1.0" the colon joins the next word to
    // the URI and no protocol is left.
    for (const auto& c : cases) EXPECT_EQ(c.message, errorOf(c.head)) << c.head;
}

TEST(HTTPRequest, HeadersAndTheBodyLeftInTheReader) {
    Peer peer(
        "POST /config/x.html HTTP/1.0\r\nhost: server.example:12411\r\nContent-length: 7\r\n"
        "Origin: http://server.example:12411\r\nReferer: http://server.example:12411/config/x.html?a,b\r\n"
        "X-Other: ignored words here\r\n\r\na=1&b=2");
    SocketReader reader(peer.fd());
    // Header names match in any case, as "host" and "Content-length" show. Parsing must stop right
    // after the empty line, because the body is read from the same reader.
    HTTPRequest request(reader);
    EXPECT_STREQ("server.example", request.host.cStr());
    EXPECT_STREQ("server.example:12411", request.hostAndPort.cStr());
    EXPECT_STREQ("http://server.example:12411", request.origin.cStr());
    EXPECT_STREQ("http://server.example:12411/config/x.html?a,b", request.referer.cStr());
    EXPECT_EQ(7, request.contentLength);
    // Zero stands for a header that was not sent.
    EXPECT_EQ(0, request.ifModifiedSince);
    EXPECT_EQ(0, request.count);
    std::string body;
    // read gives a negative value at the end of input. That end comes only because the peer shuts
    // its sending side; otherwise the loop would wait.
    for (int c; (c = reader.read()) >= 0;) body.push_back(static_cast<char>(c));
    EXPECT_EQ("a=1&b=2", body);
}

TEST(HTTPRequest, LanguageRangesBestFirst) {
    Peer peer(
        "GET / HTTP/1.0\r\nAccept-Language: da, en-gb;q=0.8, en;q=0.7\r\n"
        "Accept-Language: DE_at;q=0.85, x, 1a, en-1x, fr;q=0, it;q=0.7\r\n\r\n");
    SocketReader reader(peer.fd());
    HTTPRequest request(reader);
    const struct {
        const char* language;
        const char* country;
        int quality;
    } expected[] = {{"da", "  ", 100}, {"de", "AT", 85}, {"de", "  ", 85}, {"en", "GB", 80},
                    {"en", "  ", 70},  {"it", "  ", 70}, {"fr", "  ", 0}};
    // Both header lines go into one list, best quality first, with equal ones in the order sent.
    // "DE_at" also yields "de" at 85, but "en" keeps its own 70 and not the 80 of "en-gb". The
    // malformed "x", "1a" and "en-1x" are dropped whole, and "fr" stays with quality 0.
    ASSERT_EQ(7, request.count);
    for (int i = 0; i < 7; i++) {
        EXPECT_STREQ(expected[i].language, request.ranges[i].language) << i;
        EXPECT_STREQ(expected[i].country, request.ranges[i].country) << i;
        EXPECT_EQ(expected[i].quality, request.ranges[i].quality) << i;
    }
}

// A range stands for its primary tag too, right after itself; the pages' switch goes before the header.
TEST(HTTPRequest, RangesMatchTheirPrimaryTagAndTheSwitchComesFirst) {
    struct Case {
        const char* headers;
        const char* ranges;
    } cases[] = {
        {"Accept-Language: de-DE\r\n", "de_DE de"},
        {"Accept-Language: de-AT\r\n", "de_AT de"},
        {"Accept-Language: de-CH\r\n", "de_CH de"},
        {"Accept-Language: de-DE,en;q=0.5\r\n", "de_DE de en"},
        {"Accept-Language: de-DE, de-CH\r\n", "de_DE de_CH de"},
        {"Accept-Language: de-CH, de;q=0.2\r\n", "de_CH de"},
        {"Accept-Language: en-US,en;q=0.9\r\nCookie: a=b; zaflang=de\r\n", "de en_US en"},
        {"Cookie: zaflang=en\r\nAccept-Language: de\r\n", "en de"},
        {"Cookie: xzaflang=de\r\nAccept-Language: en\r\n", "en"},
    };
    // With several ranges of one language the primary tag appears once, after the last of them:
    // "de-DE, de-CH" gives "de_DE de_CH de".
    for (const Case& c : cases) {
        Peer peer(std::string("GET / HTTP/1.0\r\n") + c.headers + "\r\n");
        SocketReader reader(peer.fd());
        HTTPRequest request(reader);
        std::string shown;
        for (int i = 0; i < request.count; ++i) {
            if (i > 0) shown += ' ';
            shown += request.ranges[i].language;
            // A range without a country holds blanks there, which are left out of the text to
            // compare.
            if (request.ranges[i].country[0] != ' ') shown += std::string("_") + request.ranges[i].country;
        }
        EXPECT_EQ(shown, c.ranges) << c.headers;
    }
}

TEST(HTTPRequest, AtMostTwentyLanguageRanges) {
    std::string list;
    // Makes "ea", "eb" and so on. The letters start again only after 26, so the first twenty
    // ranges are all different.
    for (int i = 0; i < 30; i++) list += std::string(i ? ", " : "") + "e" + static_cast<char>('a' + i % 26);
    Peer peer("GET / HTTP/1.0\r\nAccept-Language: " + list + "\r\n\r\n");
    SocketReader reader(peer.fd());
    HTTPRequest request(reader);
    EXPECT_EQ(HTTPRequest::kMaxRanges, request.count);
    // Index 19 is the letter 'a' + 19 = 't', so the first twenty were kept and the later ones
    // dropped.
    EXPECT_STREQ("et", request.ranges[19].language);
}

// Sends a Host line after the date, so a date parser that reads too far loses it and is noticed
// here.
int modifiedSince(const std::string& date) {
    Peer peer("GET / HTTP/1.0\r\nIf-Modified-Since: " + date + "\r\nHost: after\r\n\r\n");
    SocketReader reader(peer.fd());
    HTTPRequest request(reader);
    EXPECT_STREQ("after", request.host.cStr()) << date;  // the date never reads into the next line
    return request.ifModifiedSince;
}

TEST(HTTPRequest, IfModifiedSince) {
    // In 1994 the first of March is day 59 counted from zero: 757382400 for New Year plus 59 *
    // 86400 = 762480000.
    EXPECT_EQ(762480000, modifiedSince("Tue, 01 Mar 1994 00:00:00 GMT"));
    EXPECT_EQ(784111777, modifiedSince("Sun, 06 Nov 1994 08:49:37 GMT"));
    // 1992 is a leap year, so a day lies between the two dates; without the 29th of February they
    // would fall together.
    EXPECT_EQ(86400, modifiedSince("Sun, 01 Mar 1992 00:00:00 GMT") -
                         modifiedSince("Sat, 29 Feb 1992 00:00:00 GMT"));
    EXPECT_EQ(1766188800, modifiedSince("Sat, 20 Dec 2025 00:00:00 GMT"));  // any other month word: December
    EXPECT_EQ(784111777, modifiedSince("06 Nov 1994 08:49:37 GMT"));        // no weekday
    // Unreadable dates count as absent, they do not fail the request.
    EXPECT_EQ(0, modifiedSince("Sunday, 06-Nov-94 08:49:37 GMT"));
    EXPECT_EQ(0, modifiedSince("Sun Nov  6 08:49:37 1994"));
    EXPECT_EQ(0, modifiedSince("Sun, 06 Nov 1994"));
    // A date before 1970 also counts as absent.
    EXPECT_EQ(0, modifiedSince("Mon, 01 Jan 1900 00:00:00 GMT"));
    EXPECT_EQ(0, modifiedSince(""));
}

TEST(HTTPRequest, HeaderValueKeeps1001WordsAndHidesCredentials) {
    zaftest::TempDir scratch;
    // Static because the log is given its address, which must stay valid after this test returns.
    static TestLogSettings settings;
    settings.topics = "HTTPRequest AcceptLanguage";
    settings.dir = scratch.path();
    gLog.setSettings(&settings);
    // The log has to be set up before the request is built, since the lines checked below are
    // written during parsing.
    gLog.init(false);

    std::string words;
    for (int i = 1; i <= 1200; i++) words += " w" + std::to_string(i);
    Peer peer("GET / HTTP/1.0\r\nX-Many:" + words +
              "\r\nCookie: session=secret\r\nAccept-Language: pt-BR\r\n\r\n");
    SocketReader reader(peer.fd());
    HTTPRequest request(reader);

    std::string log = zaftest::readFile(scratch / "log");
    std::string kept;
    for (int i = 1; i <= 1001; i++) kept += (i > 1 ? " w" : "w") + std::to_string(i);
    // The closing bracket right after w1001 proves that the 199 words beyond it were cut.
    EXPECT_NE(std::string::npos, log.find("HTTPRequest - <X-Many> <" + kept + ">\n"));
    // Searches the whole log, so the cookie's value may not turn up under another topic either.
    EXPECT_EQ(std::string::npos, log.find("secret"));
    EXPECT_NE(std::string::npos, log.find("HTTPRequest - <Cookie> <(hidden)>"));
    EXPECT_NE(std::string::npos, log.find("AcceptLanguage ptBR 100"));
}

TEST(HTTPRequest, EndlessHeadCostsBoundedMemory) {
    // Header lines without end, and one endless line: both stop at the head limit.
    std::string lines;
    while (lines.size() < 200000) lines += "X-Pad: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
    // The limit holds for the sum of all lines. Parsing ends with bytes still unsent, and Peer's
    // destructor then releases the writer.
    EXPECT_EQ("request head too long", errorOf("GET / HTTP/1.0\r\n" + lines));
    EXPECT_EQ("request head too long", errorOf("GET / HTTP/1.0\r\nX-Long: " + std::string(200000, 'b')));
    // A head just below the limit is fine.
    std::string fits =
        "GET / HTTP/1.0\r\nX-Pad: " + std::string(HTTPTokenizer::kMaxHeadBytes - 100, 'c') + "\r\n\r\n";
    // The other parts of this head take 27 bytes, so it ends 73 bytes below the limit; the empty
    // string means nothing was thrown.
    EXPECT_EQ("", errorOf(fits));
}

}  // namespace

// The editor login's cookie: its hexadecimal value, wherever it stands among the cookies; a name that
// only ends in it is another cookie, and anything but digits ends the value.
TEST(HTTPRequest, TheLoginCookieIsItsHexadecimalValue) {
    const std::string value(64, 'b');
    struct Case {
        std::string headers;
        std::string cookie;
    } cases[] = {
        {"Cookie: zafsession=" + value + "\r\n", value},
        {"Cookie: zaflang=de; zafsession=" + value + "; other=1\r\n", value},
        {"Cookie: xzafsession=" + value + "\r\n", ""},
        {"Cookie: zafsession=12ab\"<x>\r\n", "12ab"},
        {"X-Cookie: zafsession=" + value + "\r\n", ""},
    };
    for (const Case& c : cases) {
        Peer peer("GET /config/ HTTP/1.0\r\n" + c.headers + "\r\n");
        SocketReader reader(peer.fd());
        HTTPRequest request(reader);
        // In the case with the quote the value ends at "12ab", so neither the quote nor the markup
        // behind it gets into the cookie.
        EXPECT_EQ(std::string(request.loginCookie.cStr()), c.cookie) << c.headers;
        // Parsing only stores the cookie's value; it makes nobody an administrator.
        EXPECT_FALSE(request.administrator);
    }
}
