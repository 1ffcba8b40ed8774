#include "protocol/ServerPro.h"

#include "burn/MediumInspection.h"
#include "burn/Reservation.h"
#include "config/Config.h"
#include "core/Log.h"

ServerPro::ServerPro(Socket* socket) : DVDplusRW(socket) {}

ServerPro::~ServerPro() {
    gLog.log(5, "~ServerPro()");
}

bool ServerPro::isMediumOK() {
    if (gConfig.getActiveBoolean("DVDSupport")) run_DVDplusRW_mediainfo();
    return DVDplusRW::isMediumOK();
}

void ServerPro::sendStatusLines() {
    sendWriterStatusLines(*this);
}

void ServerPro::readTOC() {
    readTrackTOC(*this);
}
