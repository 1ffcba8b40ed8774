// The account tools: ZAFpasswd USERID changes an account's password, ZAFuseradd USERID adds an
// account. Both prompt on their output, read the password as one line of their input (at most
// 19 characters; the terminal does not echo it), hash it and apply the change to the accounts
// file.
//
// Exit status: 0 when the change was made; 1 for a missing USERID (after the usage line), a
// USERID with control characters, an empty input, or a failure of the change (its message is
// printed on a line of its own).
//
// Threads: the tools are single-threaded processes.
#pragma once

#include <cstdio>

#include "core/String.h"

// The file step of both tools: add (empty e-mail field) or change the password of the account.
// Throws the accounts file's failures.
void applyAccountChange(bool add, const char* user, const char* hash);

using AccountChangeFunction = void (*)(bool add, const char* user, const char* hash);

// The tool's whole run: argv[0] is the program path, argv[1] the USERID. Returns the exit status.
int runAccountTool(bool add, int argc, char** argv, FILE* in = stdin, FILE* out = stdout,
                   AccountChangeFunction apply = applyAccountChange);
