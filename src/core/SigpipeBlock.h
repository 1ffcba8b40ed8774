// Keeps SIGPIPE away from the process while the calling thread writes to a child's pipe.
//
// A child (the mail program, a decoder) that ends before reading all its input makes the next
// write raise SIGPIPE, whose default action would end the whole server. While a SigpipeBlock lives,
// the signal is blocked for the calling thread only, so such a write fails with EPIPE instead; a
// SIGPIPE it raised meanwhile is taken back (not delivered) when the block ends, and the thread's
// previous signal mask is restored.
//
// Blocks nest: only the outermost one of a thread changes its signal mask, so an inner one (around
// each pipe write of a decoder, say) costs no system call while an outer one (the connection
// thread's, held for its whole life) is in place.
//
// Threads: made and destroyed on the same thread, on the stack, innermost first; other threads are
// not affected.
#pragma once

#include <signal.h>

class SigpipeBlock {
  public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    sigset_t pipeOnly;
    sigset_t saved;
};
