// The daemon's signals. The handlers only note the signal: SIGHUP, SIGTERM and SIGPIPE are written
// as one byte each to a self-pipe that the accept loop watches, and handlePendingSignals() does
// their work on that loop's thread: SIGHUP reopens the log, SIGPIPE is logged and otherwise ignored,
// SIGTERM ends the process with status 0 through the exit handlers. The fault signals SIGSEGV,
// SIGBUS, SIGABRT and SIGFPE write one line to the log file's descriptor and are raised again with
// the default action, so a crash ends the process by that signal, never with status 0.
//
// Threads: installSignalHandlers() and handlePendingSignals() run on the accept loop's thread; the
// handlers run on whichever thread the signal interrupted and touch nothing but the pipe and the
// log's descriptor.
#pragma once

void installSignalHandlers();

// The descriptor that becomes readable when a signal waits to be handled (-1 before installation).
int signalDescriptor();

// Handles every signal noted since the last call; returns at once when there is none.
void handlePendingSignals();
