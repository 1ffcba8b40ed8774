/*
 * Decides whether a request may become a WebSocket for the command protocol and writes the answer
 * to it. The checks run in a fixed order, origin, then version, then Connection and key; the first
 * that fails sends its error and ends the attempt, so a page of a foreign site gets 403 whatever
 * else its request holds. Both outcomes go to the access log, and no state is kept between calls.
 */
#include "web/WebSocketUpgrade.h"

#include <strings.h>

#include <memory>
#include <string>

#include "BuildSettings.h"
#include "config/Config.h"
#include "core/Log.h"
#include "core/PrintWriter.h"
#include "net/Socket.h"
#include "net/WebSocketFrames.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"

namespace {

// An origin as compared: without a trailing "/".
std::string trimmed(const char* origin) {
    std::string text(origin);
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

bool sameOrigin(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// True when one of the words of value (blanks and "," between them) is word, letter case ignored.
bool hasWord(const char* value, const char* word) {
    std::string text(value);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(" ,", at);
        if (end == std::string::npos) end = text.size();
        // Two separators in a row give an empty piece, which end > at skips: "keep-alive, Upgrade"
        // is cut at 10 and again at 11, and the word is found from 12 on.
        if (end > at && sameOrigin(text.substr(at, end - at), word)) return true;
        at = end + 1;
    }
    return false;
}

// Takes ownership of response and deletes it on return, so callers pass a fresh heap object and
// must not use it afterwards.
void refuse(Socket* socket, HTTPRequest& request, PrintWriter& writer, HTTPResponse* response) {
    std::unique_ptr<HTTPResponse> owned(response);
    owned->send(writer);
    HTTPResponse::logAccess(socket, request, *owned);
}

}  // namespace

bool WebSocketUpgrade::isUpgrade(const HTTPRequest& request) {
    return request.method.equals("GET") && request.uri.equals("/ZAFP") &&
           hasWord(request.upgrade.cStr(), "websocket");
}

bool WebSocketUpgrade::originAllowed(const char* origin, const char* own, const char* allowed) {
    std::string asked = trimmed(origin);
    if (sameOrigin(asked, trimmed(own))) return true;
    std::string list(allowed);
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find_first_of(" \t", at);
        if (end == std::string::npos) end = list.size();
        // An Origin of "/" is trimmed to nothing and would equal the empty piece between two
        // blanks, were such pieces not skipped.
        if (end > at && sameOrigin(asked, trimmed(list.substr(at, end - at).c_str()))) return true;
        at = end + 1;
    }
    return false;
}

bool WebSocketUpgrade::answer(Socket* socket, HTTPRequest& request, PrintWriter& writer) {
    if (!request.origin.isEmpty()) {
        String own(String::tmp + (request.secure ? "https://" : "http://") + request.hostAndPort);
        // Without a Host, own is a bare scheme that names no site, so the request is refused
        // before the configured list is consulted.
        if (request.hostAndPort.isEmpty() ||
            !originAllowed(request.origin.cStr(), own.cStr(), gConfig.getActiveValue(kOriginsItem).cStr())) {
            gLog.log(1, String::tmp + "WebSocket of " + socket->getPeerName() +
                            " from the page of another site (" + request.origin + ") refused");
            refuse(socket, request, writer, HTTPResponse::forbidden());
            return false;
        }
    }
    if (!request.webSocketVersion.equals("13")) {
        HTTPResponse* response = HTTPResponse::error(426);
        response->addHeader("Sec-WebSocket-Version", "13");
        refuse(socket, request, writer, response);
        return false;
    }
    std::string key(request.webSocketKey.cStr());
    if (!hasWord(request.connection.cStr(), "Upgrade") || !websocket::isValidKey(key)) {
        refuse(socket, request, writer, HTTPResponse::error(400));
        return false;
    }
    String head(String::tmp + "HTTP/1.1 101 Switching Protocols\r\n" + "Upgrade: websocket\r\n" +
                "Connection: Upgrade\r\n" + "Sec-WebSocket-Accept: " + websocket::acceptValue(key).c_str() +
                "\r\n" + "Server: ZAFserver/" + ZAF_VERSION + "\r\n\r\n");
    writer.print(static_cast<const String&>(head));
    // The 101 head was written directly, so this response is never sent; it only carries the
    // status into the access log.
    HTTPResponse logged;
    logged.setStatus(101);
    HTTPResponse::logAccess(socket, request, logged);
    return true;
}
