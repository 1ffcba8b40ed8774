// The core runtime's way of reporting diagnostics without depending on the daemon's log.
//
// The core classes (String, StringBuffer, PrintWriter) write a few diagnostics: the
// invalid-String and non-temporary free warnings, the StringBuffer counter warning and
// PrintWriter's select/write failures. They go to one process-wide sink that the daemon's
// log registers at start-up. While no sink is registered the messages are dropped.
//
// Threads: any thread may call every function here. Registering is meant to happen once at
// start-up, before other threads run; the sink pointer is read atomically, so a late
// registration is seen by other threads soon after, never half-written.
#pragma once

// level: the log level of a plain message (1 errors ... 5 chatter); topic: NULL for plain
// messages, else the debug topic (level is then 0 and the sink decides by the topic alone).
// text: NUL-terminated, valid only during the call.
using CoreLogSink = void (*)(int level, const char* topic, const char* text);

// Installs the sink (NULL removes it again).
void registerCoreLogSink(CoreLogSink sink);

// True once a sink is registered.
bool coreLogRegistered();

// A plain message at a log level; dropped while no sink is registered.
void coreLog(int level, const char* text);

// A message under a debug topic (for example "PrintWriter::write"); dropped while no sink.
void coreLogTopic(const char* topic, const char* text);
