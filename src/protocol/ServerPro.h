// The connection object of every command-protocol client: the CD server (Server) with DVD writing
// (DVDplusRW), its own writer status lines and its own reading of the table of contents.
//
// Ownership and threads: built on the stack of the connection's thread (ZAFserver, or the web server
// after "ZAFP"/"ZAFPS") for a socket that the caller owns and that outlives it.
#pragma once

#include "protocol/DVDplusRW.h"

class ServerPro : public DVDplusRW {
  public:
    explicit ServerPro(Socket* socket);
    // Logs "~ServerPro()" at level 5.
    ~ServerPro() override;

    // One 199 line per writer while a job waits: its type and state, the holder and time left.
    void sendStatusLines() override;

    // The table of contents as in Server, and also the start of the last numbered track into
    // msinfoStart (-1 when none); a DVD's status is left to the DVD tools (readTrackTOC).
    void readTOC() override;
};
