// The protocol connection with DVD writing: the layer between the CD server (Server) and the full
// server class (ServerPro). It refuses "setMedium" for media no writer writes, blanks rewritable DVDs
// and writes DVDs with growisofs; CD media keep Server's operations.
//
// Ownership and threads as for Server: built on the connection thread's stack for a socket the
// caller owns. The DVD operations run on the thread that holds the writer (the connection's own or a
// copy worker) and throw the failures of the DVD tools (burn/Growisofs.h, burn/DvdFormat.h,
// burn/DvdMediumInfo.h); the writer's state is left for the burn job to reset.
#pragma once

#include "protocol/Server.h"

class DVDplusRW : public Server {
  public:
    explicit DVDplusRW(Socket* socket);
    ~DVDplusRW() override;

    // Throws medium + " support disabled!" while DVDSupport is off, and "No " + medium + " writer
    // available!" unless some configured writer writes exactly that medium word.
    void checkMediumSupport(const char* medium) override;
    // A DVD-RW or DVD+RW job (the medium option) is blanked with growisofs, any other with cdrecord.
    void run_cdrecordBlank(const char* mode) override;
    // Formats when needed, then writes the job's dvdSource with growisofs.
    void burnDVD() override;

    // One growisofs run; one dvd+rw-format run ("-force" with force); the held writer's medium word
    // and blank state from dvd+rw-mediainfo.
    void growisofs();
    void run_DVDplusRW_format(bool force);
    void run_DVDplusRW_mediainfo();

    // What the next DVD write puts on the medium (burn/Growisofs.h: DvdSource), set by its caller;
    // masterWriter is the master drive of a disc copy.
    int dvdSource = 1;
    int masterWriter = -1;
    // Cleared when growisofs reloaded the tray itself: the verification that follows need not.
    bool trayNeedsReload = true;
};
