// Saved projects of an account: "saveProject" opens the project file that the dispatcher records the
// following project lines into; "loadProject" sends a saved one back line by line.
#include <cstdio>
#include <cstring>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/FileOps.h"
#include "core/Log.h"
#include "protocol/Commands.h"
#include "protocol/Server.h"
#include "spool/Session.h"

using commands::is;
using commands::requireArgs;

namespace {

constexpr int kMaxProjectLine = 1023;

// projectsDir/accountId/name; a name that climbs out of the account's directory or names it is refused.
String projectPath(Server& server, const char* name) {
    Server::checkPath(name);
    Session::checkName(name);
    return String(String::tmp + gConfig.getActiveValue("projectsDir") + "/" + server.accountId + "/" + name);
}

void saveProject(Server& server, int argc, char* words[]) {
    requireArgs(argc, 1, 1);
    server.requireLogin();
    String path = projectPath(server, words[1]);
    makeParentDirectories(path.cStr());
    FILE* file = fopen(path.cStr(), "w");
    if (file == nullptr) throw new Exception(String::tmp + "Cannot open " + path);
    server.projectFile = file;
    gLog.log(3, String::tmp + "project " + words[1] + " started");
    server.ok("%s", "");
}

void loadProject(Server& server, int argc, char* words[]) {
    requireArgs(argc, 1, 1);
    server.requireLogin();
    String path = projectPath(server, words[1]);
    FILE* file = fopen(path.cStr(), "r");
    if (file == nullptr) throw new Exception(String::tmp + "Cannot open " + path);
    char line[kMaxProjectLine + 1];
    while (fgets(line, sizeof line, file) != nullptr) {
        line[strcspn(line, "\n")] = '\0';
        server.sendf("HINT", "%s", line);
    }
    fclose(file);
    server.ok("%s", "");
}

}  // namespace

bool runProjectCommand(Server& server, const char* command, int argc, char* words[]) {
    if (is(command, "saveProject"))
        saveProject(server, argc, words);
    else if (is(command, "loadProject"))
        loadProject(server, argc, words);
    else
        return false;
    return true;
}
