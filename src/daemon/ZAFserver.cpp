/*
 * Carries one accepted connection from its first byte to its close. run() picks the kind of
 * conversation and stays inside it until that ends. All branches work on the one socket, which the
 * destructor deletes afterwards.
 */
#include "daemon/ZAFserver.h"

#include <atomic>

#include "core/Exception.h"
#include "core/Log.h"
#include "core/SigpipeBlock.h"
#include "daemon/ProtocolSwitch.h"
#include "net/Socket.h"
#include "net/SocketReader.h"
#include "protocol/ServerPro.h"
#include "web/HTTPServer.h"

namespace {

std::atomic<int> gLiveConnections{0};

}  // namespace

ZAFserver::ZAFserver(Socket* socket) : socket(socket) {
    // Counted on the creating thread, before start(), so liveCount() already includes a connection
    // whose thread has not begun to run.
    gLiveConnections.fetch_add(1);
}

ZAFserver::~ZAFserver() {
    // The socket goes first, so the count falls only once its destructor has finished.
    delete socket;
    gLiveConnections.fetch_sub(1);
}

int ZAFserver::liveCount() {
    return gLiveConnections.load();
}

void ZAFserver::run() {
    // Decoders, scripts and the mail program write to pipes all through the connection: the signal
    // is kept away once here instead of around every write.
    SigpipeBlock quiet;
    try {
        if (!socket->getReader()->waitForData(kGreetingWaitMs)) {
            ServerPro server(socket);
            server.runCommands();
        } else if (socket->peekByte() == kTLSHandshakeRecord) {
            // The byte was only peeked at, so the handshake still reads its record whole, 0x16
            // included.
            runSecureWeb(socket);
        } else {
            switch (HTTPServer::run(socket)) {
                case HTTPServer::kAnswered:
                    break;
                case HTTPServer::kCommandProtocol:
                    runCommandProtocol(socket);
                    break;
                case HTTPServer::kSecureCommandProtocol:
                    runSecureCommandProtocol(socket);
                    break;
                case HTTPServer::kWebSocketProtocol:
                    runWebSocketProtocol(socket);
                    break;
            }
        }
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(1, String::tmp + "Exception: " + e->message);
    } catch (const char* text) {
        gLog.log(1, String::tmp + "Catched: " + text);
    }
    gLog.logTopic("threads", "%s", "terminated");
}
