/*
 * Builds an HTTP response as finished pieces of text and writes them out in a fixed order. The
 * setters store whole header lines, each with its own CR LF, so a line that was not set is an
 * empty string and vanishes when the head is joined. sendHead joins the pieces, and send adds the
 * body text and then the open body file, counting body bytes on the way. The status factories
 * share errorResponse, which pairs a status with its HTML page. Logging belongs after sending,
 * because the access line reports the byte count that send leaves behind.
 */
#include "web/HTTPResponse.h"

#include <cctype>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "BuildSettings.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/PrintWriter.h"
#include "net/Socket.h"
#include "web/HTTPRequest.h"

namespace {

// Indexed by tm_wday, where 0 is Sunday. HTTP dates need English names, so they come from these
// tables and not from the locale.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool endsWith(const char* text, const char* suffix) {
    // The length test comes first: with a suffix longer than the text, the pointer would start
    // before the text. For "a.js" and ".js" the comparison starts at offset 4 - 3 = 1.
    size_t length = strlen(text), suffixLength = strlen(suffix);
    return length >= suffixLength && strcmp(text + length - suffixLength, suffix) == 0;
}

}  // namespace

// The reason matches the default status of 200, so a response whose status is never set still has
// a consistent status line.
HTTPResponse::HTTPResponse() : reason("OK") {}

HTTPResponse::~HTTPResponse() {
    if (bodyFile) fclose(bodyFile);
}

void HTTPResponse::setStatus(int code) {
    static const struct {
        int code;
        const char* reason;
    } kReasons[] = {{101, "Switching Protocols"},
                    {200, "OK"},
                    {301, "Moved Permanently"},
                    {303, "See Other"},
                    {304, "Not Modified"},
                    {400, "Bad Request"},
                    {403, "Forbidden"},
                    {404, "Not Found"},
                    {409, "Conflict"},
                    {426, "Upgrade Required"},
                    {501, "Not Implemented"},
                    {503, "Service Unavailable"}};
    status = code;
    for (const auto& entry : kReasons)
        if (entry.code == code) reason.assign(entry.reason);
}

void HTTPResponse::addHeader(const char* name, const char* value) {
    String clean;
    // A null value gives an empty one. The unsigned cast keeps bytes from 128 up, such as UTF-8
    // text, which a signed char would make negative and drop. "a\r\nb" becomes "ab".
    for (const char* p = value ? value : ""; *p; p++)
        if (static_cast<unsigned char>(*p) >= 32 && *p != 127) clean.append(*p);
    // Lines accumulate in call order, whereas setLocation replaces the one it set before.
    extraHeaders.append(String::tmp + name + ": " + clean + "\r\n");
}

void HTTPResponse::addCookie(const char* name, const char* value) {
    // Only letters, digits and "-" go into the line: nothing a value holds can start another header.
    String line(String::tmp + "Set-Cookie: " + name + "=");
    // The value must not be null. The cast matters because isalnum is undefined for negative char
    // values.
    for (const char* p = value; *p; ++p)
        if (isalnum(static_cast<unsigned char>(*p)) || *p == '-') line.append(*p);
    line.append("; Path=/; SameSite=Strict; Max-Age=31536000\r\n");
    cookies.append(line);
}

