// The account tools: ZAFpasswd USERID changes an account's password, ZAFuseradd USERID adds an
// account. Both prompt on their output, read the password as one line of their input (at most
// 19 characters; the terminal does not echo it), hash it and apply the change to the accounts
// file.
//
// "--help" and "--version" print their text and end with status 0 before any prompt; another
// word starting with "-" is an unknown option.
//
// Exit status: 0 when the change was made (or the help or version shown); 1 for a missing USERID
// or an unknown option (after the usage line), a USERID with control characters, an empty input,
// or a failure of the change (printed on a line of its own after the tool's name and the accounts
// file's path, so that a wrong configuration directory shows at once).
//
// Threads: the tools are single-threaded processes.
#pragma once

#include <cstdio>

#include "core/String.h"

// The accounts file the tools change, found from the environment exactly as the daemon finds it
// (CONFIGDIR, ZAFserverConfig, else /etc/ZAFserver); the tools read no configuration.
String accountsFileFromEnvironment();

// The file step of both tools: add (empty e-mail field) or change the password of the account in
// the accounts file at path. Throws the accounts file's failures.
void applyAccountChange(bool add, const char* path, const char* user, const char* hash);

using AccountChangeFunction = void (*)(bool add, const char* path, const char* user, const char* hash);

// The tool's whole run: argv[0] is the program path, argv[1] the USERID (or an option). Returns
// the exit status.
int runAccountTool(bool add, int argc, char** argv, FILE* in = stdin, FILE* out = stdout,
                   AccountChangeFunction apply = applyAccountChange);
