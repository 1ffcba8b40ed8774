#include "protocol/ServerPro.h"

#include "burn/MediumInspection.h"
#include "burn/Reservation.h"
#include "core/Log.h"

ServerPro::ServerPro(Socket* socket) : DVDplusRW(socket) {}

ServerPro::~ServerPro() {
    gLog.log(5, "~ServerPro()");
}

void ServerPro::sendStatusLines() {
    sendWriterStatusLines(*this);
}

void ServerPro::readTOC() {
    readTrackTOC(*this);
}
