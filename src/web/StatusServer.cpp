#include "web/StatusServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

namespace {

// The address the client reached us at, for a request without a Host header.
String localAddress(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    char text[INET6_ADDRSTRLEN] = "";
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        if (address.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
        else if (address.ss_family == AF_INET6)
            return String::tmp + "[" +
                   inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text,
                             sizeof text) +
                   "]";
    }
    return String(text);
}

}  // namespace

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
            String host = request.host.isEmpty() ? localAddress(connection->getDescriptor()) : request.host;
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
