// The web side of a connection whose client spoke first: reads one request head and answers one
// request, or, for the methods "ZAFP" and "ZAFPS", turns the connection into a command-protocol
// connection ("ZAFPS" after a TLS handshake).
//
// Until the pages are built, GET and HEAD are answered 404 "Not Found" and POST 501 "Not Implemented";
// other methods get 501 as well.
//
// Ownership and threads: run() is called on the connection's own thread with the accepted socket,
// which the caller keeps owning and closes afterwards. A head that does not parse, and a failed TLS
// handshake, leave run() as the Exception that caused them; nothing is written then.
#pragma once

class Socket;

class HTTPServer {
  public:
    // How long a client may take to finish its request head before the connection is dropped.
    static constexpr int kHeadTimeoutSeconds = 60;

    static void run(Socket* socket);
};
