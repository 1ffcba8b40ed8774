// The comparisons of the verify tool (an image or a master disc byte for byte, a directory file by file,
// the files of a digest list by their SHA-256).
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

// Every file of a digest list (sha256sum's format: the client's SHA-256 of each file and its path on the
// disc) against the SHA-256 of that file in the medium's last session. Files the list does not name are
// not looked at. Throws Failure when the list cannot be read.
bool compareDigests(const std::string& digestFile, const Medium& medium, Report& report);

// The name a file gets in a plain ISO 9660 tree (no Rock Ridge or Joliet): upper case, and only letters,
// digits, "_" and "." kept. Used to find a source file whose name the medium could not hold as it is.
std::string plainIsoKey(const std::string& path);

}  // namespace verify
