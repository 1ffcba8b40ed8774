// What is known about the medium in a writer, as the tools' parsers fill it: one record per writer
// in the writer table (WriterTable.h), reset whenever a reservation begins to wait for a medium.
//
// Threads: read and written by the thread that holds the writer alone.
#pragma once

#include "core/String.h"

// Whether the medium is blank, as its table of contents (or dvd+rw-mediainfo) tells.
enum class MediumStatus { kUnknown, kNotBlank, kBlank };

inline MediumStatus mediumStatusOf(bool blank) {
    return blank ? MediumStatus::kBlank : MediumStatus::kNotBlank;
}

// What is known about the medium in a writer; reset whenever a reservation begins to wait for one.
struct MediumInfo {
    MediumStatus status = MediumStatus::kUnknown;
    int blocksTotal = 0;      // capacity in 2048-byte blocks ("Blocks total")
    int blocksCurrent = 0;    // blocks writable before this burn ("Blocks current")
    int blocksRemaining = 0;  // blocks left after this burn ("Blocks remaining")
    int sectorSize = 2048;
    int extentsScheduled = 0;  // size of the image to write, in 2048-byte extents
    bool closed = false;       // the session written closes the disc
    bool erasable = false;
    int imageKB = 0;              // kilobytes of image mkisofs wrote
    bool firstTrackData = false;  // track 1 of a disc copied with cdrdao is a data track
    int msinfoStart = -1;         // start of the last session, -1 unknown
    int msinfoNext = -1;          // start of the next session, -1 unknown
    int manufacturerIndex = -2;   // "Manuf. index" of the ATIP, -2 unknown
    String mediumType = "CD-R";
    String preparerId;  // preparer of the last session's ISO 9660 header
    int speed = 1;      // write speed cdrecord announced; never 0

    void reset();
};
