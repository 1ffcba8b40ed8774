// The commands whose work the burning engine does: burning a session, blanking, copying discs, image
// building and reading discs.
#include <cstring>

#include "burn/jobs/BlankJob.h"
#include "burn/jobs/BurnJob.h"
#include "burn/jobs/DiscCopy.h"
#include "burn/jobs/ReadImage.h"
#include "burn/tools/ImageStream.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "protocol/Commands.h"
#include "protocol/JobTicket.h"
#include "protocol/Server.h"
#include "spool/Session.h"

using commands::is;

namespace {

// The arguments as one text, separated by blanks.
String argumentText(int argc, char* words[]) {
    String text;
    // words[0] is the command itself, so the text starts with words[1]; without arguments it stays
    // empty.
    for (int i = 1; i <= argc; i++) {
        if (i > 1) text.append(' ');
        text.append(words[i]);
    }
    return text;
}

void burnSession(Server& server, int argc, char* words[]) {
    server.requireOpenSession();
    String arguments = argumentText(argc, words);
    if (arguments.indexOf("multi") >= 0) server.options.closeCD = false;
    if (arguments.indexOf("offline") >= 0) server.options.burnOffline = true;
    if (argc == 1 && std::strcmp(words[1], "--reserveWriterOffline") == 0) {
        server.ok("reserving and burning offline");
        server.setRepliesOff(true);
        server.options.burnOffline = true;
    }
    LeftSession left(server);
    JobTicket ticket(server, JobKind::kBurn);
    // The verification after the burn reads the digests from the session's file.
    server.session->saveDigests();
    ::burnSession(server);
    server.closeSession();
}

void createImage(Server& server) {
    createISOImage(server);
    server.closeSession();
}

void readImage(Server& server) {
    if (!gConfig.getActiveBoolean("importImageSupport")) throw new Exception("not supported");
    server.requireOpenSession();
    server.forgetNames();
    server.session->openTrack("iso", true);
    JobTicket ticket(server, JobKind::kImport);
    importDisc(server);
    server.closeSession();
}

void burnCopy(Server& server) {
    // Copying needs the switch and a drive that can read the source disc.
    if (!gConfig.getActiveBoolean("copySupport") || !gConfig.copySource) throw new Exception("not supported");
    JobTicket ticket(server, JobKind::kCopy);
    ::burnCopy(server);
}

void blank(Server& server, const char* how) {
    JobTicket ticket(server, JobKind::kBlank);
    blankMedium(server, how);
}

}  // namespace

bool runBurnCommand(Server& server, const char* command, int argc, char* words[]) {
    if (is(command, "burnSession"))
        burnSession(server, argc, words);
    else if (is(command, "createImage"))
        createImage(server);
    else if (is(command, "readImage"))
        readImage(server);
    else if (is(command, "blank"))
        blank(server, argumentText(argc, words).cStr());
    else if (is(command, "burnCopy"))
        burnCopy(server);
    else
        return false;
    return true;
}
