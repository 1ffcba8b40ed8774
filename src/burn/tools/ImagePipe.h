// The image on the fly: mkisofs writing the session's image into a pipe that cdrecord reads as its
// standard input, raised to real-time scheduling so that cdrecord's fifo does not run dry.
//
//     ImagePipe pipe(client, writer);         // mkisofs runs from here on
//     cdrecord.setStdin(pipe.imageReader());  // cdrecord reads the image
//     ... pipe.drain() whenever messagesFd() is readable ...
//
// Threads: the thread that holds the writer, as for addMkisofsArgs. Failures are heap Exception*s:
// addMkisofsArgs' when mkisofs cannot start, "can't make CD-image" (with mkisofs' reason) once mkisofs ended
// with another result than 0. The destructor never leaves mkisofs running (the Process kills and reaps it).
#pragma once

#include "burn/parse/MkisofsParser.h"
#include "tools/Process.h"

class BurnClient;
struct WriterEntry;

class ImagePipe {
  public:
    // Round-robin priority of the image maker; the scheduler helper grants no more (programs/setScheduler).
    static constexpr int kPriority = 97;

    // Starts mkisofs for writer with its messages on a pipe of their own and raises it.
    ImagePipe(BurnClient& client, WriterEntry& writer);

    // A new descriptor of the image's read end, for cdrecord (which then owns it). The pipe keeps its
    // own read end: mkisofs learns of a failed cdrecord only by being stopped, so a failure it reports
    // by itself is its own.
    int imageReader();
    // The message of a failed mkisofs: "can't make CD-image" and its reason.
    std::string failureMessage() const { return reason.failureMessage(); }
    // mkisofs' message stream, -1 once it has ended.
    int messagesFd() const { return ended ? -1 : mkisofs.stderrFd(); }
    // Reads the messages that are waiting (they reach only mkisofs' output file). At their end mkisofs
    // is reaped; throws "can't make CD-image" when it failed.
    void drain();
    // After cdrecord failed: true when mkisofs fails by itself within millis (its failure then came
    // first); otherwise it is stopped and false.
    bool failsWithin(int millis);
    // Stops mkisofs unless it has ended.
    void stop() { mkisofs.terminate(); }

  private:
    Process mkisofs;
    bool ended = false;
    int result = 0;
    MkisofsReason reason;
};

// Raises the process pid to round-robin scheduling at priority: sched_setscheduler, else the program
// of the item setSchedulerPath with pid, "RR" and the priority; logs when both fail.
void raiseScheduler(int pid, int priority);
