// Replacing the whole contents of a small file (the configuration, the accounts, the editor's
// password) so that a kill, a crash or a full disk never leaves it half written.
//
// The new text is written beside the file under its name + ".new", synced and renamed over it, so
// the file is at any moment the old one or the new one. Where the directory does not let the
// process create that file (the standard layout: a root-owned /etc/ZAFserver whose files belong to
// the server's account), the file is rewritten in place instead, synced, and cut to its new length;
// that is the one way to save there at all.
//
// Modes and owners: the file keeps the mode of the file it replaces, or gets newFileMode when there
// was none (0600 for the files with secrets); with forceMode it always gets newFileMode. The owner of the old
// file is kept where the process may give files away (root); otherwise the file is the process's.
//
// Any thread may call; calls for the same path must be serialised by the caller (the daemon's
// locks; the account tools run alone). Failures are false with errno set: with the rename, the old
// file is left whole and no ".new" file stays behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

bool replaceFileContents(const char* path, const char* data, size_t length, mode_t newFileMode,
                         bool forceMode);

// The name the new text is written under before the rename.
std::string replacementName(const char* path);

// Deletes what a replacement cut off by the end of the process left beside path (start-up).
void removeReplacementLeftover(const char* path);
