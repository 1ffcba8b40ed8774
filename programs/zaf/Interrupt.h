// Ctrl-C (SIGINT) and SIGTERM for zaf: the handler only counts the signal and wakes a pipe, so that
// the waiting loops (Job.cpp, the upload, the image stream) can poll for it beside the server's socket
// and decide what a Ctrl-C means at that moment (cancel the wait, ask again while writing, clean up an
// upload). SIGPIPE is ignored: a closed connection or output pipe shows as a write error instead.
#pragma once

#include <stdexcept>

namespace zaf {

// Thrown where a Ctrl-C ends what zaf was doing; main turns it into exit status 130.
class Interrupted : public std::runtime_error {
  public:
    Interrupted() : std::runtime_error("interrupted") {}
};

void installInterruptHandler();

// The pipe's read end: readable while an interrupt is pending.
int interruptDescriptor();

// True when a signal arrived that has not been taken yet.
bool interruptPending();

// Takes the pending interrupts (empties the pipe); returns how many arrived.
int takeInterrupts();

// Throws Interrupted when one is pending (and takes it).
void checkInterrupt();

}  // namespace zaf
