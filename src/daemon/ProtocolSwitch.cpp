#include "daemon/ProtocolSwitch.h"

#include <sys/stat.h>

#include <memory>
#include <vector>

#include "config/Config.h"
#include "core/Log.h"
#include "net/SSLSocket.h"
#include "net/Socket.h"
#include "net/SocketReader.h"
#include "net/WebSocket.h"
#include "protocol/ServerPro.h"
#include "web/HTTPServer.h"

namespace {

// Consumes the rest of the "ZAFP"/"ZAFPS" request line: up to its "\n", or a lone "\r" when nothing
// follows it yet.
void skipRequestLine(SocketReader& reader) {
    for (int c = reader.read(); c >= 0 && c != '\n'; c = reader.read())
        if (c == '\r' && reader.available() == 0) return;
}

// The bytes the request reader holds beyond what it has handed out.
std::vector<char> takeBuffered(SocketReader& reader) {
    std::vector<char> early;
    while (reader.available() > 0) early.push_back(static_cast<char>(reader.read()));
    return early;
}

// The configuration directory's ssl.pem when there is one, else empty: the installation's default
// pair.
String certificatePath() {
    String path(String::tmp + gConfig.configDir + "/" + "ssl.pem");
    struct stat st;
    return stat(path.cStr(), &st) == 0 ? path : String();
}

}  // namespace

void runCommandProtocol(Socket* socket) {
    SocketReader& reader = *socket->getReader();
    skipRequestLine(reader);
    // A protocol client may think for as long as it likes.
    socket->setReceiveTimeout(0);
    // Commands the client sent right behind the switch line are already in the request reader's
    // buffer; they are handed on, not lost.
    std::vector<char> early = takeBuffered(reader);
    ServerPro server(socket);
    server.prependInput(early.data(), static_cast<int>(early.size()));
    server.runCommands();
}

void runSecureCommandProtocol(Socket* socket) {
    if (!gConfig.getActiveBoolean("SSL")) {
        socket->write("SSL: not available\n", 19);
        runCommandProtocol(socket);
        return;
    }
    gLog.log(3, "Switching to SSL...");
    String path(certificatePath());
    skipRequestLine(*socket->getReader());
    std::unique_ptr<SSLSocket> secure;
    if (!path.isEmpty()) {
        socket->write("SSL: JRE\n", 9);
        secure.reset(new SSLSocket(*socket, path.cStr()));
        gLog.log(3, "JRE SSL_accept OK");
    } else {
        socket->write("SSL: internal\n", 14);
        secure.reset(new SSLSocket(*socket, ""));
        gLog.log(3, "SSL_accept OK");
    }
    socket->setReceiveTimeout(0);  // the handshake is done within the head's time-out
    ServerPro server(secure.get());
    server.runCommands();
}

void runWebSocketProtocol(Socket* transport) {
    transport->setReceiveTimeout(0);
    std::vector<char> early = takeBuffered(*transport->getReader());
    WebSocket socket(*transport, early.data(), static_cast<int>(early.size()));
    gLog.log(3, String::tmp + "WebSocket of " + transport->getPeerName() + " opened");
    ServerPro server(&socket);
    server.runCommands();
}

void runSecureWeb(Socket* socket) {
    if (!gConfig.getActiveBoolean("SSL")) {
        gLog.log(2, String::tmp + "TLS handshake of " + socket->getPeerName() + " refused: SSL is off");
        socket->setDrainLimitMillis(0);
        return;
    }
    // The handshake is read within the head's time-out, like a request head.
    socket->setReceiveTimeout(HTTPServer::kHeadTimeoutSeconds);
    String path(certificatePath());
    SSLSocket secure(*socket, path.cStr());
    gLog.log(3, String::tmp + "HTTPS of " + socket->getPeerName() + ": SSL_accept OK");
    switch (HTTPServer::run(&secure, true)) {
        case HTTPServer::kAnswered:
            break;
        case HTTPServer::kWebSocketProtocol:
            runWebSocketProtocol(&secure);
            break;
        case HTTPServer::kCommandProtocol:
        case HTTPServer::kSecureCommandProtocol:
            // Inside TLS only HTTP is spoken; a protocol client says "ZAFPS" on the plain connection.
            gLog.log(2, String::tmp + "HTTPS of " + socket->getPeerName() +
                            ": a protocol switch inside TLS, closed");
            break;
    }
}
