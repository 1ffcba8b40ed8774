/*
 * Restores the defaults field by field instead of assigning a fresh object, because protocol and
 * useInfFiles must keep their values. A field added to the record therefore needs its own line in
 * reset() as well.
 */
#include "burn/parse/JobOptions.h"

void JobOptions::reset() {
    acceptKey = "";
    blankTOC = false;
    bootImage = "";
    burnOffline = false;
    closeCD = protocol == 1;
    copies = 1;
    dao = false;
    dvdVideo = false;
    format = false;
    hfs = false;
    hideContents = false;
    joliet = protocol == 1;
    laserOff = false;
    medium = "";
    overburn = false;
    rejectEmptyCD = false;
    rejectWithoutUserID = false;
    rockRidge = protocol == 1;
    keepModes = false;
    keepSession = false;
    noAutoBoot = false;
    padShortTracks = false;
    speed = 0;
    verify = false;
    volumeID = "";
    writeProtectionKey = "";
    writer = "";
    projectFrom = "-";
    projectTo = "-";
    projectLabel = "-";
    projectContents = "-";
}
