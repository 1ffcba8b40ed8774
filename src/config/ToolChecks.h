// The tool checks of a reload (Config::checkTool, the version tests, prepareDevices; code in
// ToolChecks.cpp) and the pieces of them that judge facts without running anything.
//
// The checks run the configured tools one at a time, each with its version or help option,
// read every output line (standard error merged, at most Config::kToolLineTimeout seconds per
// line) and wait for the child. They throw a heap Exception* whose message says what is wrong
// and whose link holds the help: a page path ("/config/error/mkisofs.html") or an HTML hint
// beginning with "Try". They run on the reload's thread only, while no connection exists.
#pragma once

#include <sys/types.h>

// True when a file of that mode and ownership runs with root rights for an account of group
// configuredGid: owned by root, set-user-id, and executable by its group (when that is the
// account's group) or by others.
bool runsAsRootFor(mode_t mode, uid_t owner, gid_t group, int configuredGid);

// One external tool as the reload checks it.
struct ToolRequirement {
    const char* tool;
    // The item tool + "InternalPath" must be readable (outside simulation).
    bool needsInternalCopy;
    // The tool must be able to run as root (outside simulation).
    bool needsRoot;
};

// The tools in checking order: cdrdao, cdrecord, dvd+rw-format, dvd+rw-mediainfo, growisofs,
// mkisofs, mpg123, ogg123, sox, setScheduler, verify.
inline constexpr int kToolCount = 11;
extern const ToolRequirement kTools[kToolCount];
