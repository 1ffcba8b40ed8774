// One parsed HTTP request head: request line, Host, Accept-Language, If-Modified-Since and
// Content-Length.
//
// The constructor reads the head from the connection's SocketReader through an HTTPTokenizer
// and leaves the body (POST data) unread in the reader. A method other than GET, HEAD and POST
// (letter case ignored; "ZAFP", "ZAFPS", anything else) ends the parse after the method: the
// other fields stay empty and the caller decides (a protocol switch, or 501).
//
// The uri keeps its ":" and "," parts joined ("/a:b", "/x?a,b"); the protocol is the word
// after it. Header names are compared without regard to letter case. A header value is its
// words joined by blanks (at most 1001 words; further words are read and dropped).
//
// Host, Origin, Referer and the WebSocket handshake's headers are also kept whole, their words joined again
// without blanks
// ("web.test:8080", "http://web.test:8080"), for telling a form posted from one of the server's
// own pages from one posted by another site.
//
// Language ranges of Accept-Language are kept best first, at most kMaxRanges; entries of equal
// quality keep their order. If-Modified-Since is read in the form "Sun, 06 Nov 1994 08:49:37
// GMT" as seconds since 1970 UTC; a date that cannot be read leaves it 0.
//
// Failures (heap Exception*; the head may be partly consumed): "method expected",
// "URI expected", "protocol expected", "EOL expected", ": expected", the tokenizer's "request
// head too long", and parseInt's "invalid integer <text>" for a Content-Length that is not a
// number of 0 or more.
//
// Threads: the connection's thread. The reader is not kept after the constructor.
#pragma once

#include "core/String.h"

class SocketReader;
class HTTPTokenizer;

struct LanguageRange {
    char language[3];  // two lower-case letters
    char country[3];   // two upper-case letters, or two blanks
    int quality;       // 0 to 100
};

class HTTPRequest {
  public:
    static constexpr int kMaxRanges = 20;
    static constexpr int kMaxValueWords = 1001;

    explicit HTTPRequest(SocketReader& reader);
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    // Adds one Accept-Language word (de, de-DE, en_US;q=0.8); malformed words are ignored.
    void addLanguageRange(const char* word);
    // Once the head is read: every "ll-CC" range is followed by its primary tag "ll" (unless the
    // list has it already), and the language the pages' switch chose (languageChoice) goes first.
    void finishLanguages();
    // The cookie of the language switch: "zaflang=" and two letters.
    static constexpr const char* kLanguageCookie = "zaflang=";
    // Seconds since 1970 UTC of the words of an If-Modified-Since value (",", ":" separate
    // words), 0 when they cannot be read.
    static int parseDate(String* words, int count);

    String method;
    String uri;
    String protocol;
    String host;         // first word of Host, empty when absent
    String hostAndPort;  // the whole Host value, empty when absent
    String origin;       // the whole Origin value, empty when absent
    String referer;      // the whole Referer value, empty when absent
    // A WebSocket handshake's headers: Upgrade, Sec-WebSocket-Key and Sec-WebSocket-Version whole,
    // Connection as its words joined by blanks ("keep-alive , Upgrade"); empty when absent.
    String upgrade;
    String connection;
    String webSocketKey;
    String webSocketVersion;
    // Set by the web server: the request came through TLS.
    bool secure = false;
    LanguageRange ranges[kMaxRanges];
    int count = 0;
    String languageChoice;  // two letters from the language switch's cookie, empty when none
    // The value of the editor login's cookie (EditorSession::kCookie: hexadecimal digits only),
    // empty when none came.
    String loginCookie;
    // Set by the web server: the request comes from a live editor login.
    bool administrator = false;
    // Chosen by the web server.
    String language;
    String country;
    int templateTime = 0;  // modification time of the page file read last, 0 unknown
    int contentLength = 0;
    int ifModifiedSince = 0;

  private:
    void parse(HTTPTokenizer& tokens);
    void parseHeaderLine(HTTPTokenizer& tokens);
};
