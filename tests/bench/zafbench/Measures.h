// The measures of the benchmark: each runs the daemon and its reference side by side for a number of
// rounds and returns their times (or, for idle connections, also the memory per connection).
//
// A measure throws std::runtime_error when the daemon answers wrongly (an "ERR" reply, a track or
// image of the wrong size). Used by the benchmark's main thread.
#pragma once

#include <vector>

#include "BenchDaemon.h"
#include "Figures.h"

namespace zafbench {

Figure measureNoop(const BenchDaemon& daemon, int rounds);
Figure measureSmallFiles(const BenchDaemon& daemon, int rounds);
Figure measureCreateImage(const BenchDaemon& daemon, int rounds);
Figure measureUpload(const BenchDaemon& daemon, int rounds);
Figure measureAudio(const BenchDaemon& daemon, int rounds);
// The accept figure, and the resident memory per idle connection into memory.
Figure measureIdleConnections(const BenchDaemon& daemon, int rounds, Limit& memory);

}  // namespace zafbench
