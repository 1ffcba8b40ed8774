// One HTTP/1.0 response: status line, the fixed header lines, a body text and/or a file.
//
//     HTTPResponse* r = HTTPResponse::notFound();   // or new HTTPResponse + setBody/serveFile
//     r->send(writer);
//     HTTPResponse::logAccess(socket, request, *r);
//     delete r;
//
// The head is "HTTP/1.0 <status> <reason>", then Location, "Server: ZAFserver/<version>",
// "Connection: close", the security lines (securityLines()), "Cache-Control: no-store" for a page
// that must not be kept, Content-Length, Content-Type and Last-Modified where set, the added header
// lines, and an empty
// line; every line ends in CR LF. Responses always close the connection.
//
// Ownership: the response owns its body file (closed by serveFile's next call and the
// destructor). The factories return new responses that the caller deletes.
//
// Failures (heap Exception*): serveFile throws "Cannot open " + path for a path that cannot be
// opened or is no regular file, and leaves the response as it was. send passes on the
// PrintWriter's "timeout"; a write error is logged by the writer and cuts the body short.
//
// Threads: the connection's thread. Dates use the reentrant time conversions.
#pragma once

#include <cstdio>
#include <ctime>

#include "core/String.h"

class HTTPRequest;
class PrintWriter;
class Socket;

class HTTPResponse {
  public:
    static constexpr int kBlockSize = 4096;

    // 200 "OK", no header lines, no body.
    HTTPResponse();
    ~HTTPResponse();
    HTTPResponse(const HTTPResponse&) = delete;
    HTTPResponse& operator=(const HTTPResponse&) = delete;

    // 101 "Switching Protocols", 200 "OK", 301 "Moved Permanently", 303 "See Other", 304 "Not
    // Modified", 400 "Bad Request", 403 "Forbidden", 404 "Not Found", 409 "Conflict", 426 "Upgrade
    // Required", 501 "Not Implemented", 503 "Service Unavailable"; any other code keeps the reason
    // phrase it had.
    void setStatus(int code);
    // Control characters are left out of the header line.
    void setLocation(const char* url);
    // A header line of its own after the fixed ones; control characters are left out of the value.
    void addHeader(const char* name, const char* value);
    // Body text with its Content-Length (in bytes) and Content-Type lines.
    void setBody(const char* text, const char* contentType);
    void setBody(String& text, const char* contentType);  // a temporary is deleted

    // A "Set-Cookie" line for the whole site (SameSite=Strict, kept a year); the value keeps only its
    // letters, digits and "-".
    void addCookie(const char* name, const char* value);
    // The editor login's cookie (EditorSession.h): for the whole site, out of scripts' reach
    // (HttpOnly), sent with no request another site starts (SameSite=Strict), through TLS only when
    // secure; kept until the browser ends. The value keeps only its letters and digits.
    void addLoginCookie(const char* name, const char* value, bool secure);
    // The same cookie ended in the browser (empty, Max-Age=0).
    void endLoginCookie(const char* name, bool secure);

    // The answer is kept by no cache (the editor's pages show paths, accounts and a form token).
    void setNoStore() { noStore = true; }

    // The file at path as the body, unless ifModifiedSince (seconds since 1970 UTC, 0 none)
    // is at or after its modification time: then 304 with no body and nothing opened.
    void serveFile(const char* path, int ifModifiedSince);

    // The header lines every answer carries, each ending in CR LF: nosniff, "Referrer-Policy:
    // same-origin", the Content-Security-Policy (scripts and styles of this server only, no framing)
    // and "X-Frame-Options: DENY".
    static const char* securityLines();

    // New heap String: the HTML error page for the current status.
    String* errorPage();

    // New responses with status 301, 404 or 501 and the error page as body (text/html).
    static HTTPResponse* redirect(const char* url);
    // 303: go on at url (a choice was taken, as by the language switch); never cached as a 301 is.
    static HTTPResponse* seeOther(const char* url);
    static HTTPResponse* notFound();
    static HTTPResponse* notImplemented();
    // 403: a form post from a page that is not the server's own.
    static HTTPResponse* forbidden();
    // 503: every request slot is taken.
    static HTTPResponse* unavailable();
    // Any status of setStatus with the error page as body.
    static HTTPResponse* error(int code);

    // Writes head, body text and body file.
    void send(PrintWriter& writer);
    // Writes the head only: the answer to a HEAD request.
    void sendHead(PrintWriter& writer);

    // The access log line, at level 1:
    // peer - - [YYYY-MM-DD HH:MM:SS] "method uri protocol" status bytesSent
    static void logAccess(Socket* socket, HTTPRequest& request, HTTPResponse& response);
    // The same line as a new heap String, for local time now.
    static String* accessLine(const char* peer, HTTPRequest& request, HTTPResponse& response, time_t now);

    // The content type for a file path: by its end for the server's own kinds, else from
    // the MIME types table; "text/plain" for a file name without ".". New heap String.
    static String* contentTypeOf(const char* path);
    // "Www, DD Mon YYYY HH:MM:SS GMT".
    static String* httpDate(time_t time);

    int getStatus() const { return status; }
    const String& getReason() const { return reason; }
    const String& getBody() const { return body; }
    long long getBytesSent() const { return bytesSent; }
    const String& contentLengthLine() const { return contentLength; }
    const String& contentTypeLine() const { return contentType; }
    const String& lastModifiedLine() const { return lastModified; }
    const String& locationLine() const { return location; }

  private:
    static HTTPResponse* errorResponse(int code);

    int status = 200;
    String reason;
    String location;
    String contentLength;
    String contentType;
    String body;
    FILE* bodyFile = nullptr;
    long long bytesSent = 0;
    String lastModified;
    bool noStore = false;
    String cookies;
    String extraHeaders;
};