void HTTPResponse::addLoginCookie(const char* name, const char* value, bool secure) {
    String line(String::tmp + "Set-Cookie: " + name + "=");
    // Stricter than addCookie, since "-" is dropped too: "ab-12" is sent as "ab12". Without a
    // Max-Age the browser treats it as a session cookie.
    for (const char* p = value; *p; ++p)
        if (isalnum(static_cast<unsigned char>(*p))) line.append(*p);
    line.append(String::tmp + "; Path=/; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "") + "\r\n");
    cookies.append(line);
}

void HTTPResponse::endLoginCookie(const char* name, bool secure) {
    // A browser replaces a cookie only when name and path match, so both must stay the same as in
    // addLoginCookie.
    cookies.append(String::tmp + "Set-Cookie: " + name + "=; Path=/; HttpOnly; SameSite=Strict" +
                   (secure ? "; Secure" : "") + "; Max-Age=0\r\n");
}

HTTPResponse* HTTPResponse::seeOther(const char* url) {
    HTTPResponse* response = errorResponse(303);
    response->setLocation(url);
    return response;
}

void HTTPResponse::setLocation(const char* url) {
    // A line break in the URL would start a header (or a body) of the peer's choosing.
    String clean;
    for (const char* p = url ? url : ""; *p; p++)
        if (static_cast<unsigned char>(*p) >= 32 && *p != 127) clean.append(*p);
    location.take(String::tmp + "Location: " + clean + "\r\n");
}

void HTTPResponse::setBody(const char* text, const char* type) {
    body.assign(text);
    contentLength.take(String::tmp + "Content-Length: " + body.length() + "\r\n");
    contentType.take(String::tmp + "Content-Type: " + type + "\r\n");
}

// The length is measured on body after the take, because text may be gone by then.
void HTTPResponse::setBody(String& text, const char* type) {
    body.take(text);
    contentLength.take(String::tmp + "Content-Length: " + body.length() + "\r\n");
    contentType.take(String::tmp + "Content-Type: " + type + "\r\n");
}

void HTTPResponse::serveFile(const char* path, int ifModifiedSince) {
    struct stat info;
    // Equal times count as unchanged: with a modification time of 1000, a value of 1000 gives 304
    // and 999 sends the file. When stat fails, control falls through to the open below, which
    // reports the error.
    if (ifModifiedSince > 0 && stat(path, &info) == 0 && ifModifiedSince >= info.st_mtime) {
        setStatus(304);
        // Clears what an earlier setBody may have stored, so the 304 announces no length or type.
        contentLength.assign("");
        contentType.assign("");
        body.assign("");
        return;
    }
    // The "e" opens the file close-on-exec, so a script process started meanwhile does not inherit
    // it.
    FILE* file = fopen(path, "re");
    // fstat asks the opened file itself, so size and date belong to the bytes that will be sent
    // even if the path is replaced meanwhile. The type test is needed because a directory can be
    // opened for reading too.
    if (file && (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))) {
        fclose(file);
        file = nullptr;
    }
    if (!file) throw new Exception(String::tmp + "Cannot open " + path);
    // The earlier file is closed only once the new one has passed its checks, so a throw above
    // leaves the response usable.
    if (bodyFile) fclose(bodyFile);
    bodyFile = file;
    contentLength.take(String::tmp + "Content-Length: " + static_cast<long long>(info.st_size) + "\r\n");
    std::unique_ptr<String> type(contentTypeOf(path));
    contentType.take(String::tmp + "Content-Type: " + *type + "\r\n");
    std::unique_ptr<String> date(httpDate(info.st_mtime));
    lastModified.take(String::tmp + "Last-Modified: " + *date + "\r\n");
}

String* HTTPResponse::contentTypeOf(const char* path) {
    static const struct {
        const char* ending;
        const char* type;
    } kOwnTypes[] = {{".html", "text/html"},
                     {".css", "text/css"},
                     {".js", "text/javascript"},
                     {".jar", "application/x-jar"},
                     {".jnlp", "application/x-java-jnlp-file"},
                     {".properties", "text/plain"}};
    // The comparison is case-sensitive, so ".HTML" goes on to the MIME table. No ending here is
    // the end of another, so their order does not matter.
    for (const auto& entry : kOwnTypes)
        if (endsWith(path, entry.ending)) return new String(entry.type);
    // Only the file name counts: a dot in a directory name says nothing about the file.
    const char* slash = strrchr(path, '/');
    // For "/srv/v1.2/README" the name is "README", which has no dot and gives text/plain.
    const char* name = slash ? slash + 1 : path;
    if (!strchr(name, '.')) return new String("text/plain");
    return new String(gConfig.getMimeType(name));
}

String* HTTPResponse::httpDate(time_t time) {
    struct tm t;
    gmtime_r(&time, &t);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0. Time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
    snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[t.tm_wday], t.tm_mday,
             kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return new String(text);
}

