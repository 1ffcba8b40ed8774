// The secret that marks a session's placeholder files ("putDummy") as the server's own.
//
// A placeholder's text ends in the key, and the image stream takes only a sector that carries it
// for a placeholder, so no uploaded file can pass for one by its content. The key lives in
// "ZAFserver.key" beside the info file (outside every entry, so never on a disc and never sent to a
// client), made on the first placeholder of the session and kept while the session directory lives,
// so a session reopened later, even by another run of the daemon, is imaged the same way.
//
// Any thread; the session's connection is the only writer. Failures: placeholderKeyFor throws
// "cannot open file" when the key can neither be read nor made; readPlaceholderKey never throws.
#pragma once

#include "core/String.h"

constexpr const char* kPlaceholderKeyFileName = "ZAFserver.key";
constexpr int kPlaceholderKeyLength = 16;

// The key of the session directory sessionDir, made (0600, random capital letters) when it has none.
String placeholderKeyFor(const char* sessionDir);
// The key of sessionDir, or "" when it has none or it cannot be read: then nothing is a placeholder.
String readPlaceholderKey(const char* sessionDir);
