// Two small file operations used next to the streams.
//
// Any thread may call them.
#pragma once

#include <cstdio>

// Creates, mode 0700, the directory named by the text before every "/" in path (errors such
// as an existing directory are ignored); the last component is not created. Paths longer than
// 1023 bytes are cut there.
void makeParentDirectories(const char* path);

// Four bytes from stream, least significant first. End of input before the fourth byte throws
// "Unexpected end of input stream" (heap Exception*).
int readInt32(FILE* stream);
