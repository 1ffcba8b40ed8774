// The job options a client sets with the "set" commands: one record per connection.
//
// Threads: no lock. The connection's thread changes the record between commands; while a job runs,
// its threads (the connection's own and the copy workers) read it, and the few fields a job adjusts
// (closeCD before a retry, the volume ID it used) are written by the thread that holds the writer.
#pragma once

#include "core/String.h"

struct JobOptions {
    int protocol = 1;  // "setProtocol"; survives reset()
    String acceptKey;
    bool blankTOC = false;
    String bootImage;
    bool burnOffline = false;
    bool useInfFiles = false;  // survives reset()
    bool closeCD = true;
    int copies = 1;
    bool dao = false;
    bool dvdVideo = false;
    bool format = false;
    bool hfs = false;
    bool hideContents = false;
    bool joliet = true;
    bool laserOff = false;
    String medium;
    bool overburn = false;
    bool rejectEmptyCD = false;
    bool rejectWithoutUserID = false;
    bool rockRidge = true;
    bool keepModes = false;       // Rock Ridge with the uploaded modes and owners (-rock, not -rational-rock)
    bool noAutoBoot = false;      // an isolinux tree is not made bootable by itself
    bool padShortTracks = false;  // audio tracks under 4 seconds are padded with silence
    // A job left running (offline, or its client gone) keeps its session when it ends.
    bool keepSession = false;
    int speed = 0;
    bool verify = false;
    String volumeID;
    String writeProtectionKey;
    String writer;
    String projectFrom = "-";
    String projectTo = "-";
    String projectLabel = "-";
    String projectContents = "-";

    // Back to the defaults; closeCD, joliet and rockRidge default to on only under protocol 1.
    void reset();
};
