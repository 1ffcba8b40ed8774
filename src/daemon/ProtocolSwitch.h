// The intake's switch from a spoken first line to the command protocol: "ZAFP" runs the command
// loop on the plain socket, "ZAFPS" announces which certificate answers ("SSL: JRE" for the
// configuration directory's ssl.pem, "SSL: internal" for the installation's default pair, "SSL: not
// available" when SSL is off, which then stays plain), shakes hands and runs it on TLS.
//
// Called on the connection's own thread after HTTPServer::run() reported the method; the rest of
// the request line is consumed here, and bytes the client sent right behind it reach the command
// loop. The socket stays the caller's. A failed handshake leaves as its Exception; nothing more is
// written then.
#pragma once

class Socket;

void runCommandProtocol(Socket* socket);
void runSecureCommandProtocol(Socket* socket);
