// The intake's switches from a connection's first bytes to what serves it:
// - "ZAFP" runs the command loop on the plain socket; "ZAFPS" announces which certificate answers
//   ("SSL: JRE" for the configuration directory's ssl.pem, "SSL: internal" for the installation's
//   default pair, "SSL: not available" when SSL is off, which then stays plain), shakes hands and
//   runs it on TLS;
// - a WebSocket upgrade of "/ZAFP" that the web server took runs the command loop on the WebSocket,
//   with the limits of every protocol connection (they are the command loop's own);
// - a connection whose first byte starts a TLS record (a ClientHello) is taken through the handshake
//   with the certificate "ZAFPS" uses and then served as HTTP inside TLS: pages, the editor and
//   "wss:" upgrades. With SSL off such a connection is closed unanswered.
//
// Called on the connection's own thread: the first two after HTTPServer::run() reported the method
// (the rest of the request line is consumed here, and bytes the client sent right behind it reach
// the command loop), the WebSocket after the web server sent "101 Switching Protocols" (the bytes
// behind the request head are the first frames), runSecureWeb before anything was read. The socket
// stays the caller's. A failed handshake leaves as its Exception; nothing more is written then.
#pragma once

class Socket;

void runCommandProtocol(Socket* socket);
void runSecureCommandProtocol(Socket* socket);
void runWebSocketProtocol(Socket* transport);
void runSecureWeb(Socket* socket);
