// The daemon's start-up, its accept loop, the signal handlers and the pid file.
//
// runDaemon goes through the start-up in a fixed order: load the configuration, register the
// log for the core runtime's diagnostics, go to the background (unless --fg), write the pid
// file, give the log files to the daemon's account, bind the main port, drop root rights, open
// the log, log the banner and the ids, start the subsystems, install the signal handlers
// (Signals.h), and accept connections for ever, one ZAFserver thread each; the accept loop also
// carries out the signals noted meanwhile.
//
// Threads: runDaemon runs on the initial thread and never returns normally.
#pragma once

#include "core/String.h"

struct ProgramOptions;

// Throws a heap Exception* when start-up fails (for example "portNo does not exist" or a port
// that cannot be bound); the caller reports it (logStartFailure, standard error) and ends the
// process with a non-zero status.
[[noreturn]] void runDaemon(const ProgramOptions& options);

// Writes "Start-up failed: " + message to the log, opening the log for it when start-up failed
// before it did (a missing logDir then leaves the message to standard error alone).
void logStartFailure(const ProgramOptions& options, const String& message);

// The pid file: the environment variable "pidFile", else "/var/run/ZAFserver.pid". Returns its
// path. A file that cannot be written is skipped silently.
const char* pidFilePath();
void writePidFile();

// Makes setgid/setuid switch the process to the configured group and user (root only; the
// supplementary groups become the user's), sets the file-creation mask 077 and removes HOME
// from the environment. Throws when root cannot give up its rights.
void dropRootRights(int uid, int gid, const char* userName);

// The shared objects of the running daemon (writer queues, spool store, accounts, status). A
// reload that leaves the configuration in its error state creates none of the first three and
// writes "reload(): " + the error message to standard error too.
void startSubsystems();
