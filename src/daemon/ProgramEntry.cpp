/*
 * Decides the role from the end of the program path and runs it. The account tools get the
 * untouched argument vector and return their own status. The daemon's arguments are parsed into a
 * ProgramOptions first, which then steers both the start and the report of a failed start.
 */
#include "daemon/ProgramEntry.h"

#include <cstring>

#include "BuildSettings.h"
#include "core/Exception.h"
#include "daemon/AccountTool.h"
#include "daemon/Daemon.h"

namespace {

bool endsWith(const char* text, const char* suffix) {
    size_t n = strlen(text);
    size_t m = strlen(suffix);
    // The length test comes first, so text + n - m cannot point before the start of a text shorter
    // than the suffix.
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

}  // namespace

ProgramMode programModeFor(const char* programPath) {
    if (!programPath) return ProgramMode::Daemon;
    if (endsWith(programPath, "ZAFpasswd")) return ProgramMode::ChangePassword;
    if (endsWith(programPath, "ZAFuseradd")) return ProgramMode::AddAccount;
    return ProgramMode::Daemon;
}

ProgramOptions parseOptions(int argc, char** argv) {
    ProgramOptions options;
    static const char kConfig[] = "--config=";
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // sizeof counts the closing NUL, so 10 - 1 = 9 characters are compared and the value
        // starts at arg + 9. A bare "--config=" leaves configFile empty, as if the option were
        // absent, and of several the last one wins.
        if (strncmp(arg, kConfig, sizeof kConfig - 1) == 0)
            options.configFile.assign(arg + sizeof kConfig - 1);
        else if (strcmp(arg, "--fg") == 0)
            options.foreground = true;
        else if (strcmp(arg, "--stdout") == 0)
            options.toStdout = true;
        else
            options.showUsage = true;
    }
    return options;
}

void printUsage(FILE* out, const char* programPath) {
    fprintf(out, "%s%s %s\n", "ZAFserver", " Pro", ZAF_VERSION);
    fprintf(out, "A network server for writing CDs and DVDs.\n");
    fprintf(out, "Usage: %s [options]\n", programPath);
    fprintf(out, "\t--config=FILE\tthe configuration file to use\n");
    fprintf(out, "\t--fg\t\tdo not go to the background\n");
    fprintf(out, "\t--stdout\twrite the log to stdout\n");
    fprintf(out, "\n");
}

int programMain(int argc, char** argv) {
    const char* programPath = argc > 0 ? argv[0] : "ZAFserver";
    switch (programModeFor(programPath)) {
        case ProgramMode::ChangePassword:
            return runAccountTool(false, argc, argv);
        case ProgramMode::AddAccount:
            return runAccountTool(true, argc, argv);
        case ProgramMode::Daemon:
            break;
    }

    ProgramOptions options = parseOptions(argc, argv);
    if (options.showUsage) {
        printUsage(stdout, programPath);
        return 0;
    }
    try {
        runDaemon(options);
    } catch (Exception* raw) {
        // The guard stays in scope for both reports, since each still reads from the exception.
        ExceptionGuard e(raw);
        logStartFailure(options, e->message);
        fprintf(stderr, "%s\n", e->getMessage());
    }
    // Only a caught start-up failure gets here: runDaemon never returns, and the tools and the
    // usage text have returned above.
    return 1;
}
