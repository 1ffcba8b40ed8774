// Formatting a rewritable DVD with dvd+rw-format before it is written: a blank DVD+RW or DVD-RW, or any
// DVD when the client asked for a fresh format.
//
//     formatDvd(client, writer, client.jobOptions().format);   // on a writer the job holds
//
// The writer's entry shows the run (state writing, percent); the client gets the hint "dvd-format
// started", the percentages as "percentDone" hints and the tool's lines as "MKISOFS" lines, which also
// go to the connection's next tool output file. Failures are heap Exception*s: "run_DVDplusRW_format
// timeout" (the tool is stopped first), "dvd+rw-format [" + its error
// text + "]" or "dvd+rw-format failed" when the format failed in a way the write cannot get past, and
// the process runner's and configuration store's messages. The tool's refusal of a medium it cannot
// format (a write-once DVD) is only logged: growisofs writes such a medium without a format.
#pragma once

#include <string>

class BurnClient;
struct WriterEntry;

// What one line of dvd+rw-format's report says. Pure.
struct DvdFormatLine {
    // "* formatting 12.3%"
    bool hasPercent = false;
    double percent = 0;
    // The text after the ":-( " or ":-[ " of an error, which may follow the progress on its line.
    bool hasError = false;
    std::string error;

    static DvdFormatLine parse(const char* line);
};

// One dvd+rw-format run on writer: "-force" when force, then its raw device.
void formatDvd(BurnClient& client, WriterEntry& writer, bool force);
