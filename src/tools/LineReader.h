// Splits the output of a child process into lines, in place, without allocating per line.
//
// A line ends at a newline, a carriage return or a backspace. A carriage return or newline
// directly followed by a newline is one end, so CR LF ends one line and the empty line after
// a line is dropped; this holds also when the two bytes arrive in separate reads. Backspaces
// redraw: cdrecord counts down with
//     "Starting to write CD/DVD at speed 16 in real TAO mode for single session.\n"
//     "Last chance to quit, starting real write in    9 seconds.\b\b\b\b\b\b\b\b\b\b\b\b\b   8 seconds."
// so the text before a run of backspaces is handed out as a line, the write position steps
// back one character per backspace, and the next line is written over the old one from there:
// each line shows the current state of the counter.
//
// A line holds at most kSize characters: 4096 bytes without an end character come out as one
// line, and bytes that do not fit behind a redrawn prefix start the next line; nothing is lost.
// At end of input the text without an end character is the last line.
//
// The reader does not own the descriptor. The line handed out is the reader's own buffer,
// valid until the next call. One thread at a time. readLine throws a heap Exception "timeout"
// when no byte arrived within the time; the reader is unchanged and may be read again.
#pragma once

class LineReader {
  public:
    static constexpr int kSize = 4096;

    explicit LineReader(int fd);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // True when a complete line (or a full buffer) is waiting, so readLine will not block.
    bool hasLine();

    // The next line, NUL-terminated, or NULL at end of input. timeoutSeconds > 0 limits each
    // wait for more bytes; 0 or less waits without limit.
    char* readLine(int timeoutSeconds);

    int descriptor() const { return fd; }
    bool atEnd() const { return eof; }

  private:
    // Reads once into the free part of the buffer, waiting at most timeoutSeconds (> 0).
    void fill(int timeoutSeconds);
    // Drops a newline that completes the CR LF (or LF LF) of the previous line.
    void dropPendingNewline();
    void consume(int count);

    int outLength = 0;  // characters of the line kept for a redraw
    int length = 0;     // bytes waiting in buffer
    bool eof = false;
    int scan = 0;  // buffer[0..scan) holds no end character
    bool newlinePending = false;
    int fd;
    char buffer[kSize];
    char line[kSize + 1];
};
