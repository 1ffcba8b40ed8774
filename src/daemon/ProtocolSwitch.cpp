#include "daemon/ProtocolSwitch.h"

#include <sys/stat.h>

#include <memory>
#include <vector>

#include "config/Config.h"
#include "core/Log.h"
#include "net/SSLSocket.h"
#include "net/Socket.h"
#include "net/SocketReader.h"
#include "protocol/ServerPro.h"

namespace {

// Consumes the rest of the "ZAFP"/"ZAFPS" request line: up to its "\n", or a lone "\r" when nothing
// follows it yet.
void skipRequestLine(SocketReader& reader) {
    for (int c = reader.read(); c >= 0 && c != '\n'; c = reader.read())
        if (c == '\r' && reader.available() == 0) return;
}

}  // namespace

void runCommandProtocol(Socket* socket) {
    SocketReader& reader = *socket->getReader();
    skipRequestLine(reader);
    // A protocol client may think for as long as it likes.
    socket->setReceiveTimeout(0);
    // Commands the client sent right behind the switch line are already in the request reader's
    // buffer; they are handed on, not lost.
    std::vector<char> early;
    while (reader.available() > 0) early.push_back(static_cast<char>(reader.read()));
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
    socket->setReceiveTimeout(0);  // the handshake is done within the head's time-out
    ServerPro server(secure.get());
    server.runCommands();
}
