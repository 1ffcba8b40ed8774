// The comparisons of the verify tool (an image or a master disc byte for byte, a directory file by file).
// Each reports through a Report: progress while it reads, one "error:" line per difference found, and last a
// summary line (without "error:", since the server counts those lines and shows the last line of a failed run
// as its message). Each returns true when the medium equals the source. Failures that end a run early
// (unreadable medium, malformed file system) are thrown as Failure; NoMedium and Cancelled pass through.
#pragma once

#include <cstdint>
#include <string>

#include "Medium.h"
#include "Report.h"

namespace verify {

// The first length bytes of source against the first length bytes of the medium: an image against the
// medium it was written to, or a master disc (length: its file system's size) against its copy.
bool compareBytes(const Medium& source, uint64_t length, const Medium& medium, Report& report);

// Every file and directory below sourceDirectory against the file system of the medium's last session,
// byte for byte. Entries the medium has in addition (earlier sessions, default files) are allowed.
bool compareTree(const std::string& sourceDirectory, const Medium& medium, Report& report);

}  // namespace verify
