// The handshake that turns a request for "/ZAFP" into a WebSocket (RFC 6455) carrying the command
// protocol.
//
// A request is an upgrade when it is a GET of "/ZAFP" naming "websocket" in Upgrade. It is taken
// when Connection names "Upgrade", Sec-WebSocket-Version is 13, Sec-WebSocket-Key is a valid key and
// the Origin, when the request has one, is the server's own (the scheme the request came with,
// "https" through TLS, and its Host) or one of the blank-separated origins of the configuration
// item webSocketOrigins (letter case ignored, a trailing "/" left out). Then "101 Switching
// Protocols" with the key's Sec-WebSocket-Accept is sent and the caller runs the command loop on a
// WebSocket. Otherwise the answer is 403 "Forbidden" for an origin of another site (with a log line
// at level 1 naming it), 426 "Upgrade Required" with "Sec-WebSocket-Version: 13" for another
// version, and 400 "Bad Request" for a missing Connection or key. A request without Origin comes
// from no browser and so from no other site's page: it is taken. Nothing here logs a connection in:
// cookies and other headers are not looked at; the client logs in with the protocol's "login".
//
// Threads: the connection's thread; the configuration is read through gConfig.
#pragma once

#include "core/String.h"

class HTTPRequest;
class PrintWriter;
class Socket;

namespace WebSocketUpgrade {

// The configuration item of further allowed origins.
constexpr const char* kOriginsItem = "webSocketOrigins";

// True for a GET of "/ZAFP" with "Upgrade: websocket".
bool isUpgrade(const HTTPRequest& request);

// True when origin (a request's Origin value) may open a WebSocket: own is the server's own
// origin as the request reached it, allowed the blank-separated list of further ones.
bool originAllowed(const char* origin, const char* own, const char* allowed);

// Answers the upgrade request: true after "101 Switching Protocols", false after an error answer.
// Passes on the writer's "timeout".
bool answer(Socket* socket, HTTPRequest& request, PrintWriter& writer);

}  // namespace WebSocketUpgrade
