#include "web/StatusServer.h"

#include <memory>

#include "config/Config.h"
#include "config/SettingsGate.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/PrintWriter.h"
#include "net/ServerSocket.h"
#include "net/Socket.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"

StatusServer::StatusServer(int port) : port(port) {}

StatusServer::~StatusServer() = default;

void StatusServer::run() {
    gLog.logTopic("StatusServer", "started");
    std::unique_ptr<ServerSocket> listener;
    try {
        listener.reset(new ServerSocket(port));
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.logTopic("StatusServer", "Exception: %s", e->getMessage());
        return;
    }
    bound.store(listener->localPort());
    for (int n = 1;; ++n) {
        try {
            std::unique_ptr<Socket> connection(listener->accept());
            SettingsGate::Use settings;
            gLog.logTopic("StatusServer", "Status-Request %d accepted", n);
            HTTPRequest request(*connection->getReader());
            // The address the client reached us at; its Host header is its own word and leads nowhere.
            String host = connection->getLocalName();
            if (host.indexOf(":") >= 0) host = String(String::tmp + "[" + host + "]");
            String location =
                String::tmp + "http://" + host + ":" + gConfig.getActiveInt("portNo") + "/status.html";
            std::unique_ptr<HTTPResponse> response(HTTPResponse::redirect(location.cStr()));
            PrintWriter writer(connection->getDescriptor());
            response->send(writer);
            connection.reset();
            gLog.logTopic("StatusServer", "Status-Request %d terminated", n);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            gLog.logTopic("StatusServer", "Exception: %s", e->getMessage());
        }
    }
}
