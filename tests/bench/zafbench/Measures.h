// The measures of the benchmark: each runs the daemon and its reference side by side for a number of
// rounds and returns their times (or, for idle connections, also the memory per connection).
//
// A measure throws std::runtime_error when the daemon answers wrongly (an "ERR" reply, a track or
// image of the wrong size). Used by the benchmark's main thread.
#pragma once

#include <string>
#include <vector>

#include "BenchDaemon.h"
#include "Figures.h"

namespace zafbench {

// Small files uploaded one after another: how many, their sizes, the goal.
struct FileSet {
    std::string measure;
    int files;
    size_t minBytes;
    size_t maxBytes;
    double goal;
};

Figure measureNoop(const BenchDaemon& daemon, int rounds);
Figure measureSmallFiles(const BenchDaemon& daemon, int rounds, const FileSet& set);
Figure measureCreateImage(const BenchDaemon& daemon, int rounds);
Figure measureUpload(const BenchDaemon& daemon, int rounds);
Figure measureAudio(const BenchDaemon& daemon, int rounds);
// The accept figure, and the resident memory per idle connection into memory.
Figure measureIdleConnections(const BenchDaemon& daemon, int rounds, int connections, Limit& memory);
// The daemon's resident memory once a burst of connections has ended.
Limit measureBurstMemory(const BenchDaemon& daemon, int rounds);
// clients sessions, each imaged at the same time ("createImage").
Figure measureConcurrentImages(const BenchDaemon& daemon, int rounds, int clients);
// zaf itself: "zaf image" of small files to a file, from start to end.
Figure measureZafImage(const BenchDaemon& daemon, int rounds);

}  // namespace zafbench
