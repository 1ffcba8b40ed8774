// The commands whose work the burning engine does: image building, writing, blanking, copying and
// reading discs. Image streaming and disc reading are built; burning a session, blanking and copying
// (the burn jobs) are not yet, and each answers through its own entry below until they are.
#include "burn/ImageStream.h"
#include "burn/ReadImage.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "protocol/Commands.h"
#include "protocol/Server.h"
#include "spool/Session.h"

using commands::is;

namespace {

[[noreturn]] void notAvailable(const char* what) {
    throw new Exception("%s is not available in this version", what);
}

void burnSession(Server& server) {
    server.requireOpenSession();
    notAvailable("burning a session");
}

void createImage(Server& server) {
    createISOImage(server);
}

void readImage(Server& server) {
    if (!gConfig.getActiveBoolean("importImageSupport")) throw new Exception("not supported");
    server.requireOpenSession();
    server.session->openTrack("iso", true);
    importDisc(server);
}

void blank() {
    notAvailable("blanking");
}

void burnCopy() {
    // Copying needs the switch and a drive that can read the source disc.
    if (!gConfig.getActiveBoolean("copySupport") || !gConfig.copySource) throw new Exception("not supported");
    notAvailable("copying a disc");
}

}  // namespace

bool runBurnCommand(Server& server, const char* command, int, char*[]) {
    if (is(command, "burnSession"))
        burnSession(server);
    else if (is(command, "createImage"))
        createImage(server);
    else if (is(command, "readImage"))
        readImage(server);
    else if (is(command, "blank"))
        blank();
    else if (is(command, "burnCopy"))
        burnCopy();
    else
        return false;
    return true;
}