String* HTTPResponse::errorPage() {
    String& page = String::tmp + "<html>\n" + "<head><title>" + reason + "</title></head>\n" +
                   "<body><h1>Error " + status + ": " + reason + "</h1></body>\n" + "</html>\n";
    return new String(page);
}

HTTPResponse* HTTPResponse::errorResponse(int code) {
    HTTPResponse* response = new HTTPResponse();
    // The status must be set before the page is built, since errorPage prints the current status
    // and reason.
    response->setStatus(code);
    std::unique_ptr<String> page(response->errorPage());
    response->setBody(page->cStr(), "text/html");
    return response;
}

HTTPResponse* HTTPResponse::error(int code) {
    return errorResponse(code);
}

HTTPResponse* HTTPResponse::redirect(const char* url) {
    HTTPResponse* response = errorResponse(301);
    response->setLocation(url);
    return response;
}

HTTPResponse* HTTPResponse::notFound() {
    return errorResponse(404);
}

HTTPResponse* HTTPResponse::notImplemented() {
    return errorResponse(501);
}

HTTPResponse* HTTPResponse::forbidden() {
    return errorResponse(403);
}

HTTPResponse* HTTPResponse::unavailable() {
    return errorResponse(503);
}

// Static so that HTTPServer::runScript can put the same lines into the head it writes for a
// script's output without a response object.
const char* HTTPResponse::securityLines() {
    // The pages load their scripts and styles from this server only (none is inline), no other site
    // may frame them (the editor's forms could be clicked through a frame), no content is taken for
    // another type than the one it is sent as, and no address of the editor goes to another site. The
    // browser client reads its audio files' lengths through blob: addresses of the files picked.
    return "X-Content-Type-Options: nosniff\r\n"
           "Referrer-Policy: same-origin\r\n"
           "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
           "img-src 'self' http: https: data:; media-src 'self' blob:; connect-src 'self'; base-uri 'none'; "
           "frame-ancestors "
           "'none'\r\n"
           "X-Frame-Options: DENY\r\n";
}

void HTTPResponse::sendHead(PrintWriter& writer) {
    // The last CR LF is the empty line that ends the head, so anything added must go before it.
    String head(String::tmp + "HTTP/1.0 " + status + " " + reason + "\r\n" + location +
                "Server: " + "ZAFserver" + "/" + ZAF_VERSION + "\r\n" + "Connection: close" + "\r\n" +
                securityLines() + (noStore ? "Cache-Control: no-store\r\n" : "") + cookies + contentLength +
                contentType + lastModified + extraHeaders + "\r\n");
    writer.print(static_cast<const String&>(head));
}

void HTTPResponse::send(PrintWriter& writer) {
    sendHead(writer);
    writer.print(static_cast<const String&>(body));
    // Counts body bytes only, not the head. A HEAD request never gets here, so its access line
    // shows 0.
    bytesSent = body.length();
    if (!bodyFile) return;
    char block[kBlockSize];
    size_t count;
    // Reads from the file's current position and does not rewind, so the file can be sent only
    // once.
    while ((count = fread(block, 1, sizeof block, bodyFile)) > 0) {
        writer.write(block, 0, static_cast<int>(count));
        bytesSent += static_cast<long long>(count);
    }
}

String* HTTPResponse::accessLine(const char* peer, HTTPRequest& request, HTTPResponse& response, time_t now) {
    struct tm t;
    localtime_r(&now, &t);
    char date[80];  // room for any int the fields can hold
    snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
    // Prints request.uri as it stands now, so a caller that rewrote it to choose a page must
    // restore it first, as HTTPServer::serve does.
    String& line = String::tmp + peer + " - - [" + date + "] \"" + request.method + " " + request.uri + " " +
                   request.protocol + "\" " + response.status + " " + response.bytesSent;
    return new String(line);
}

void HTTPResponse::logAccess(Socket* socket, HTTPRequest& request, HTTPResponse& response) {
    std::unique_ptr<String> line(accessLine(socket->getPeerName().cStr(), request, response, time(nullptr)));
    gLog.log(1, line->cStr());
}
