/*
 * Carries an upload across three commands through the shared localUpload: putFileStart sets it up,
 * then putFileContinue and putFileEnd hand it the open session with each step's data.
 */
#include "protocol/ServerPro.h"

#include "burn/hold/Reservation.h"
#include "burn/tools/MediumInspection.h"
#include "burn/tools/MediumPolicy.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "spool/Session.h"

ServerPro::ServerPro(Socket* socket) : DVDplusRW(socket) {}

ServerPro::~ServerPro() {
    gLog.log(5, "~ServerPro()");
}

const MediumPolicy& ServerPro::mediumPolicy() const {
    return kProtectingMediumPolicy;
}

void ServerPro::putFileStart(const char* name, const char* text) {
    requireOpenSession();
    // Drops what an earlier upload left behind, even when this one names no local file.
    localUpload.reset();
    // The text is "" when the client sent no second argument; if begin returns false, the session
    // starts an ordinary upload.
    if (text[0] != '\0' && peerName.equals("127.0.0.1") && localUpload.begin(text, name)) return;
    session->putFileStart(name);
}

void ServerPro::putFileContinue(InputStream* stream, long long n) {
    requireOpenSession();
    // The reply is sent here, unlike for start and end, where runSessionCommand sends it after the
    // call returns.
    ok("%s", localUpload.take(*session, stream, n));
}

void ServerPro::putFileEnd(int mode, long long time, const char* digest) {
    requireOpenSession();
    localUpload.end(*session, mode, time, digest);
}

void ServerPro::sendFeatures() {
    Server::sendFeatures();
    if (gConfig.getActiveBoolean("importImageSupport")) sendf("HINT", "importImageSupport");
    if (gConfig.getActiveBoolean("DVDSupport")) {
        std::unique_ptr<String> media(getSupportedMedia());
        if (media->length() > 0) {
            // Underscores become spaces, so "a_b" goes out as "media a b".
            std::unique_ptr<String> shown(media->replace('_', ' '));
            sendf("HINT", "media %s", shown->cStr());
        }
    }
    for (const char* item : {"managedAccounts", "saveImageAs", "writeProtection"})
        if (gConfig.getActiveBoolean(item)) sendf("HINT", "%s", item);
}

void ServerPro::sendStatusLines() {
    sendWriterStatusLines(*this);
}
