// What a line the client sends while its job waits for a writer or a medium does there: "cancel"
// ends the wait; the accept commands ("setAcceptEmptyCD", "setAcceptKey", "setAcceptKey2",
// "setAcceptMedium", "setAcceptWithoutUserID") change the job's options at once and close the held
// writer's tray, so that the next round of the wait looks at the medium again; "setBurnOffline"
// releases the client; any other line waits for the command loop. A line whose first word is "W" + a
// number is meant for one writer of the job (counted from 1 above protocol 5, from 0 before): the
// thread holding that writer gets it, through the writer's mailbox when that is another thread.
//
// Threads: the connection's thread reads the client (BurnClient::filterCancel) and routes; the thread
// holding a writer applies what was routed to it (applyWaitLine). The options are shared by the job's
// threads without a lock, as all job options are. Nothing here throws: a tray that will not close
// is only logged.
#pragma once

class BurnClient;
class String;
struct WriterEntry;

enum class WaitLine {
    kGoesOn,         // used up here; the wait goes on
    kCancelled,      // the wait ends
    kForCommandLoop  // the line waits for the command loop (setBurnOffline also does its work)
};

// Applies one line (without a writer prefix) on the calling thread; writer is the writer that
// thread holds (null when none): "setAcceptMedium" takes its medium, the accept commands close its
// tray.
WaitLine applyWaitLine(BurnClient& client, WriterEntry* writer, const char* line);

// The writer index a line addresses ("W" + a decimal number as its first word; minus 1 above
// protocol 5) with rest set to the text after that word; -1 when the line has no such word.
int addressedWriter(const char* line, int protocol, const char** rest);

// True for the lines a writer's thread can use during a wait: "cancel" and the accept commands.
bool isWaitCommand(const char* line);
