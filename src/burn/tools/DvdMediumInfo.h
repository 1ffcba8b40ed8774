// What dvd+rw-mediainfo says about the medium in a DVD writer: the medium word and whether the medium
// is blank. The medium check of a reservation wait asks it before it looks at a DVD's contents.
//
//     DvdMediumInfoParser parser;
//     while (char* line = mediainfo.readLine(120)) parser.parse(line);
//     entry.medium.status = mediumStatusOf(parser.blank);
//
// The parser is pure (no I/O, no exceptions); readDvdMediumInfo runs the tool on a writer the job holds
// and throws heap Exception*s: "run_DVDplusRW_mediainfo timeout" (the tool is stopped first), the process
// runner's and the configuration store's messages. A failing tool (no medium, a CD in the drive) is only
// logged: the medium check that follows decides.
#pragma once

class BurnClient;
struct WriterEntry;

class DvdMediumInfoParser {
  public:
    // One line without its end character.
    void parse(const char* line);

    // The medium word the report names ("CD-R" for anything that is not a DVD); null while none.
    const char* mediumType = nullptr;
    bool blank = false;
    int trackStates = 0;
};

// The writer's mediumType and status from dvd+rw-mediainfo on its raw device. With the item
// simulation on nothing runs: the job's medium word, when it has one, becomes the mediumType.
void readDvdMediumInfo(BurnClient& client, WriterEntry& writer);

// How long dvd+rw-mediainfo and dvd+rw-format may stay silent, in seconds (tests shorten it).
extern int gDvdToolSilenceSeconds;
