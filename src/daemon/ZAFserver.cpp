#include "daemon/ZAFserver.h"

#include "burn/ServerPro.h"
#include "core/Exception.h"
#include "daemon/Log.h"
#include "net/Socket.h"
#include "net/SocketReader.h"
#include "web/HTTPServer.h"

ZAFserver::ZAFserver(Socket* socket) : socket(socket) {}

ZAFserver::~ZAFserver() {
    delete socket;
}

void ZAFserver::run() {
    try {
        if (socket->getReader()->waitForData(kGreetingWaitMs)) {
            HTTPServer::run(socket);
        } else {
            ServerPro server(socket);
            server.runCommands();
        }
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(1, String::tmp + "Exception: " + e->message);
    } catch (const char* text) {
        gLog.log(1, String::tmp + "Catched: " + text);
    }
    gLog.logTopic("threads", "%s", "terminated");
}
