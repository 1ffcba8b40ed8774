// The command groups the dispatcher (Dispatcher.cpp) hands a command line to, and the argument
// helpers they share. Each run... function runs the command when it is one of its group and returns
// true, false otherwise; it is called on the connection's own thread with the decoded words
// (words[0] the command, words[1..argc] the arguments) and throws heap Exception*s, which the command
// loop turns into the "ERR " line.
#pragma once

class InputStream;
class Server;

bool runSessionCommand(Server& server, const char* command, int argc, char* words[]);
bool runOptionCommand(Server& server, const char* command, int argc, char* words[]);
bool runExportCommand(Server& server, const char* command, int argc, char* words[]);
bool runProjectCommand(Server& server, const char* command, int argc, char* words[]);
// The commands whose work is done by the burning engine (copying a disc answers that it is not
// available).
bool runBurnCommand(Server& server, const char* command, int argc, char* words[]);
// "listJobs", "jobInfo", "cancelJob": the server's job table (JobCommands.cpp).
bool runJobCommand(Server& server, const char* command, int argc, char* words[]);

namespace commands {

// Command names compare without regard to case.
bool is(const char* command, const char* name);
// Throws "error in command" unless the argument count is one of the range.
void requireArgs(int argc, int least, int most);
// Whole decimal 64-bit number (an optional "-"), octal mode (its permission bits, the low 12), each
// throwing "error in command".
long long decimal(const char* text);
int octal(const char* text);
// Reads and drops n bytes of the stream (an upload whose command was refused), so the announced
// data is never taken for command lines.
void skipBytes(InputStream* stream, long long n);

}  // namespace commands
