// The protocol connection with DVD writing: the layer between the CD server (Server) and the full
// server class (ServerPro). It replaces the medium check of "setMedium", blanking and the DVD write;
// until DVD writing is built they are those of Server.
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
