// The server's reply lines as events.
//
// parseLine splits one line into its kind: the closing "OK"/"ERR" line, an "INFO" or "HINT" text,
// a tool line ("CDRECORD", "MKISOFS", ...), a coded reply ("101 ...", "199 ...", "701 ...", "9xx ..."),
// and the writer it came from: protocol 6 prefixes the lines of a job that runs on several writers
// with "W" + (writer index + 1) + " "; protocol 5 writes coded replies as code + " W" + index + " "
// (counting from 0). Writers are numbered from 1 here in both cases (0: no writer named).
//
// parseHint reads the texts of the "HINT" lines a job sends: queue rank, stage words, percentages,
// image kilobytes, cdrecord's megabytes, capacity. parseToolProgress reads the speed and buffer
// fill from cdrecord's and growisofs' own progress lines. All pure functions.
#pragma once

#include <string>

namespace zaf {

struct ServerLine {
    enum class Kind { Ok, Err, Info, Hint, Tool, Code, Other };
    Kind kind = Kind::Other;
    int writer = 0;    // from 1; 0 when the line names none
    std::string tag;   // "OK", "ERR", "INFO", "HINT", the tool word, or the code's digits
    int code = 0;      // for Kind::Code
    std::string text;  // the rest of the line after the tag (and after the writer prefix)
    std::string raw;   // the line as it came
};

ServerLine parseLine(const std::string& line, int protocol);

struct Hint {
    enum class Type {
        Rank,      // number: jobs ahead in the writer queues
        Stage,     // text: a stage word ("writer reserved", "making image", "fixating", ...)
        Percent,   // number: percent of the current step ("percentDone")
        KByte,     // number: kilobytes of image made so far
        TrackMB,   // number = written MB, total = total MB ("Track 01: 12 of 300")
        Capacity,  // number = total KB, total = writable KB before, free = KB left after
        Msinfo,    // multi-session positions
        JobId,     // number: the id the server gave the job ("job 7"), for zaf queue, cancel, attach
        Text,      // anything else: a message for the person
    };
    Type type = Type::Text;
    double number = 0;
    double total = 0;
    double free = 0;
    std::string text;
};

Hint parseHint(const std::string& text);

// The stage words a job's hints announce, in the order a burn passes them.
bool isStageWord(const std::string& text);

// Speed ("48.0x", "@4.0x"), buffer fill ("fifo 100%", "RBU 99.8%") and cdrecord's megabytes from a
// tool's progress line; each negative when the line has none.
struct ToolProgress {
    double speed = -1;
    double fifo = -1;
    // cdrecord's "Track 01:    1 of    1 MB written": the server's own hint rounds a track below a
    // megabyte to a total of 0.
    double writtenMB = -1;
    double totalMB = -1;
};
ToolProgress parseToolProgress(const std::string& text);

// The writer number and type text of the reservation message ("The CD-writer No. 2 (PLEXTOR ...) was
// reserved ..."); false when the text names none.
bool parseReservation(const std::string& text, int& writerNo, std::string& writerType);

}  // namespace zaf
