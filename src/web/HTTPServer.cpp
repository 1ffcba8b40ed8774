#include "web/HTTPServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <memory>
#include <vector>

#include "burn/ServerPro.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/PrintWriter.h"
#include "daemon/Log.h"
#include "net/SSLSocket.h"
#include "net/Socket.h"
#include "net/SocketReader.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"

namespace {

// Sends the response (deleting it) and writes the access log line; a failed write is only logged. A HEAD
// request gets the head alone.
void answer(Socket* socket, HTTPRequest& request, HTTPResponse* response, PrintWriter& writer) {
    std::unique_ptr<HTTPResponse> owned(response);
    try {
        if (request.method.equalsIgnoreCase("HEAD"))
            owned->sendHead(writer);
        else
            owned->send(writer);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(2, e->message.cStr());
    }
    HTTPResponse::logAccess(socket, request, *owned);
}

// A receive time-out on the descriptor ends a read that waits too long as end of input, so a peer that
// never finishes its head (or its TLS handshake) holds its thread only for a while.
void setReceiveTimeout(int fd, int seconds) {
    timeval limit{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// Consumes the rest of the "ZAFP"/"ZAFPS" request line: up to its "\n", or a lone "\r" when nothing
// follows it yet.
void skipRequestLine(SocketReader& reader) {
    for (int c = reader.read(); c >= 0 && c != '\n'; c = reader.read())
        if (c == '\r' && reader.available() == 0) return;
}

// Runs the command loop on a plain socket. Commands the client sent right behind the switch line are
// already in the request reader's buffer; they are handed on, not lost.
void runCommandLoop(Socket* socket) {
    SocketReader& reader = *socket->getReader();
    skipRequestLine(reader);
    // A protocol client may think for as long as it likes.
    setReceiveTimeout(socket->getDescriptor(), 0);
    std::vector<char> early;
    while (reader.available() > 0) early.push_back(static_cast<char>(reader.read()));
    ServerPro server(socket);
    server.prependInput(early.data(), static_cast<int>(early.size()));
    server.runCommands();
}

}  // namespace

void HTTPServer::run(Socket* socket) {
    int fd = socket->getDescriptor();
    gLog.log(6, String::tmp + "HTTPServer::run() start " + fd);
    PrintWriter writer(fd);
    setReceiveTimeout(fd, kHeadTimeoutSeconds);
    HTTPRequest request(*socket->getReader());
    String& method = request.method;
    if (method.equalsIgnoreCase("GET") || method.equalsIgnoreCase("HEAD") ||
        method.equalsIgnoreCase("POST")) {
        gLog.log(6, String::tmp + socket->getPeerName() + " <" + method + "> <" + request.uri + "> <" +
                        request.protocol + ">");
        if (request.uri.indexOf("..") >= 0 || !request.uri.startsWith("/")) {
            answer(socket, request, HTTPResponse::notFound(), writer);
        } else if (method.equalsIgnoreCase("POST")) {
            answer(socket, request, HTTPResponse::notImplemented(), writer);
        } else {
            answer(socket, request, HTTPResponse::notFound(), writer);
        }
    } else if (method.equalsIgnoreCase("ZAFP")) {
        runCommandLoop(socket);
    } else if (method.equalsIgnoreCase("ZAFPS")) {
        if (!gConfig.getActiveBoolean("SSL")) {
            socket->write("SSL: not available\n", 19);
            runCommandLoop(socket);
        } else {
            gLog.log(3, "Switching to SSL...");
            String path(String::tmp + gConfig.configDir + "/" + "ssl.pem");
            struct stat st;
            bool ownCertificate = stat(path.cStr(), &st) == 0;
            skipRequestLine(*socket->getReader());
            std::unique_ptr<SSLSocket> secure;
            if (ownCertificate) {
                socket->write("SSL: JRE\n", 9);
                secure.reset(new SSLSocket(*socket, path.cStr()));
                gLog.log(3, "JRE SSL_accept OK");
            } else {
                socket->write("SSL: internal\n", 14);
                secure.reset(new SSLSocket(*socket, ""));
                gLog.log(3, "SSL_accept OK");
            }
            setReceiveTimeout(fd, 0);  // the handshake is done within the time-out
            ServerPro server(secure.get());
            server.runCommands();
        }
    } else {
        answer(socket, request, HTTPResponse::notImplemented(), writer);
    }
    gLog.log(6, "HTTPServer::run() end");
}
