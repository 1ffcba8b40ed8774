// The program's entry: one executable, three roles chosen by the name it was started under.
//
// Started as ZAFpasswd or ZAFuseradd (the program path ends with that name) it is an account
// tool (AccountTool.h); under any other name it is the daemon, whose options are
//     --config=FILE   the configuration file to use
//     --fg            stay in the foreground
//     --stdout        write the log to standard output
// Any other argument prints the usage and ends with status 0.
//
// Threads: called from main() only, before any other thread exists.
#pragma once

#include <cstdio>

#include "core/String.h"

enum class ProgramMode { Daemon, ChangePassword, AddAccount };

struct ProgramOptions {
    String configFile;  // empty unless --config= was given
    bool foreground = false;
    bool toStdout = false;
    bool showUsage = false;  // an argument that is none of the options
};

// The role for the program path (argv[0]).
ProgramMode programModeFor(const char* programPath);

// The daemon's options from argv[1..argc-1].
ProgramOptions parseOptions(int argc, char** argv);

// The daemon's usage text, naming the program path.
void printUsage(FILE* out, const char* programPath);

// The whole program: returns the exit status (the daemon itself only returns when start-up
// fails; its message then goes to standard error).
int programMain(int argc, char** argv);
