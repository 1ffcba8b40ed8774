// Saved projects of an account: "saveProject" opens the project file that the dispatcher records the
// following project lines into; "loadProject" sends a saved one back line by line; "listProjects" names
// them with their sizes.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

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

// The counts "listProjects" reports of one project file.
struct ProjectFacts {
    int lines = 0;  // recorded project lines
    int adds = 0;   // of them "add" lines: the files and trees the project puts on a disc
};

ProjectFacts readFacts(FILE* file) {
    ProjectFacts facts;
    char line[kMaxProjectLine + 1];
    bool lineStart = true;
    while (fgets(line, sizeof line, file) != nullptr) {
        if (lineStart) {
            facts.lines++;
            if (strncmp(line, "add", 3) == 0 && (line[3] == ' ' || line[3] == '\t' || line[3] == '\n'))
                facts.adds++;
        }
        lineStart = strchr(line, '\n') != nullptr;
    }
    return facts;
}

// "HINT" NAME LINES ADDS BYTES MODIFIED per project of the logged-in account (none for anonymous
// clients, which cannot save any), the name encoded as in listings, MODIFIED in seconds since 1970.
void listProjects(Server& server) {
    if (!server.user.equals(Server::unknown)) {
        String dir(String::tmp + gConfig.getActiveValue("projectsDir") + "/" + server.accountId);
        std::unique_ptr<DIR, int (*)(DIR*)> opened(opendir(dir.cStr()), closedir);
        while (dirent* entry = opened ? readdir(opened.get()) : nullptr) {
            if (entry->d_name[0] == '.') continue;  // ".", "..": saveProject takes no dot names either
            String path(String::tmp + dir + "/" + entry->d_name);
            std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.cStr(), "r"), fclose);
            struct stat st;
            if (!file || fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            ProjectFacts facts = readFacts(file.get());
            std::unique_ptr<String> name(Server::encodeName(entry->d_name));
            server.sendf("HINT", "%s %d %d %d %d", name->cStr(), facts.lines, facts.adds,
                         static_cast<int>(st.st_size > 0x7fffffff ? 0x7fffffff : st.st_size),
                         static_cast<int>(st.st_mtime));
        }
    }
    server.ok("%s", "");
}

}  // namespace

bool runProjectCommand(Server& server, const char* command, int argc, char* words[]) {
    if (is(command, "saveProject"))
        saveProject(server, argc, words);
    else if (is(command, "loadProject"))
        loadProject(server, argc, words);
    else if (is(command, "listProjects"))
        listProjects(server);
    else
        return false;
    return true;
}
