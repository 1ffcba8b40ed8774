// The protocol connection with DVD writing: the layer between the CD server (Server) and the full
// server class (ServerPro). It refuses "setMedium" for media no writer writes, blanks rewritable DVDs
// and writes DVDs with growisofs; CD media keep Server's operations.
//
// Ownership and threads as for Server: built on the connection thread's stack for a socket the
// caller owns. The DVD operations run on the thread that holds the writer (the connection's own or a
// copy worker) and throw the failures of the DVD tools (burn/tools/Growisofs.h, burn/tools/DvdFormat.h,
// burn/tools/DvdMediumInfo.h); the writer's state is left for the burn job to reset.
#pragma once

#include "protocol/Server.h"

class DVDplusRW : public Server {
  public:
    explicit DVDplusRW(Socket* socket);
    ~DVDplusRW() override;

    // Throws medium + " support disabled!" while DVDSupport is off, and "No " + medium + " writer
    // available!" unless some configured writer writes exactly that medium word.
    void checkMediumSupport(const char* medium) override;
    // kDvdMediumPolicy: rewritable DVDs blanked and DVDs written with growisofs, CD media as in Server.
    const MediumPolicy& mediumPolicy() const override;
};
