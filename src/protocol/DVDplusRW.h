// The protocol connection with DVD writing: the layer between the CD server (Server) and the full
// server class (ServerPro), the place of the DVD side of "setMedium", blanking and the DVD write; it
// keeps Server's operations for all three.
//
// Ownership and threads as for Server: built on the connection thread's stack for a socket the
// caller owns.
#pragma once

#include "protocol/Server.h"

class DVDplusRW : public Server {
  public:
    explicit DVDplusRW(Socket* socket);
    ~DVDplusRW() override;
};
